// The null genes 64 at a time: bit g of every word below is gene g of a
// batch, so one pass over the tree moves the states of 64 genes and one
// Fitch pass counts the changes of all of them. Each gene still draws
// from its own generator, and a gene that is done stops drawing while the
// others go on, so every gene is the one simulate_null_genes_one_at_a_time
// makes.
#include <algorithm>
#include <array>
#include <bit>

#include "matrix/parallel_pieces.h"
#include "phylo/lane_fitch.h"
#include "phylo/null_genes.h"

namespace orvandel {

namespace {

constexpr int kLanes = kFitchLanes;

// The branch a change falls on, as draw_branch picks it (the first running
// total above u), found from a guide of where each of `nodes` equal slices
// of the total starts rather than by a binary search.
class BranchPicker {
public:
    BranchPicker(const std::vector<double>& totals, double total) : totals_(totals), total_(total) {
        if (!(total > 0)) return;  // nothing is drawn
        const std::size_t slices = totals.size();
        scale_ = static_cast<double>(slices) / total;
        guide_.resize(slices + 1);
        for (std::size_t k = 0; k <= slices; ++k) {
            const double start = static_cast<double>(k) / scale_;
            guide_[k] = std::upper_bound(totals.begin() + 1, totals.end(), start) - totals.begin();
        }
    }

    std::int64_t pick(NullRandom& random) const {
        const double u = random.unit() * total_;
        const auto slice = std::min(static_cast<std::size_t>(u * scale_), guide_.size() - 1);
        // The guide is a good start; these steps make the answer exact
        // whatever the rounding of the slices.
        auto at = static_cast<std::size_t>(guide_[slice]);
        const std::size_t end = totals_.size();
        while (at < end && totals_[at] <= u) ++at;
        while (at > 1 && totals_[at - 1] > u) --at;
        return static_cast<std::int64_t>(at == end ? end - 1 : at);
    }

private:
    const std::vector<double>& totals_;
    double total_;
    double scale_ = 0;
    std::vector<std::int64_t> guide_;
};

}  // namespace

ProfileMatrix simulate_null_genes(const PhyloTree& tree, const LeafFeatures& leaves, std::int64_t feature_count,
                                  const GeneChanges& observed, const NullGeneSettings& settings,
                                  std::vector<std::int32_t>* changes) {
    using namespace null_gene_detail;
    if (changes) changes->assign(static_cast<std::size_t>(settings.gene_count), 0);
    const std::int64_t genes = settings.gene_count;
    ProfileMatrix null_genes = empty_null_table(genes, feature_count);
    const std::int64_t words = null_genes.words_per_row;

    const std::int64_t nodes = tree.node_count();
    const std::vector<double> totals = branch_weight_totals(tree);
    const double total = nodes > 1 ? totals.back() : 0.0;
    const auto observed_genes = static_cast<std::uint64_t>(observed.change_count.size());
    const BranchPicker branches(totals, total);
    std::vector<std::int64_t> leaf_nodes;
    for (std::int64_t v = 0; v < nodes; ++v)
        if (tree.is_leaf(v) && leaves.feature_of_node[v] >= 0) leaf_nodes.push_back(v);

    const int batches = static_cast<int>((genes + kLanes - 1) / kLanes);
    run_pieces(batches, settings.threads, [&](int batch) {
        const std::int64_t first_gene = static_cast<std::int64_t>(batch) * kLanes;
        const int lanes = static_cast<int>(std::min<std::int64_t>(kLanes, genes - first_gene));
        std::vector<std::uint64_t> flips(static_cast<std::size_t>(nodes), 0);
        std::vector<std::uint64_t> present(static_cast<std::size_t>(nodes), 0);
        LaneFitch fitch(tree);
        std::vector<NullRandom> random;
        random.reserve(static_cast<std::size_t>(lanes));
        std::array<std::int32_t, kLanes> wanted{}, reached{}, shortfall{};
        LaneChanges counted{};
        std::array<int, kLanes> idle_rounds{};
        std::uint64_t root_present = 0;
        for (int g = 0; g < lanes; ++g) {
            random.emplace_back(settings.seed, static_cast<std::uint64_t>(first_gene + g));
            const std::uint64_t model = random[g].below(observed_genes);
            const std::uint8_t roots = observed.root_states[model];
            std::uint64_t root = (roots & kCanBePresent) ? 1 : 0;
            if (roots == (kCanBeAbsent | kCanBePresent)) root = random[g].next() >> 63;
            root_present |= root << g;
            wanted[g] = observed.change_count[model];
            shortfall[g] = total > 0 ? wanted[g] : 0;
        }
        const auto set_states = [&] {
            present[0] = root_present;
            for (std::int64_t v = 1; v < nodes; ++v) present[v] = present[tree.parent[v]] ^ flips[v];
        };
        // Changes fall on branches until each gene's own parsimony count is
        // the one it drew, as one_at_a_time explains.
        for (int round = 0; round < kMaxRounds; ++round) {
            std::uint64_t active = 0;
            for (int g = 0; g < lanes; ++g) {
                if (shortfall[g] <= 0 || idle_rounds[g] >= kMaxIdleRounds) continue;
                active |= std::uint64_t{1} << g;
                for (std::int32_t k = 0; k < shortfall[g]; ++k)
                    flips[branches.pick(random[g])] ^= std::uint64_t{1} << g;
            }
            if (active == 0) break;
            set_states();
            fitch.count([&](std::int64_t v) { return LeafMasks{~present[v], present[v]}; }, counted);
            for (int g = 0; g < lanes; ++g) {
                if (!((active >> g) & 1)) continue;
                idle_rounds[g] = counted[g] > reached[g] ? 0 : idle_rounds[g] + 1;
                reached[g] = counted[g];
                shortfall[g] = wanted[g] - reached[g];
            }
        }
        set_states();
        if (changes)
            for (int g = 0; g < lanes; ++g) (*changes)[first_gene + g] = reached[g];
        std::uint64_t* rows = null_genes.present_bits.data() + first_gene * words;
        const std::uint64_t in_batch = lanes == kLanes ? ~std::uint64_t{0} : (std::uint64_t{1} << lanes) - 1;
        for (const std::int64_t v : leaf_nodes) {
            const std::int64_t feature = leaves.feature_of_node[v];
            const std::uint64_t bit = std::uint64_t{1} << (feature % 64);
            for (std::uint64_t lanes_present = present[v] & in_batch; lanes_present != 0;
                 lanes_present &= lanes_present - 1)
                rows[std::countr_zero(lanes_present) * words + feature / 64] |= bit;
        }
    });
    count_null_ones(null_genes, settings.threads);
    return null_genes;
}

}  // namespace orvandel
