/*
 * Scores pairs of rows against a floor in two looks. The first ANDs a row with a batch of
 * partners, turns the plain count into an interval for the shared weight s11, and drops partners
 * whose whole interval fails the phi bound. The second finds the exact s11 of the partners left,
 * tests phi again and computes the score. score_list cuts a list into groups of first rows for
 * score_rows, which runs both looks and appends to Kept. The scoring methods are const and write
 * only to the caller's Scratch and Kept, while score_row_in_full checks them without bounds.
 */
#include "phylo/pure_pair_scores.h"

#include <algorithm>
#include <cmath>

#include "phylo/pure_pair_bounds.h"
#include "scoring/scan_plan.h"

namespace orvandel {

namespace {

// Partners counted in one call of the kernel.
constexpr std::int64_t kBatch = 256;

// The first look in one pass with AVX-512 (pure_pair_bounds_vpopcnt.cpp).
bool vector_bounds_available() {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vpopcntdq");
#else
    return false;
#endif
}

}  // namespace

PurePairScorer::PurePairScorer(const ProfileMatrix& matrix, const FeatureWeights& weights, const RowWeights& rows,
                               const std::vector<double>& entropy, KernelChoice kernel)
    : matrix_(matrix), rows_(rows), entropy_(entropy), kernel_(select_kernel(kernel, matrix.words_per_row)),
      total_weight_(static_cast<std::int64_t>(weights.total_weight)),
      narrow_products_(total_weight_ < (std::int64_t{1} << 30)), terms_(weights.total_weight) {
    // A forced kernel is what the whole scan is asked to use.
    vector_bounds_ = kernel.forced == nullptr && narrow_products_ && vector_bounds_available();
    weighted_features_.assign(static_cast<std::size_t>(matrix.words_per_row), 0);
    // Features of weight zero or less stay out of the mask: counting them would raise c without
    // raising s11, and least_weight_ times c would no longer be a lower bound.
    for (std::size_t c = 0; c < weights.feature_weight.size(); ++c) {
        const std::int64_t w = weights.feature_weight[c];
        if (w <= 0) continue;
        weighted_features_[c / 64] |= std::uint64_t{1} << (c % 64);
        // Zero stands for no weight seen yet, which cannot clash with a real one because only
        // positive weights get here.
        least_weight_ = least_weight_ == 0 ? w : std::min(least_weight_, w);
        largest_weight_ = std::max(largest_weight_, w);
    }
    // Both factors become doubles before the multiplication, so a large total weight cannot
    // overflow it.
    margin_product_.resize(static_cast<std::size_t>(matrix.vector_count));
    for (std::int64_t r = 0; r < matrix.vector_count; ++r)
        margin_product_[r] = static_cast<double>(rows.present_weight[r]) *
                             static_cast<double>(total_weight_ - rows.present_weight[r]);
}

PurePairScorer::Floor PurePairScorer::floor_of(double score) {
    Floor floor;
    floor.score = score;
    // As the scan's bound: shrunk so that rounding in phi^2 cannot rule
    // out a pair that reaches the floor.
    if (score > kRoundingMargin) {
        // A floor at or below the margin leaves phi_usable false, and score_rows then opens every
        // pair.
        floor.phi_usable = true;
        // Inverts the bound score <= log2(1 + phi^2): a floor of 0.8 gives a limit of about 2^0.8
        // - 1 = 0.741.
        floor.phi_limit = std::expm1((score - kRoundingMargin) * std::log(2.0)) * (1.0 - 1e-9);
    }
    return floor;
}

// The mutual information of two rows is at most the entropy of either, so one row's entropy can
// settle all its pairs. The margin keeps a row whose entropy falls short only by rounding.
// score_rows does not ask this itself.
bool PurePairScorer::ruled_out_alone(std::int64_t row, const Floor& floor) const {
    return entropy_[row] + kRoundingMargin < floor.score;
}

bool PurePairScorer::phi_rules_out(std::int64_t i, std::int64_t j, std::int64_t s11, const Floor& floor) const {
    const std::int64_t s1i = rows_.present_weight[i];
    const std::int64_t s1j = rows_.present_weight[j];
    // D = W s11 - s1i s1j. With W below 2^30 both products stay under 2^60 and fit in 64 bits;
    // otherwise they are taken in WideInt.
    const double d = narrow_products_
                         ? static_cast<double>(total_weight_ * s11 - s1i * s1j)
                         : static_cast<double>(static_cast<WideInt>(total_weight_) * s11 -
                                               static_cast<WideInt>(s1i) * s1j);
    // The test phi^2 < limit with the division multiplied out. For W = 10, s1i = 4, s1j = 5 and
    // s11 = 4, D is 20 and the margin products are 24 and 25, so 400 < 0.741 * 600 rules the pair
    // out. A row with no weight present, or all of it, has margin product 0; the strict comparison
    // then fails and the pair stays open.
    return d * d < floor.phi_limit * margin_product_[i] * margin_product_[j];
}

double PurePairScorer::score_pair(std::int64_t i, std::int64_t j, std::int64_t s11) const {
    const std::int64_t s1i = rows_.present_weight[i];
    const std::int64_t s1j = rows_.present_weight[j];
    PairSums sums;
    sums.s11 = s11;
    sums.s10 = s1i - s11;
    sums.s01 = s1j - s11;
    // Both rows' weights count the shared part twice, so s11 is added back: 10 - 4 - 5 + 4 = 5 in
    // the example above.
    sums.s00 = total_weight_ - s1i - s1j + s11;
    const auto term_of = [this](std::int64_t s) { return terms_.term(s); };
    return wmi_from_sums(sums, term_of, entropy_[i], entropy_[j]);
}

// Fills the three arrays in step, since score_rows offsets all of them by the same position.
PurePairScorer::Partners PurePairScorer::partners_of(std::vector<std::int64_t> rows) const {
    Partners partners;
    partners.rows = std::move(rows);
    for (const std::int64_t r : partners.rows) {
        partners.present_weight.push_back(rows_.present_weight[r]);
        partners.margin_product.push_back(margin_product_[r]);
    }
    return partners;
}

// s11 can be no less than the s00 = 0 table allows and no more than
// either row's own weight; D^2 is convex in s11, so the phi bound at both
// ends of the interval holds between them.
std::int64_t PurePairScorer::rule_out_narrow(std::int64_t first, const std::int64_t* partners,
                                             const std::int64_t* shared_count, std::int64_t count, const Floor& floor,
                                             std::int64_t* open) const {
    // Every product below fits in 64 bits while W < 2^30 (narrow_products_).
    const std::int64_t s1i = rows_.present_weight[first];
    const std::int64_t total = total_weight_;
    const std::int64_t least = least_weight_, largest = largest_weight_;
    const std::int64_t* present = rows_.present_weight.data();
    const double* margin = margin_product_.data();
    const double limit_i = floor.phi_limit * margin_product_[first];
    std::int64_t kept = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t j = partners[k];
        const std::int64_t s1j = present[j];
        const std::int64_t c = shared_count[k];
        // With W = 10, weights from 1 to 2, s1i = 4, s1j = 5 and c = 2, low is max(2, -1) = 2 and
        // high is min(4, 4, 5) = 4. D is then 0 and 20 at the two ends.
        const std::int64_t low = std::max(least * c, s1i + s1j - total);
        const std::int64_t high = std::min(std::min(largest * c, s1i), s1j);
        const std::int64_t product = s1i * s1j;
        const auto d_low = static_cast<double>(total * low - product);
        const auto d_high = static_cast<double>(total * high - product);
        const double limit = limit_i * margin[j];
        // An empty interval proves nothing, so such a partner stays open.
        const bool ruled_out = low <= high && d_low * d_low < limit && d_high * d_high < limit;
        // Every partner is written but the position moves on only for an open one, so the next
        // overwrites a ruled-out one. This avoids a branch, and `open` needs room for `count`
        // entries.
        open[kept] = j;
        kept += ruled_out ? 0 : 1;
    }
    return kept;
}

