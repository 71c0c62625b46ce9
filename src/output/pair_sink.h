// Where the pairs of a scan go. The scan scores blocks of rows on several
// threads; each thread turns its block's passing pairs into output with an
// encoder of its own, and the sink receives the encoded pieces strictly in
// scan order. A new result format or a new consumer of pairs is one
// encoder and one sink here; the scan does not change.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "matrix/failure.h"

namespace orvandel {

// The sign of s11 * s00 - s10 * s01 in a pair's weighted table: whether
// its genes occur together more (associated) or less (dissociated) than
// chance.
enum class PairDirection : std::int8_t { dissociated = -1, neither = 0, associated = 1 };

// One pair at or above the threshold, as the scan found it.
struct PairRecord {
    std::int64_t row_a = 0;  // the earlier row of the table
    std::int64_t row_b = 0;
    double wmi = 0;
    // The pair's weighted two-by-two table: first digit row_a, second
    // row_b, 0 for exactly 0, 1 for exactly 1.
    std::int64_t s00 = 0, s01 = 0, s10 = 0, s11 = 0;
    // Filled only when the scan is asked for details (or for a direction
    // filter, the direction alone); left at zero otherwise.
    PairDirection direction = PairDirection::neither;
    // Profile features by the two cells, unweighted: 1/1, 1/0, 0/1 and
    // 0/0, first row_a's cell; a cell that is neither 0 nor 1 puts its
    // feature in none.
    std::int64_t both = 0, only_first = 0, only_second = 0, neither = 0;
    // Filled only when the scan is asked for significance.
    double p_value = 0, q_value = 0;
};

// Turns records into the bytes of one piece of output. One per scanning
// thread, used by that thread only.
class PairEncoder {
public:
    virtual ~PairEncoder() = default;
    // Appends the records' output to `out`; records come in scan order.
    // May throw std::bad_alloc.
    virtual void add(std::span<const PairRecord> records, std::string& out) = 0;
    // Makes what `add` left in `out` ready to emit, e.g. one gzip member of
    // it. Called before each emit; empty output stays empty.
    virtual Status seal(std::string& out) { (void)out; return std::nullopt; }
};

class PairSink {
public:
    virtual ~PairSink() = default;
    // Called on each scanning thread, once, before it scores.
    virtual std::unique_ptr<PairEncoder> make_encoder() = 0;
    // Before any pair; once.
    virtual Status start() { return std::nullopt; }
    // Sealed pieces, one call at a time, strictly in scan order.
    virtual Status emit(std::string_view piece) = 0;
    // After the last piece of a scan that completed.
    virtual Status finish() { return std::nullopt; }
    // True when the bytes out are the same wherever the scan cuts its
    // blocks (plain text: each piece only continues the last), so that it
    // may cut them finer than the grid that compressed members follow.
    virtual bool bytes_ignore_block_cuts() const { return false; }
};

}  // namespace orvandel
