// Scores of the distinct pairs of profiles. Where many rows repeat a
// profile exactly (the core genome, genes carried together), the scan
// scores each pair of profiles once, here, and then only looks up each
// pair of rows: two rows score with a third exactly as their profiles do,
// since a score reads nothing of a row but its cells' states.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "matrix/failure.h"
#include "output/pair_sink.h"
#include "scoring/pair_scan.h"

namespace orvandel {

// Layout: profiles are numbered 0 .. class_count - 1 in the order of their
// first rows. Profile c's passing partners are entries
// [offsets[c], offsets[c + 1]), rising by partner profile, each a record
// oriented with c first (row_a is c's first row, row_b the partner's; the
// sums, counts and WMI as for a row of c followed by a row of the
// partner). The partner may be c itself, for two rows of one profile.
// Only pairs at or above the threshold are kept.
struct ProfilePairs {
    std::vector<std::int64_t> class_of;  // per row
    std::int64_t class_count = 0;
    std::vector<std::int64_t> offsets;   // class_count + 1
    std::vector<std::int64_t> partner;   // per entry, the partner profile
    std::vector<PairRecord> entries;
};

// Whether scoring profiles once pays: far fewer pairs of profiles than
// pairs of rows the scan would score.
bool profile_pairs_pay(std::int64_t classes, std::int64_t pairs_to_score);

// Scores every pair of profiles whose rows the request may pair, with the
// fast scan itself (`settings`, without profile reuse), and keeps those at
// or above the threshold in both orientations. Leaves `pairs` empty when
// they would take more than `entry_budget` entries: the caller scans rows
// instead.
Status make_profile_pairs(const ScanInput& input, const ScanRequest& request, const ScanSettings& settings,
                          const std::vector<std::int64_t>& representative, std::int64_t entry_budget,
                          std::optional<ProfilePairs>& pairs);

}  // namespace orvandel
