// What the JSON summary says of the p- and q-values of a run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvandel {

struct SignificanceFacts {
    std::string null_name;  // "fisher", ...
    // More facts of the null, as JSON key and JSON value text.
    std::vector<std::pair<std::string, std::string>> null_facts;
    std::uint64_t tested = 0;  // m: the pairs of the whole run, every shard's
    // Of those m pairs, how many have q at most 0.01, 0.05 and 0.1.
    std::uint64_t q_at_most_001 = 0, q_at_most_005 = 0, q_at_most_01 = 0;
    std::uint64_t distinct_p_values = 0;
};

// "  \"significance\": {...},\n", the summary's line for it.
std::string significance_json(const SignificanceFacts& facts);

}  // namespace orvandel
