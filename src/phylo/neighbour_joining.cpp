#include "phylo/neighbour_joining.h"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "matrix/bit_square.h"
#include "matrix/parallel_pieces.h"
#include "matrix/worker_pool.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// Inlined into both callers below, so that each gets its own popcount.
inline __attribute__((always_inline)) void count_differences_body(
    const std::uint64_t* pa, const std::uint64_t* ka, const std::uint64_t* pb, const std::uint64_t* kb,
    std::int64_t words, std::int64_t& differ, std::int64_t& both_known) {
    std::int64_t d = 0, k = 0;
    for (std::int64_t w = 0; w < words; ++w) {
        const std::uint64_t known = ka[w] & kb[w];
        k += __builtin_popcountll(known);
        d += __builtin_popcountll((pa[w] ^ pb[w]) & known);
    }
    differ = d;
    both_known = k;
}

void count_differences_baseline(const std::uint64_t* pa, const std::uint64_t* ka, const std::uint64_t* pb,
                                const std::uint64_t* kb, std::int64_t words, std::int64_t& differ,
                                std::int64_t& both_known) {
    count_differences_body(pa, ka, pb, kb, words, differ, both_known);
}

// Popcount is an instruction on nearly every x86-64 CPU but not in the
// baseline the library is built for: the loop is built both ways and the
// CPU's own is chosen at the call, not by an ifunc resolver, which runs
// before ThreadSanitizer's runtime is ready and crashes the program.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) void count_differences_popcnt(
    const std::uint64_t* pa, const std::uint64_t* ka, const std::uint64_t* pb, const std::uint64_t* kb,
    std::int64_t words, std::int64_t& differ, std::int64_t& both_known) {
    count_differences_body(pa, ka, pb, kb, words, differ, both_known);
}
#endif

void count_differences(const std::uint64_t* pa, const std::uint64_t* ka, const std::uint64_t* pb,
                       const std::uint64_t* kb, std::int64_t words, std::int64_t& differ, std::int64_t& both_known) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has_popcnt = __builtin_cpu_supports("popcnt");
    if (has_popcnt) return count_differences_popcnt(pa, ka, pb, kb, words, differ, both_known);
#endif
    count_differences_baseline(pa, ka, pb, kb, words, differ, both_known);
}

}  // namespace

std::vector<double> feature_distances(const ProfileMatrix& matrix, int threads) {
    const std::int64_t features = matrix.feature_count;
    const std::int64_t genes = matrix.vector_count;
    const std::int64_t words = (genes + 63) / 64;
    const bool all_pure = std::all_of(matrix.row_is_pure.begin(), matrix.row_is_pure.end(),
                                      [](std::uint8_t pure) { return pure != 0; });
    // Columns as bit rows over the genes: present, and known (0 or 1) when
    // some cells are neither.
    std::vector<std::uint64_t> present(static_cast<std::size_t>(features * words), 0);
    std::vector<std::uint64_t> known(all_pure ? 0 : static_cast<std::size_t>(features * words), 0);
    // Each piece fills word `block` of every column from 64 genes' rows: a
    // word of 64 features of theirs, turned over, is that word of 64
    // columns.
    run_pieces(static_cast<int>(words), threads, [&](int block) {
        std::uint64_t pure_genes = 0;
        const std::int64_t first = block * std::int64_t{64};
        const std::int64_t end = std::min(genes, first + 64);
        for (std::int64_t g = first; g < end; ++g)
            if (matrix.row_is_pure[g]) pure_genes |= std::uint64_t{1} << (g - first);
        std::uint64_t square[64], known_square[64];
        for (std::int64_t w = 0; w < matrix.words_per_row; ++w) {
            for (std::int64_t g = first; g < first + 64; ++g) {
                const bool in_table = g < end;
                square[g - first] = in_table ? matrix.present_row(g)[w] : 0;
                known_square[g - first] =
                    in_table && !matrix.row_is_pure[g] ? matrix.present_row(g)[w] | matrix.absent_row(g)[w] : 0;
            }
            transpose_bit_square(square);
            if (!all_pure) transpose_bit_square(known_square);
            const std::int64_t columns = std::min<std::int64_t>(64, features - w * 64);
            for (std::int64_t k = 0; k < columns; ++k) {
                present[static_cast<std::size_t>((w * 64 + k) * words + block)] = square[k];
                if (!all_pure) known[static_cast<std::size_t>((w * 64 + k) * words + block)] = known_square[k] | pure_genes;
            }
        }
    });
    std::vector<double> distances(static_cast<std::size_t>(features * features), 0.0);
    const auto store = [&](std::int64_t a, std::int64_t b, std::int64_t differ, std::int64_t both_known) {
        const double d = both_known > 0 ? static_cast<double>(differ) / static_cast<double>(both_known) : 0.0;
        distances[a * features + b] = d;
        distances[b * features + a] = d;
    };
    if (all_pure) {
        // Every gene is known in every column: the cells that differ are
        // the ones of either column less twice those they share, which the
        // scan's kernel counts many partners at a time.
        const WeightKernel kernel = select_kernel(KernelChoice{}, words);
        std::vector<std::int64_t> ones(static_cast<std::size_t>(features));
        for (std::int64_t c = 0; c < features; ++c)
            for (std::int64_t w = 0; w < words; ++w) ones[c] += std::popcount(present[c * words + w]);
        run_pieces(static_cast<int>(features), threads, [&](int a) {
            std::vector<std::int64_t> partners, shared;
            for (std::int64_t b = a + 1; b < features; ++b) partners.push_back(b);
            shared.resize(partners.size());
            kernel.weighted_and_counts(present.data() + a * words, 1, present.data(), words, partners.data(),
                                       static_cast<std::int64_t>(partners.size()), shared.data());
            for (std::size_t k = 0; k < partners.size(); ++k)
                store(a, partners[k], ones[a] + ones[partners[k]] - 2 * shared[k], genes);
        });
        return distances;
    }
    run_pieces(static_cast<int>(features), threads, [&](int a) {
        const std::uint64_t* pa = present.data() + a * words;
        const std::uint64_t* ka = known.data() + a * words;
        for (std::int64_t b = a + 1; b < features; ++b) {
            const std::uint64_t* pb = present.data() + b * words;
            const std::uint64_t* kb = known.data() + b * words;
            std::int64_t differ = 0, both_known = 0;
            count_differences(pa, ka, pb, kb, words, differ, both_known);
            store(a, b, differ, both_known);
        }
    });
    return distances;
}

