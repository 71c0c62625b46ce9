#include "scoring/scan_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvandel {

namespace {

// A first look at the heavy weight planes and the plain count of shared
// features rules out most pairs at a fraction of the cost. The light planes
// it skips are those below the top two bits of a typical (median) weight;
// it is worth it only when that skips several planes. Measured on the
// pangenome-like tables of bench/: 170,000 x 1,000 in 6.0 s against 12.3 s
// without it, with the top 2 bits kept (2.6 planes of 11 read on average);
// keeping 1, 3 or 5 bits was slower.
constexpr int kCoarseKeptBits = 2;
constexpr int kCoarseMinSkipped = 4;

// The median of the non-zero feature weights, 0 when there is none.
std::uint64_t typical_weight(const FeatureWeights& weights) {
    std::vector<std::int64_t> nonzero;
    for (const std::int64_t w : weights.feature_weight)
        if (w > 0) nonzero.push_back(w);
    if (nonzero.empty()) return 0;
    std::nth_element(nonzero.begin(), nonzero.begin() + static_cast<std::ptrdiff_t>(nonzero.size() / 2), nonzero.end());
    return static_cast<std::uint64_t>(nonzero[nonzero.size() / 2]);
}

}  // namespace

ScanPlan::ScanPlan(const ScanInput& input, const ScanRequest& scan_request, WeightKernel k)
    : matrix(input.matrix), request(scan_request), entropy(input.vector_entropy), threshold(input.wmi_threshold),
      n(input.matrix.vector_count), words(input.matrix.words_per_row),
      total_weight(static_cast<std::int64_t>(input.weights.total_weight)),
      weight_planes(input.row_weights.planes), present_weight(input.row_weights.present_weight),
      terms(input.weights.total_weight), kernel(k) {
    const ProfileMatrix& m = matrix;
    // The first look's upper end for s11 can reach about 3 W, so 64-bit
    // products need W below 2^30.
    narrow_products = total_weight < (std::int64_t{1} << 30);
    margin_product.resize(static_cast<std::size_t>(n));
    absent_weight.resize(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < n; ++r) {
        absent_weight[r] = m.row_is_pure[r] ? total_weight - present_weight[r]
                                            : weighted_bit_count(m.absent_row(r), weight_planes, kernel);
        margin_product[r] = static_cast<double>(present_weight[r]) *
                            static_cast<double>(total_weight - present_weight[r]);
    }
    // all_rows serves impure first rows, so it starts at the first impure
    // row that takes part, listed or not.
    const bool with_list = !request.listed.empty();
    bool impure_seen = false;
    for (std::int64_t r = 0; r < n; ++r) {
        if (!request_takes_part(request, r)) continue;
        impure_seen = impure_seen || !m.row_is_pure[r];
        for (PartnerLists* lists : {&any_rows, &listed_rows}) {
            if (lists == &listed_rows && (!with_list || !request_lists(request, r))) continue;
            if (!m.row_is_pure[r]) lists->impure_rows.push_back(r);
            if (impure_seen) lists->all_rows.push_back(r);
            if (!ruled_out_alone(r)) lists->partner_rows.push_back(r);
        }
    }
    // log2(1 + phi^2) bounds the mutual information; shrink the limit so
    // that rounding in phi^2 cannot let a passing pair through.
    if (threshold > kRoundingMargin) {
        phi_bound_usable = true;
        phi_limit = std::expm1((threshold - kRoundingMargin) * std::log(2.0)) * (1.0 - 1e-9);
        const int light = static_cast<int>(std::bit_width(typical_weight(input.weights))) - kCoarseKeptBits;
        if (light >= kCoarseMinSkipped && light < weight_planes.plane_count) coarse_planes = light;
    }
}

}  // namespace orvandel
