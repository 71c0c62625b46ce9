/*
 * Turns per-feature counts of ones into integer weights, and from them each row's summed weight of
 * present features and its two-way entropy. The weights are cut into bit planes, so that a row's
 * weighted sum becomes AND and popcount work for a kernel. The planes and the per-row sums travel
 * together in RowWeights; the entropy step reads those sums and the total of the same weights.
 * Per-row work is shared among threads in pieces that each write their own rows.
 */
#include <algorithm>
#include <bit>

#include "matrix/parallel_pieces.h"
#include "scoring/scoring.h"

namespace orvandel {

// The rarer a feature, the larger its weight: total ones over its own ones, rounded down, so 1000
// ones in all and 30 here give 33. A feature without ones gets 0, which also avoids dividing by
// zero.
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
    // As many planes as the largest weight has bits: 5 needs three. If every weight is 0 there are
    // no planes, and bits stays empty.
    planes.plane_count = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(largest)));
    planes.words = words;
    planes.bits.assign(static_cast<std::size_t>(planes.plane_count * words), 0);
    // Plane b holds bit b of each weight: weight 5 (binary 101) at feature 70 sets bit 6 of word 1
    // in planes 0 and 2. `words` must therefore cover all features.
    for (std::size_t c = 0; c < weights.feature_weight.size(); ++c)
        for (int b = 0; b < planes.plane_count; ++b)
            if ((weights.feature_weight[c] >> b) & 1)
                planes.bits[b * words + static_cast<std::int64_t>(c / 64)] |= std::uint64_t{1} << (c % 64);
    return planes;
}

// Each plane's AND count is shifted left by its plane number and added, which gives the sum of the
// weights of the row's set bits.
std::int64_t weighted_bit_count(const std::uint64_t* row, const WeightPlanes& planes,
                                const WeightKernel& kernel) {
    return kernel.weighted_and_count(planes.bits.data(), planes.plane_count, row, planes.words);
}

namespace {

// Rows per piece of the per-row sums: a few hundred microseconds of work
// for a table of a few thousand features, so that a thread repays its start.
constexpr std::int64_t kRowsPerPiece = 4096;

// Rounds up: 4097 rows make two pieces, none make zero.
int row_pieces(std::int64_t rows) { return static_cast<int>((rows + kRowsPerPiece - 1) / kRowsPerPiece); }

}  // namespace

std::vector<std::int64_t> compute_present_weights(const ProfileMatrix& matrix, const WeightPlanes& planes,
                                                  const WeightKernel& kernel, int threads) {
    std::vector<std::int64_t> present(static_cast<std::size_t>(matrix.vector_count), 0);
    // The weight planes against every row, as a row against its partners,
    // in batches so that a kernel may count several rows at once.
    run_pieces(row_pieces(matrix.vector_count), threads, [&](int piece) {
        constexpr std::int64_t kBatch = 256;
        std::int64_t rows[kBatch];
        const std::int64_t end = std::min(matrix.vector_count, (piece + 1) * kRowsPerPiece);
        for (std::int64_t first = piece * kRowsPerPiece; first < end; first += kBatch) {
            const std::int64_t count = std::min(kBatch, end - first);
            for (std::int64_t k = 0; k < count; ++k) rows[k] = first + k;
            // planes.words is also the stride between rows, so it must equal the matrix's words
            // per row.
            kernel.weighted_and_counts(planes.bits.data(), planes.plane_count, matrix.present_bits.data(),
                                       planes.words, rows, count, present.data() + first);
        }
    });
    return present;
}

double vector_entropy_from_sums(std::int64_t s0, std::int64_t s1, std::uint64_t total_weight) {
    const double total = static_cast<double>(total_weight);
    const double p0 = static_cast<double>(s0) / total;
    const double p1 = static_cast<double>(s1) / total;
    // A side without weight would take the logarithm of zero; its limit contributes nothing, and
    // the other side's share is then 1, so the entropy is 0.
    if (p0 != 0 && p1 != 0) return -(entropy_term(p0) + entropy_term(p1));
    return 0.0;
}

RowWeights compute_row_weights(const ProfileMatrix& matrix, const FeatureWeights& weights, KernelChoice kernel,
                               int threads) {
    RowWeights rows;
    rows.planes = make_weight_planes(weights, matrix.words_per_row);
    rows.present_weight =
        compute_present_weights(matrix, rows.planes, select_kernel(kernel, matrix.words_per_row), threads);
    return rows;
}

// `weights` must be those the row sums were built from: with total 10 and present 4, the shares
// are 0.6 and 0.4.
std::vector<double> compute_vector_entropy(const RowWeights& rows, const FeatureWeights& weights, int threads) {
    const std::vector<std::int64_t>& present = rows.present_weight;
    std::vector<double> entropy(present.size());
    const auto total = static_cast<std::int64_t>(weights.total_weight);
    const auto count = static_cast<std::int64_t>(present.size());
    // Every feature that is not exactly 1 counts on the absent side.
    run_pieces(row_pieces(count), threads, [&](int piece) {
        const std::int64_t end = std::min(count, (piece + 1) * kRowsPerPiece);
        for (std::int64_t r = piece * kRowsPerPiece; r < end; ++r)
            entropy[r] = vector_entropy_from_sums(total - present[r], present[r], weights.total_weight);
    });
    return entropy;
}

}  // namespace orvandel