namespace {

struct Cluster {
    std::vector<std::int64_t> children;  // clusters joined into this one
    std::vector<double> lengths;         // their branch lengths
    std::int64_t feature = -1;           // for a leaf
};

struct Best {
    double q = std::numeric_limits<double>::infinity();
    std::int64_t i = -1, j = -1;
};

// The least Q = scale * row[y] - sum_x - row_sum[y] of a row over
// y in [begin, end), and the first y that has it, when it is below `best`
// (which it then replaces); Q as in the join loop, operation for
// operation, so that every value is the same bits.
void least_in_row_one_at_a_time(const double* row, const double* row_sum, std::int64_t x, std::int64_t begin,
                                std::int64_t end, double scale, double sum_x, Best& best) {
    for (std::int64_t y = begin; y < end; ++y) {
        const double q = scale * row[y] - sum_x - row_sum[y];
        if (q < best.q) best = {q, x, y};
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"))) void least_in_row_avx512(const double* row, const double* row_sum,
                                                             std::int64_t x, std::int64_t begin, std::int64_t end,
                                                             double scale, double sum_x, Best& best) {
    const __m512d scales = _mm512_set1_pd(scale);
    const __m512d sums = _mm512_set1_pd(sum_x);
    __m512d least = _mm512_set1_pd(best.q);
    std::int64_t y = begin;
    for (; y + 8 <= end; y += 8) {
        const __m512d q = _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(scales, _mm512_loadu_pd(row + y)), sums),
                                        _mm512_loadu_pd(row_sum + y));
        least = _mm512_mask_mov_pd(least, _mm512_cmp_pd_mask(q, least, _CMP_LT_OQ), q);
    }
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, least);
    double row_least = lanes[0];
    for (const double lane : lanes) row_least = std::min(row_least, lane);
    if (row_least < best.q) {
        // Look again for the first y that has it (the row has no NaN).
        for (std::int64_t k = begin; k < y; ++k) {
            const double q = scale * row[k] - sum_x - row_sum[k];
            if (q < best.q) best = {q, x, k};
        }
    }
    least_in_row_one_at_a_time(row, row_sum, x, y, end, scale, sum_x, best);
}
#endif

using LeastInRow = void (*)(const double*, const double*, std::int64_t, std::int64_t, std::int64_t, double, double,
                            Best&);

LeastInRow least_in_row_for(JoinSearch search) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (search == JoinSearch::fastest && __builtin_cpu_supports("avx512f")) return least_in_row_avx512;
#endif
    (void)search;
    return least_in_row_one_at_a_time;
}

}  // namespace

