#include <algorithm>
#include <bit>

#include "scoring/scoring.h"

namespace orvandel {

FeatureWeights compute_feature_weights(const ProfileMatrix& matrix) {
    FeatureWeights weights;
    weights.feature_weight.resize(static_cast<std::size_t>(matrix.feature_count));
    for (std::int64_t c = 0; c < matrix.feature_count; ++c) {
        const std::int64_t ones = matrix.feature_ones[c];
        const std::int64_t weight = ones == 0 ? 0 : matrix.total_ones / ones;
        weights.feature_weight[c] = weight;
        weights.total_weight += static_cast<std::uint64_t>(weight);
    }
    return weights;
}

WeightPlanes make_weight_planes(const FeatureWeights& weights, std::int64_t words) {
    WeightPlanes planes;
    std::int64_t largest = 0;
    for (const std::int64_t w : weights.feature_weight) largest = std::max(largest, w);
    planes.plane_count = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(largest)));
    planes.words = words;
    planes.bits.assign(static_cast<std::size_t>(planes.plane_count * words), 0);
    for (std::size_t c = 0; c < weights.feature_weight.size(); ++c)
        for (int b = 0; b < planes.plane_count; ++b)
            if ((weights.feature_weight[c] >> b) & 1)
                planes.bits[b * words + static_cast<std::int64_t>(c / 64)] |= std::uint64_t{1} << (c % 64);
    return planes;
}

std::int64_t weighted_bit_count(const std::uint64_t* row, const WeightPlanes& planes,
                                const WeightKernel& kernel) {
    return kernel.weighted_and_count(planes.bits.data(), planes.plane_count, row, planes.words);
}

std::vector<std::int64_t> compute_present_weights(const ProfileMatrix& matrix,
                                                  const WeightPlanes& planes,
                                                  const WeightKernel& kernel) {
    std::vector<std::int64_t> present(static_cast<std::size_t>(matrix.vector_count), 0);
    // The weight planes against every row, as a row against its partners,
    // in batches so that a kernel may count several rows at once.
    constexpr std::int64_t kBatch = 256;
    std::int64_t rows[kBatch];
    for (std::int64_t first = 0; first < matrix.vector_count; first += kBatch) {
        const std::int64_t count = std::min(kBatch, matrix.vector_count - first);
        for (std::int64_t k = 0; k < count; ++k) rows[k] = first + k;
        kernel.weighted_and_counts(planes.bits.data(), planes.plane_count, matrix.present_bits.data(), planes.words,
                                   rows, count, present.data() + first);
    }
    return present;
}

double vector_entropy_from_sums(std::int64_t s0, std::int64_t s1, std::uint64_t total_weight) {
    const double total = static_cast<double>(total_weight);
    const double p0 = static_cast<double>(s0) / total;
    const double p1 = static_cast<double>(s1) / total;
    if (p0 != 0 && p1 != 0) return -(entropy_term(p0) + entropy_term(p1));
    return 0.0;
}

RowWeights compute_row_weights(const ProfileMatrix& matrix, const FeatureWeights& weights,
                               KernelChoice kernel) {
    RowWeights rows;
    rows.planes = make_weight_planes(weights, matrix.words_per_row);
    rows.present_weight = compute_present_weights(matrix, rows.planes, select_kernel(kernel, matrix.words_per_row));
    return rows;
}

std::vector<double> compute_vector_entropy(const RowWeights& rows, const FeatureWeights& weights) {
    const std::vector<std::int64_t>& present = rows.present_weight;
    std::vector<double> entropy(present.size());
    const auto total = static_cast<std::int64_t>(weights.total_weight);
    // Every feature that is not exactly 1 counts on the absent side.
    for (std::size_t r = 0; r < present.size(); ++r)
        entropy[r] = vector_entropy_from_sums(total - present[r], present[r], weights.total_weight);
    return entropy;
}

}  // namespace orvandel
