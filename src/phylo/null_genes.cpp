/*
 * Simulates rows of 0 and 1 by letting a state flip on randomly drawn branches from the root down,
 * and supplies the random numbers, branch weights and table counting this takes. Each gene draws a
 * model gene, then a root state if the model leaves it open, then branches, recounting its changes
 * after each round until they match the model's or the rounds run out. The leaf states then become
 * bits of the gene's own row, so threads share no row. Feature totals are taken once all rows are
 * written.
 */
#include "phylo/null_genes.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "matrix/parallel_pieces.h"

namespace orvandel {

namespace {

// Moves the caller's state on by a fixed odd step and returns a scrambled copy. The scrambling can
// be undone, so different states give different outputs.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

__extension__ typedef unsigned __int128 WideUnsigned;

// Needs k from 1 to 63, as a k of 0 would shift by 64, which is undefined.
std::uint64_t rotate_left(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// The seed is scrambled before the stream number is folded in, so that nearby seeds and streams do
// not start alike. The four words come from four different states and therefore differ, which
// rules out the all-zero state that this generator could never leave.
NullRandom::NullRandom(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t state = seed;
    const std::uint64_t mixed_seed = splitmix64(state);
    state = mixed_seed ^ (stream * 0xd1b54a32d192ed03ULL);
    for (std::uint64_t& word : s_) word = splitmix64(state);
}

std::uint64_t NullRandom::next() {
    const std::uint64_t result = rotate_left(s_[1] * 5, 7) * 9;
    // Taken before s_[1] changes. The updates below feed one another, so their order is part of
    // the generator.
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotate_left(s_[3], 45);
    return result;
}

// Scales a 64-bit draw by the bound and keeps the high half of the product; the low half tells
// whether the draw must be rejected.
std::uint64_t NullRandom::below(std::uint64_t bound) {
    // Lemire's multiply-and-reject: unbiased.
    WideUnsigned product = static_cast<WideUnsigned>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        // This is 2^64 mod bound, the number of surplus draws. For a bound of 3 it is 1, so only a
        // low half of 0 is redrawn; for a power of two it is 0 and nothing is. It is below the
        // bound, so the outer test spares most calls the division.
        const std::uint64_t floor = (0 - bound) % bound;
        while (low < floor) {
            product = static_cast<WideUnsigned>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

// 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding cannot make it 1.
double NullRandom::unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

std::vector<double> branch_weight_totals(const PhyloTree& tree) {
    const std::int64_t n = tree.node_count();
    bool any_length = false;
    for (std::int64_t v = 1; v < n; ++v)
        if (tree.branch_length[v] > 0) any_length = true;
    std::vector<double> totals(static_cast<std::size_t>(n), 0.0);
    double running = 0;
    for (std::int64_t v = 1; v < n; ++v) {
        const double length = tree.branch_length[v];
        // NaN fails the comparison and counts as 0. Lengths 0.5, missing and 0.2 give totals 0,
        // 0.5, 0.5 and 0.7: the missing branch adds no width, so the search for the first total
        // above a draw passes over it.
        running += any_length ? (length > 0 ? length : 0.0) : 1.0;
        totals[v] = running;
    }
    return totals;
}

namespace null_gene_detail {

// Marks every row as pure with no slot for absent bits, so a clear bit means 0 and not an unknown
// cell.
ProfileMatrix empty_null_table(std::int64_t genes, std::int64_t feature_count) {
    ProfileMatrix table;
    const std::int64_t words = words_for_features(feature_count);
    table.vector_count = genes;
    table.feature_count = feature_count;
    table.words_per_row = words;
    table.present_bits.assign(static_cast<std::size_t>(genes * words), 0);
    table.absent_slot.assign(static_cast<std::size_t>(genes), -1);
    table.row_is_pure.assign(static_cast<std::size_t>(genes), 1);
    table.label_offsets.assign(static_cast<std::size_t>(genes + 1), 0);
    return table;
}

void count_null_ones(ProfileMatrix& table, int threads) {
    const std::int64_t genes = table.vector_count;
    const std::int64_t words = table.words_per_row;
    const std::int64_t feature_count = table.feature_count;
    constexpr std::int64_t kGenesPerPiece = 256;
    // Rounds up: 600 genes make pieces of 256, 256 and 88. With no genes there are no pieces and
    // the totals stay zero.
    const int pieces = static_cast<int>((genes + kGenesPerPiece - 1) / kGenesPerPiece);
    // Per piece, the ones of each feature; added up in piece order.
    std::vector<std::vector<std::int64_t>> piece_ones(static_cast<std::size_t>(pieces));
    run_pieces(pieces, threads, [&](int piece) {
        std::vector<std::int64_t>& ones = piece_ones[piece];
        ones.assign(static_cast<std::size_t>(feature_count), 0);
        const std::int64_t end = std::min(genes, (piece + 1) * kGenesPerPiece);
        for (std::int64_t gene = piece * kGenesPerPiece; gene < end; ++gene) {
            const std::uint64_t* row = table.present_bits.data() + gene * words;
            // bits &= bits - 1 clears the lowest set bit, so the inner loop runs once for each one
            // in the word.
            for (std::int64_t w = 0; w < words; ++w)
                for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) ++ones[w * 64 + std::countr_zero(bits)];
        }
    });
    table.feature_ones.assign(static_cast<std::size_t>(feature_count), 0);
    for (const std::vector<std::int64_t>& ones : piece_ones)
        for (std::int64_t c = 0; c < feature_count; ++c) table.feature_ones[c] += ones[c];
    table.total_ones = 0;
    for (const std::int64_t ones : table.feature_ones) table.total_ones += ones;
}

}  // namespace null_gene_detail

ProfileMatrix simulate_null_genes_one_at_a_time(const PhyloTree& tree, const LeafFeatures& leaves,
                                                std::int64_t feature_count, const GeneChanges& observed,
                                                const NullGeneSettings& settings, std::vector<std::int32_t>* changes) {
    using namespace null_gene_detail;
    if (changes) changes->assign(static_cast<std::size_t>(settings.gene_count), 0);
    const std::int64_t genes = settings.gene_count;
    ProfileMatrix null_genes = empty_null_table(genes, feature_count);
    const std::int64_t words = null_genes.words_per_row;

    const std::int64_t nodes = tree.node_count();
    const std::vector<double> totals = branch_weight_totals(tree);
    // A lone node has no branch to change on; a total of 0 keeps the rounds below from starting.
    const double total = nodes > 1 ? totals.back() : 0.0;
    const auto observed_genes = static_cast<std::uint64_t>(observed.change_count.size());

    constexpr std::int64_t kGenesPerPiece = 256;
    const int pieces = static_cast<int>((genes + kGenesPerPiece - 1) / kGenesPerPiece);
    run_pieces(pieces, settings.threads, [&](int piece) {
        std::vector<std::uint8_t> state(static_cast<std::size_t>(nodes));
        std::vector<std::uint8_t> flips(static_cast<std::size_t>(nodes));
        FitchCounter fitch(tree);
        const std::int64_t end = std::min(genes, (piece + 1) * kGenesPerPiece);
        for (std::int64_t gene = piece * kGenesPerPiece; gene < end; ++gene) {
            // The order of draws from here on must stay in step with simulate_null_genes, or the
            // two would make different genes from one seed.
            NullRandom random(settings.seed, static_cast<std::uint64_t>(gene));
            const std::uint64_t model = random.below(observed_genes);
            const std::uint8_t roots = observed.root_states[model];
            std::uint8_t root = (roots & kCanBePresent) ? 1 : 0;
            // Only an open root uses up a draw.
            if (roots == (kCanBeAbsent | kCanBePresent)) root = static_cast<std::uint8_t>(random.next() >> 63);
            // Changes fall on branches until the gene's own parsimony count
            // is the one drawn: two changes on a branch, or on branches
            // that parsimony explains more cheaply, count less than two.
            // One more change moves the count by at most one, so adding
            // the shortfall never overshoots.
            std::fill(flips.begin(), flips.end(), 0);
            const std::int32_t wanted = observed.change_count[model];
            std::int32_t reached = 0;
            std::int32_t shortfall = total > 0 ? wanted : 0;
            int idle_rounds = 0;
            for (int round = 0; shortfall > 0 && round < kMaxRounds && idle_rounds < kMaxIdleRounds; ++round) {
                // A second hit on a branch cancels the first. If 5 are wanted and the first round
                // counts 3, the next round draws 2 more on top of the flips already there.
                for (std::int32_t k = 0; k < shortfall; ++k) flips[draw_branch(totals, total, random)] ^= 1;
                state[0] = root;
                // Relies on parents being numbered before their children.
                for (std::int64_t v = 1; v < nodes; ++v) state[v] = state[tree.parent[v]] ^ flips[v];
                std::uint8_t unused;
                const std::int32_t before = reached;
                reached = fitch.count([&](std::int64_t v) { return state[v] ? kCanBePresent : kCanBeAbsent; }, unused);
                // A count that fell is as idle as one that stood still.
                idle_rounds = reached > before ? 0 : idle_rounds + 1;
                shortfall = wanted - reached;
            }
            // Below the drawn count if the gene gave up early.
            if (changes) (*changes)[gene] = reached;
            // The states are worked out again because a gene that needed no round still has those
            // of the gene before it.
            state[0] = root;
            std::uint64_t* row = null_genes.present_bits.data() + gene * words;
            for (std::int64_t v = 1; v < nodes; ++v) {
                state[v] = state[tree.parent[v]] ^ flips[v];
                const std::int64_t feature = leaves.feature_of_node[v];
                // Feature 70 is bit 6 of word 1. Nodes that stand for no feature have a negative
                // number.
                if (feature >= 0 && state[v]) row[feature / 64] |= std::uint64_t{1} << (feature % 64);
            }
            // The loop above begins at node 1, so the only node of a one-node tree is written
            // here.
            if (nodes == 1 && root && leaves.feature_of_node[0] >= 0) row[0] |= 1;
        }
    });
    count_null_ones(null_genes, settings.threads);
    return null_genes;
}

}  // namespace orvandel