void neighbour_joining(const std::vector<double>& distances, std::int64_t count, int threads, PhyloTree& tree,
                       LeafFeatures& leaves, JoinSearch search) {
    const LeastInRow least_in_row = least_in_row_for(search);
    std::vector<Cluster> clusters(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) clusters[k].feature = k;
    // The open clusters are slots 0 .. r - 1 of a matrix kept compact: a
    // joined pair's first slot takes the new cluster and the last slot
    // moves into its second, so every row is read in order.
    std::vector<double> d(distances);
    std::vector<std::int64_t> cluster_of_slot(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) cluster_of_slot[k] = k;
    std::vector<double> row_sum(static_cast<std::size_t>(count), 0.0);
    for (std::int64_t x = 0; x < count; ++x)
        for (std::int64_t y = 0; y < count; ++y) row_sum[x] += distances[x * count + y];
    std::int64_t r = count;

    auto at = [&](std::int64_t a, std::int64_t b) -> double& { return d[a * count + b]; };
    auto join = [&](std::vector<std::int64_t> slots, std::vector<double> lengths) {
        Cluster joined;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            joined.children.push_back(cluster_of_slot[slots[k]]);
            joined.lengths.push_back(std::max(0.0, lengths[k]));
        }
        clusters.push_back(std::move(joined));
        return static_cast<std::int64_t>(clusters.size()) - 1;
    };

    // One set of threads for every join: a join of a few thousand
    // clusters takes less time than starting them.
    WorkerPool pool(threads);
    while (r > 3) {
        // Each piece finds its least Q; the pieces are compared in order.
        const int pieces = static_cast<int>(std::min<std::int64_t>(r, 64));
        std::vector<Best> best(static_cast<std::size_t>(pieces));
        const double scale = static_cast<double>(r - 2);
        const auto find_least = [&](int piece) {
            Best mine;
            for (std::int64_t x = piece; x < r; x += pieces)
                least_in_row(d.data() + x * count, row_sum.data(), x, x + 1, r, scale, row_sum[x], mine);
            best[piece] = mine;
        };
        if (r > 256) {
            pool.run(pieces, find_least);
        } else {
            for (int piece = 0; piece < pieces; ++piece) find_least(piece);
        }
        Best chosen;
        for (const Best& b : best)
            if (b.i >= 0 && (chosen.i < 0 || b.q < chosen.q ||
                             (b.q == chosen.q && (b.i < chosen.i || (b.i == chosen.i && b.j < chosen.j)))))
                chosen = b;
        const std::int64_t si = chosen.i, sj = chosen.j;
        const double dij = at(si, sj);
        const double li = dij / 2 + (row_sum[si] - row_sum[sj]) / (2.0 * scale);
        const std::int64_t joined = join({si, sj}, {li, dij - li});
        double joined_sum = 0;
        for (std::int64_t k = 0; k < r; ++k) {
            if (k == si || k == sj) continue;
            const double value = (at(si, k) + at(sj, k) - dij) / 2;
            row_sum[k] += value - at(si, k) - at(sj, k);
            at(si, k) = value;
            at(k, si) = value;
            joined_sum += value;
        }
        at(si, si) = 0;
        row_sum[si] = joined_sum;
        cluster_of_slot[si] = joined;
        // The last slot moves into sj.
        const std::int64_t last = r - 1;
        if (sj != last) {
            for (std::int64_t k = 0; k < r; ++k) {
                at(sj, k) = at(last, k);
                at(k, sj) = at(k, last);
            }
            at(sj, sj) = 0;
            row_sum[sj] = row_sum[last];
            cluster_of_slot[sj] = cluster_of_slot[last];
        }
        --r;
    }
    std::vector<std::int64_t> active;
    for (std::int64_t k = 0; k < r; ++k) active.push_back(k);

    std::int64_t root;
    if (active.size() == 3) {
        const std::int64_t a = active[0], b = active[1], c = active[2];
        root = join({a, b, c}, {(at(a, b) + at(a, c) - at(b, c)) / 2, (at(a, b) + at(b, c) - at(a, c)) / 2,
                                (at(a, c) + at(b, c) - at(a, b)) / 2});
    } else if (active.size() == 2) {
        const double half = at(active[0], active[1]) / 2;
        root = join({active[0], active[1]}, {half, half});
    } else {
        root = active.empty() ? -1 : cluster_of_slot[active[0]];
    }

    // Number the nodes from the root down, parents first.
    tree = PhyloTree{};
    leaves.feature_of_node.clear();
    if (root < 0) {
        link_children(tree);
        return;
    }
    std::vector<std::pair<std::int64_t, double>> pending{{root, std::numeric_limits<double>::quiet_NaN()}};
    std::vector<std::int64_t> parents{-1};
    while (!pending.empty()) {
        const auto [cluster, length] = pending.back();
        pending.pop_back();
        const std::int64_t parent = parents.back();
        parents.pop_back();
        const std::int64_t node = tree.node_count();
        tree.parent.push_back(parent);
        tree.branch_length.push_back(length);
        const Cluster& c = clusters[cluster];
        tree.label.push_back(c.feature >= 0 ? std::to_string(c.feature) : std::string());
        leaves.feature_of_node.push_back(c.feature);
        for (std::size_t k = c.children.size(); k-- > 0;) {
            pending.emplace_back(c.children[k], c.lengths[k]);
            parents.push_back(node);
        }
    }
    link_children(tree);
}

}  // namespace orvandel