// The same interval and test as rule_out_narrow, for totals of 2^30 and more: phi_rules_out then
// forms its products in WideInt.
std::int64_t PurePairScorer::rule_out_wide(std::int64_t first, const std::int64_t* partners,
                                           const std::int64_t* shared_count, std::int64_t count, const Floor& floor,
                                           std::int64_t* open) const {
    const std::int64_t s1i = rows_.present_weight[first];
    std::int64_t kept = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t j = partners[k];
        const std::int64_t s1j = rows_.present_weight[j];
        const std::int64_t c = shared_count[k];
        const std::int64_t low = std::max(least_weight_ * c, s1i + s1j - total_weight_);
        const std::int64_t high = std::min({largest_weight_ * c, s1i, s1j});
        if (low <= high && phi_rules_out(first, j, low, floor) && phi_rules_out(first, j, high, floor)) continue;
        open[kept++] = j;
    }
    return kept;
}

void PurePairScorer::score_rows(const std::int64_t* firsts, int row_count, const Partners& partners,
                                std::int64_t begin, std::int64_t end, const Floor& floor, Scratch& scratch,
                                Kept& kept) const {
    if (end <= begin || row_count <= 0) return;
    const std::int64_t words = matrix_.words_per_row;
    const WeightPlanes& planes = rows_.planes;
    // One masked copy per first row, laid end to end and reused for every batch. The mask drops
    // the features that carry no weight.
    scratch.count_planes.resize(static_cast<std::size_t>(words * row_count));
    for (int r = 0; r < row_count; ++r) {
        const std::uint64_t* row = matrix_.present_row(firsts[r]);
        for (std::int64_t w = 0; w < words; ++w) scratch.count_planes[r * words + w] = row[w] & weighted_features_[w];
    }
    scratch.shared_count.resize(kBatch);
    scratch.shared_weight.resize(kBatch);
    scratch.open.resize(static_cast<std::size_t>(kBatch * kMostRows));
    scratch.planes.resize(planes.bits.size());
    std::int64_t planes_of = -1;  // the row whose weight planes are in scratch.planes
    for (std::int64_t at = begin; at < end; at += kBatch) {
        const std::int64_t batch = std::min(kBatch, end - at);
        const std::int64_t* some = partners.rows.data() + at;
        std::int64_t open_count[kMostRows] = {};
        std::int64_t* open[kMostRows];
        // Each first row owns kBatch slots, enough even if no partner of the batch is ruled out.
        for (int r = 0; r < row_count; ++r) open[r] = scratch.open.data() + r * kBatch;
        if (!floor.phi_usable) {
            for (int r = 0; r < row_count; ++r) {
                std::copy(some, some + batch, open[r]);
                open_count[r] = batch;
            }
        } else if (vector_bounds_) {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
            PureBoundsRow bounds[kMostRows];
            for (int r = 0; r < row_count; ++r)
                bounds[r] = PureBoundsRow{scratch.count_planes.data() + r * words, matrix_.present_bits.data(), words,
                                          rows_.present_weight[firsts[r]], total_weight_, least_weight_,
                                          largest_weight_, floor.phi_limit * margin_product_[firsts[r]]};
            // The arrays are shifted to the batch's start, so that entry k of each belongs to the
            // same partner.
            const PureBoundsPartners them{some, partners.present_weight.data() + at,
                                          partners.margin_product.data() + at};
            open_partners_vpopcnt(bounds, row_count, them, batch, open, open_count);
#endif
        } else {
            for (int r = 0; r < row_count; ++r) {
                kernel_.weighted_and_counts(scratch.count_planes.data() + r * words, 1, matrix_.present_bits.data(),
                                            words, some, batch, scratch.shared_count.data());
                open_count[r] =
                    narrow_products_
                        ? rule_out_narrow(firsts[r], some, scratch.shared_count.data(), batch, floor, open[r])
                        : rule_out_wide(firsts[r], some, scratch.shared_count.data(), batch, floor, open[r]);
            }
        }
        for (int r = 0; r < row_count; ++r) {
            // A row with nothing left open in this batch skips building its weight planes, the
            // costlier part of the work.
            if (open_count[r] == 0) continue;
            const std::int64_t first = firsts[r];
            // scratch.planes holds one row at a time. A single first row builds its planes at most
            // once for all batches, while several rows that take turns build them anew. The
            // initial -1 matches no row.
            if (planes_of != first) {
                const std::uint64_t* row = matrix_.present_row(first);
                for (int b = 0; b < planes.plane_count; ++b)
                    for (std::int64_t w = 0; w < words; ++w)
                        scratch.planes[b * words + w] = row[w] & planes.bits[b * words + w];
                planes_of = first;
            }
            kernel_.weighted_and_counts(scratch.planes.data(), planes.plane_count, matrix_.present_bits.data(), words,
                                        open[r], open_count[r], scratch.shared_weight.data());
            for (std::int64_t k = 0; k < open_count[r]; ++k) {
                const std::int64_t j = open[r][k];
                const std::int64_t s11 = scratch.shared_weight[k];
                // The interval may have left the pair open although its exact s11 fails the bound;
                // this spares the score's entropy terms.
                if (floor.phi_usable && phi_rules_out(first, j, s11, floor)) continue;
                const double wmi = score_pair(first, j, s11);
                // A NaN compares false here and is therefore kept.
                if (wmi < floor.score) continue;
                kept.wmi.push_back(wmi);
                // Without with_rows the row lists do not grow, so only with it does entry k of wmi
                // match entry k of row_a and row_b.
                if (kept.with_rows) {
                    kept.row_a.push_back(first);
                    kept.row_b.push_back(j);
                }
            }
        }
    }
}

