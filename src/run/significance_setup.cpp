/*
 * Checks the options that concern p-values, then builds the run's null and its q-values before
 * pairs are written. The null is either Fisher's or one drawn along a tree. It counts the p-values
 * of the pairs, the counts become false discovery rates, and the summary's facts are read from
 * those rates.
 */
#include "run/significance_setup.h"

#include <charconv>
#include <new>

#include "run/tree_null_setup.h"
#include "significance/fisher_null.h"

namespace orvandel {

bool wants_significance(const RunSettings& settings) { return settings.pvalues; }

Status parse_max_q(const std::string& text, RunSettings& settings) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so comparing end refuses "0.05x". The
    // range test is negated so that NaN, which fails every comparison, is refused too.
    if (error != std::errc{} || end != text.data() + text.size() || !(value > 0 && value <= 1))
        return option_failure("--max-q needs a number above 0 and at most 1, not \"" + text + "\"");
    settings.max_q = value;
    return std::nullopt;
}

Status check_significance_options(const RunSettings& settings) {
    if (settings.max_q && !wants_significance(settings))
        return option_failure("--max-q selects pairs by their q_value: give it with --pvalues");
    // When both options are given without --pvalues, the message names --tree.
    if ((!settings.tree_path.empty() || settings.null_pairs > 0) && !wants_significance(settings))
        return option_failure(std::string(settings.tree_path.empty() ? "--null-pairs" : "--tree") +
                              " gives the p-values of --pvalues: give it with --pvalues");
    if (settings.null_pairs > 0 && settings.tree_path.empty())
        return option_failure("--null-pairs sizes the null of --tree: give it with --tree");
    return std::nullopt;
}

Status prepare_significance(const RunSettings& settings, int threads, const ScanInput& input,
                            const ScanRequest& request, RunSignificance& significance) {
    std::vector<std::pair<std::string, std::string>> null_facts;
    if (settings.tree_path.empty()) {
        significance.null = std::make_unique<FisherNull>(input.matrix, settings.kernel);
    } else if (Status bad = make_tree_null(settings, threads, input, request, significance.null, null_facts)) {
        return bad;
    }
    ScanRequest whole = request;
    // Drops the shard's row range: a q-value depends on how many pairs the whole run tests, so
    // shard 1/4 must count the same pairs as 4/4.
    whole.first_rows = RowRange{};
    PValueStore counts;
    if (Status bad = significance.null->collect_p_values(input, whole, threads, counts)) return bad;
    // A borrowed pointer: significance.null keeps ownership and must outlive the marks.
    significance.marks.null = significance.null.get();
    significance.marks.rates = FalseDiscoveryRates(std::move(counts), threads);
    // Without --max-q the bound is 1.0, the largest value the option accepts.
    significance.marks.keep_up_to(settings.max_q.value_or(1.0));
    SignificanceFacts& facts = significance.facts;
    const FalseDiscoveryRates& rates = significance.marks.rates;
    facts.null_name = significance.null->name();
    facts.null_facts = std::move(null_facts);
    facts.tested = rates.tested();
    facts.distinct_p_values = rates.distinct();
    // These counts are cumulative: a pair with q 0.004 is in all three.
    facts.q_at_most_001 = rates.pairs_at_most(0.01);
    facts.q_at_most_005 = rates.pairs_at_most(0.05);
    facts.q_at_most_01 = rates.pairs_at_most(0.1);
    return std::nullopt;
}

}  // namespace orvandel
