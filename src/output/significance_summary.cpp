/*
 * Formats the significance facts as one indented line of the JSON summary, ending in a comma
 * because another member has to follow.
 */
#include "output/significance_summary.h"

#include "output/json_text.h"

namespace orvandel {

std::string significance_json(const SignificanceFacts& facts) {
    std::string json = "  \"significance\": {\"null\": ";
    append_json_string(json, facts.null_name);
    for (const auto& [key, value] : facts.null_facts) {
        json += ", ";
        append_json_string(json, key);
        // Appended unescaped: the value is already JSON text, so a string value must carry its own
        // quotes.
        json += ": " + value;
    }
    json += ", \"tested\": " + std::to_string(facts.tested);
    json += ", \"distinct_p_values\": " + std::to_string(facts.distinct_p_values);
    json += ", \"q_at_most\": {\"0.01\": " + std::to_string(facts.q_at_most_001) +
            ", \"0.05\": " + std::to_string(facts.q_at_most_005) + ", \"0.1\": " + std::to_string(facts.q_at_most_01) +
            "}},\n";
    return json;
}

}  // namespace orvandel