void PurePairScorer::score_list(const Partners& rows, std::int64_t begin, std::int64_t end, const Partners* across,
                                const Floor& floor, Scratch& scratch, Kept& kept) const {
    // `end` limits the first rows only; their partners run to the end of the list. Disjoint ranges
    // that cover the list therefore meet each pair once.
    for (std::int64_t x = begin; x < end; x += kMostRows) {
        const int count = static_cast<int>(std::min<std::int64_t>(kMostRows, end - x));
        const std::int64_t* firsts = rows.rows.data() + x;
        if (across != nullptr) {
            score_rows(firsts, count, *across, 0, across->size(), floor, scratch, kept);
            continue;
        }
        // The pairs among these few first rows, then theirs with every row
        // after them.
        for (int r = 0; r + 1 < count; ++r) score_rows(firsts + r, 1, rows, x + r + 1, x + count, floor, scratch, kept);
        // For a list of seven, the group at 0 scores (0,1), (0,2) and (1,2) above, then 0 to 2
        // against 3 to 6 here. The last group holds position 6 alone, and its empty partner range
        // returns at once.
        score_rows(firsts, count, rows, x + count, rows.size(), floor, scratch, kept);
    }
}

void PurePairScorer::score_row_in_full(std::int64_t first, const std::int64_t* partners, std::int64_t count,
                                       const Floor& floor, std::vector<double>& kept) const {
    const WeightPlanes& planes = rows_.planes;
    // Allocated on each call, as this path takes no Scratch.
    std::vector<std::uint64_t> row_planes(planes.bits.size());
    const std::uint64_t* row = matrix_.present_row(first);
    for (int b = 0; b < planes.plane_count; ++b)
        for (std::int64_t w = 0; w < planes.words; ++w)
            row_planes[b * planes.words + w] = row[w] & planes.bits[b * planes.words + w];
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t j = partners[k];
        const std::int64_t s11 =
            kernel_.weighted_and_count(row_planes.data(), planes.plane_count, matrix_.present_row(j), planes.words);
        const double wmi = score_pair(first, j, s11);
        // Negated so that a NaN score is kept, as in score_rows; the two results must agree.
        if (!(wmi < floor.score)) kept.push_back(wmi);
    }
}

}  // namespace orvandel
