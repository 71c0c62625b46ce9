// How many pieces a table reader cuts each run of text into: as few as
// keep up with the reading thread, since every helper woken costs a
// wake-up and its cache. It grows while the reading thread, done with the
// next run of text, finds pieces of the last still at work, and shrinks
// while it finds them all done.
#pragma once

#include <algorithm>

#include "matrix/worker_pool.h"

namespace orvandel {

class PieceCount {
public:
    explicit PieceCount(const WorkerPool& pool) : most_(pool.threads() > 1 ? 2 * pool.threads() : 1) {}
    int parts() const { return parts_; }
    void adjust(bool helpers_kept_up) {
        parts_ = helpers_kept_up ? std::max(1, parts_ - 1) : std::min(most_, parts_ * 2);
    }

private:
    const int most_;
    int parts_ = 1;
};

}  // namespace orvandel
