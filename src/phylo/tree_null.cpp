/*
 * Builds a reference distribution of pair scores from simulated genes and reads p-values off it.
 * simulate() makes the genes, derives class edges from their entropies and change counts, and
 * sorts the rows into classes; score() then scores the pairs of the requested strata by one of two
 * methods and leaves the kept scores sorted; p_value() searches them. The order matters, because
 * the class edges fix how strata are numbered and score() drops the simulated table once it
 * succeeds. Scoring is cut into slices that fill their own buffers, while a shared atomic counter
 * checks the total against kMaxKeptScores.
 */
#include "phylo/tree_null.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <memory>

#include "output/pair_sink.h"
#include "matrix/parallel_pieces.h"
#include "phylo/null_genes.h"
#include "phylo/pure_pair_scores.h"
#include "scoring/pair_scan.h"

namespace orvandel {

namespace {

// How many null scores a run may keep, 8 bytes each.
constexpr std::int64_t kMaxKeptScores = std::int64_t{1} << 27;

// Both scoring methods report a run past the cap with this text: ScoreSink::emit for the scan,
// score_count_first after its slices end.
Status too_many_kept() {
    return Failure{"\nNull Error: more than " + std::to_string(kMaxKeptScores) +
                   " null pairs score at or above the threshold; raise the threshold or give a smaller "
                   "--null-pairs\n"};
}

class QuietProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

}  // namespace

// Solves g (g - 1) / 2 = null_pairs by the quadratic formula in floating point, then steps g down
// or up in integers so that rounding cannot leave it off by one. For 10 pairs the formula gives 5
// exactly; for 11 it gives 5.2, rounded up to 6, and 6 stays because 5 genes make only 10 pairs.
std::int64_t null_genes_for_pairs(std::int64_t null_pairs) {
    if (null_pairs <= 0) return 0;
    // The least g with g (g - 1) / 2 >= null_pairs.
    auto g = static_cast<std::int64_t>(std::ceil((1.0 + std::sqrt(1.0 + 8.0 * static_cast<double>(null_pairs))) / 2));
    while (g > 2 && (g - 1) * (g - 2) / 2 >= null_pairs) --g;
    while (g * (g - 1) / 2 < null_pairs) ++g;
    return g;
}

// lower_bound counts the edges below the value, so a value equal to an edge belongs to the class
// that ends there. With entropy edges 1 and 2, entropy 2 has one edge below it and gets entropy
// class 2. An entropy that is not above 0, NaN included, gets class 0.
int TreeNull::class_of(double entropy, std::int32_t changes) const {
    const int by_entropy =
        entropy > 0
            ? 1 + static_cast<int>(std::lower_bound(entropy_edges_.begin(), entropy_edges_.end(), entropy) -
                                   entropy_edges_.begin())
            : 0;
    const int by_changes =
        static_cast<int>(std::lower_bound(change_edges_.begin(), change_edges_.end(), changes) - change_edges_.begin());
    // Entropy class is the major digit and change class the minor one: with 4 change classes,
    // entropy class 2 and change class 1 give 2 * 4 + 1 = 9.
    return by_entropy * change_class_count() + by_changes;
}

namespace {

// Edges at equal shares of the sorted values, without repeats.
// Each edge is put in its sorted place by a partial sort from the one
// before it, which gives the values a full sort would.
template <typename Value>
std::vector<Value> share_edges(std::vector<Value> values, int classes) {
    std::vector<Value> edges;
    auto placed = values.begin();
    // Edge k is the value at sorted position n * k / classes: 10 values in 4 classes give
    // positions 2, 5 and 7. The positions never fall, so each partial sort can start where the
    // last one ended.
    for (int k = 1; k < classes && !values.empty(); ++k) {
        const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() * static_cast<std::size_t>(k) /
                                                                     static_cast<std::size_t>(classes));
        std::nth_element(placed, at, values.end());
        placed = at;
        const Value edge = *at;
        // Tied values can put the same edge at several positions. Keeping only rising edges avoids
        // classes that could hold nothing, so there may be fewer classes than asked for: 0 0 0 0 0
        // 5 6 7 in 4 classes gives just the edges 0 and 6.
        if (edges.empty() || edge > edges.back()) edges.push_back(edge);
    }
    return edges;
}

}  // namespace

// Pairs are unordered: 5 genes within one class make 10 pairs, 5 against 4 of another class make
// 20.
std::int64_t TreeNull::stratum_pairs(int class_a, int class_b) const {
    const std::int64_t a = genes_per_class_[class_a], b = genes_per_class_[class_b];
    return class_a == class_b ? a * (a - 1) / 2 : a * b;
}

double TreeNull::p_value(int class_a, int class_b, double score) const {
    if (std::isnan(score)) return 1.0;
    const int s = stratum(class_a, class_b);
    // Scores under the floor were not kept, so a count from here would be too low; NaN says that
    // no p-value is known. Written as a negated comparison, and with floors starting at infinity,
    // it also answers NaN for finite scores of strata that were not scored.
    if (!(score >= floors_[s])) return std::nan("");
    const std::vector<double>& kept = kept_scores_[s];
    // The binary search relies on the rising order that score() leaves.
    const auto at_least = static_cast<std::int64_t>(kept.end() - std::lower_bound(kept.begin(), kept.end(), score));
    // The added ones keep p above zero: 9 of 999 null pairs at or above the score give 10 / 1000 =
    // 0.01. A stratum without pairs gives 1.
    return static_cast<double>(1 + at_least) / static_cast<double>(1 + stratum_pairs(class_a, class_b));
}

Status TreeNull::simulate(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                          const FeatureWeights& weights, const GeneChanges& observed,
                          const TreeNullSettings& settings) {
    null_genes_ = settings.null_genes;
    null_pairs_ = null_genes_ * (null_genes_ - 1) / 2;
    // Only the address is kept, and score() reads through it later.
    weights_ = &weights;
    NullGeneSettings simulation;
    simulation.gene_count = null_genes_;
    simulation.seed = settings.seed;
    simulation.threads = settings.threads;
    std::vector<std::int32_t> null_changes;
    null_table_ = simulate_null_genes(tree, leaves, matrix.feature_count, observed, simulation, &null_changes);
    null_rows_ = compute_row_weights(null_table_, weights, settings.kernel, settings.threads);
    null_entropy_ = compute_vector_entropy(null_rows_, weights, settings.threads);

    // Zero entropies have a class of their own, so they are left out here; otherwise they would
    // take up shares and pull the edges down.
    std::vector<double> positive;
    for (const double h : null_entropy_)
        if (h > 0) positive.push_back(h);
    entropy_edges_ = share_edges(std::move(positive), settings.entropy_classes);
    change_edges_ = share_edges(null_changes, settings.change_classes);
    // The class count follows from how many distinct edges were found, so it can be read only
    // after both edge vectors are set. All the per-class and per-stratum vectors below are sized
    // by it.
    const int classes = class_count();
    rows_of_class_.assign(static_cast<std::size_t>(classes), {});
    genes_per_class_.assign(static_cast<std::size_t>(classes), 0);
    std::vector<int> class_of_gene(null_entropy_.size());
    constexpr int kGenesPerPiece = 4096;
    // The piece count rounds up, so 10000 genes make 3 pieces and the last one is cut short by the
    // min. Each piece writes only its own range of class_of_gene, so no lock is needed.
    run_pieces(static_cast<int>((class_of_gene.size() + kGenesPerPiece - 1) / kGenesPerPiece), settings.threads,
               [&](int piece) {
                   const std::size_t end = std::min(class_of_gene.size(), static_cast<std::size_t>(piece + 1) * kGenesPerPiece);
                   for (std::size_t r = static_cast<std::size_t>(piece) * kGenesPerPiece; r < end; ++r)
                       class_of_gene[r] = class_of(null_entropy_[r], null_changes[r]);
               });
    // Done on one thread, so the rows of each class are listed in rising order whatever the thread
    // count.
    for (std::size_t r = 0; r < class_of_gene.size(); ++r) {
        rows_of_class_[class_of_gene[r]].push_back(static_cast<std::int64_t>(r));
        ++genes_per_class_[class_of_gene[r]];
    }
    kept_scores_.assign(static_cast<std::size_t>(classes * classes), {});
    // Until score() sets real floors, infinity makes p_value answer NaN for finite scores.
    floors_.assign(static_cast<std::size_t>(classes * classes), INFINITY);
    return std::nullopt;
}

namespace {

// The rows of one or two classes of the null as a table of their own, with
// their weights and entropies: the first class's rows first.
struct StratumTable {
    ProfileMatrix matrix;
    RowWeights rows;
    std::vector<double> entropy;
};

// Gathers the chosen rows into a compact table, first the rows of `first`, then those of `second`
// if given. The scan relies on that order: the first rows of a stratum across classes are the
// positions below first.size().
void fill_stratum_table(const ProfileMatrix& from, const RowWeights& from_rows, const std::vector<double>& from_entropy,
                        const std::vector<std::int64_t>& first, const std::vector<std::int64_t>* second,
                        StratumTable& table) {
    std::vector<std::int64_t> rows = first;
    if (second != nullptr) rows.insert(rows.end(), second->begin(), second->end());
    const std::int64_t words = from.words_per_row;
    ProfileMatrix& m = table.matrix;
    m.vector_count = static_cast<std::int64_t>(rows.size());
    m.feature_count = from.feature_count;
    m.words_per_row = words;
    m.present_bits.resize(rows.size() * static_cast<std::size_t>(words));
    for (std::size_t k = 0; k < rows.size(); ++k)
        std::copy(from.present_row(rows[k]), from.present_row(rows[k]) + words, m.present_bits.begin() + k * words);
    // Every row is marked pure with no absent slot, and the zero offsets give the rows empty
    // labels.
    m.absent_slot.assign(rows.size(), -1);
    m.row_is_pure.assign(rows.size(), 1);
    m.label_offsets.assign(rows.size() + 1, 0);
    // The feature totals and, below, the weight planes are those of the whole null table, not
    // recounted for the chosen rows. Only the values that belong to a single row are picked out by
    // row number.
    m.feature_ones = from.feature_ones;
    m.total_ones = from.total_ones;
    table.rows.planes = from_rows.planes;
    table.rows.present_weight.resize(rows.size());
    table.entropy.resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        table.rows.present_weight[k] = from_rows.present_weight[rows[k]];
        table.entropy[k] = from_entropy[rows[k]];
    }
}

// Scores travel as doubles, 8 bytes each.
class ScoreEncoder final : public PairEncoder {
public:
    // Appends the raw bytes of each score and drops the rest of the record; ScoreSink::emit copies
    // them back in the same process, so byte order does not matter.
    void add(std::span<const PairRecord> records, std::string& out) override {
        for (const PairRecord& r : records) out.append(reinterpret_cast<const char*>(&r.wmi), sizeof r.wmi);
    }
};

class ScoreSink final : public PairSink {
public:
    ScoreSink(std::vector<double>& kept, std::atomic<std::int64_t>& kept_in_all) : kept_(kept), kept_in_all_(kept_in_all) {}
    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<ScoreEncoder>(); }
    Status emit(std::string_view piece) override {
        const std::size_t count = piece.size() / sizeof(double);
        // fetch_add returns the total before this piece, hence the second addition of count. The
        // counter is shared by the sinks of all slices, and the check comes before the resize so
        // that a piece past the cap takes no memory.
        if (kept_in_all_.fetch_add(static_cast<std::int64_t>(count)) + static_cast<std::int64_t>(count) > kMaxKeptScores)
            return too_many_kept();
        const std::size_t at = kept_.size();
        kept_.resize(at + count);
        // Copied as bytes because a string_view promises no alignment for doubles.
        std::memcpy(kept_.data() + at, piece.data(), count * sizeof(double));
        return std::nullopt;
    }

private:
    std::vector<double>& kept_;
    std::atomic<std::int64_t>& kept_in_all_;
};

}  // namespace

Status TreeNull::score(const std::vector<double>& stratum_floors, int threads, KernelChoice kernel, NullScoring how) {
    floors_ = stratum_floors;
    const int classes = class_count();
    std::vector<int> wanted;
    // Visits only a <= b, since stratum() maps both orders of two classes to the same index.
    // Strata with an infinite floor or without pairs are dropped here, and their kept scores stay
    // empty.
    for (int a = 0; a < classes; ++a)
        for (int b = a; b < classes; ++b)
            if (!(floors_[stratum(a, b)] == INFINITY) && stratum_pairs(a, b) > 0) wanted.push_back(stratum(a, b));
    if (Status bad = how == NullScoring::by_scan ? score_by_scan(wanted, threads, kernel)
                                                 : score_count_first(wanted, threads, kernel))
        return bad;
    // Slices append their scores in no sorted order, and p_value needs them rising. Each piece
    // sorts a different stratum's vector.
    run_pieces(static_cast<int>(wanted.size()), threads, [&](int k) {
        std::vector<double>& scores = kept_scores_[wanted[static_cast<std::size_t>(k)]];
        std::sort(scores.begin(), scores.end());
    });
    // The simulated genes are no longer needed, so scoring again takes another simulate(). The
    // edges and class sizes stay, because class_of and p_value still use them.
    null_table_ = ProfileMatrix{};
    null_rows_ = RowWeights{};
    null_entropy_.clear();
    return std::nullopt;
}

Status TreeNull::score_count_first(const std::vector<int>& wanted, int threads, KernelChoice kernel) {
    const int classes = class_count();
    const PurePairScorer scorer(null_table_, *weights_, null_rows_, null_entropy_, kernel);
    // Per wanted stratum, its first rows and their partners, without the
    // rows that their entropy alone keeps below the floor.
    struct Stratum {
        PurePairScorer::Floor floor;
        PurePairScorer::Partners first_rows;
        PurePairScorer::Partners partners;  // across classes; within one, the later first rows
        bool within_class = false;
    };
    std::vector<Stratum> strata(wanted.size());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const int s = wanted[k];
        // Undoes stratum(): with 20 classes, index 47 is classes 2 and 7.
        const int a = s / classes, b = s % classes;
        Stratum& stratum = strata[k];
        stratum.floor = PurePairScorer::floor_of(floors_[s]);
        stratum.within_class = a == b;
        // Drops rows that cannot reach this stratum's floor with any partner, so their pairs are
        // never visited. They still count in stratum_pairs, which keeps the denominator of the
        // p-value whole.
        const auto in_reach = [&](int c) {
            std::vector<std::int64_t> rows;
            for (const std::int64_t r : rows_of_class_[c])
                if (!scorer.ruled_out_alone(r, stratum.floor)) rows.push_back(r);
            return scorer.partners_of(std::move(rows));
        };
        stratum.first_rows = in_reach(a);
        if (a != b) stratum.partners = in_reach(b);
    }
    // Slices of first rows of about kSlicePairs pairs, every one on one
    // thread, all of them side by side, so that a few large strata keep
    // every thread busy; small, so that the last ones keep few threads
    // waiting.
    constexpr std::int64_t kSlicePairs = std::int64_t{1} << 19;
    struct Slice {
        std::size_t stratum;
        std::int64_t begin, end;  // positions among the stratum's first rows
    };
    std::vector<Slice> slices;
    for (std::size_t k = 0; k < strata.size(); ++k) {
        const Stratum& stratum = strata[k];
        const std::int64_t n = stratum.first_rows.size();
        const std::int64_t across = stratum.partners.size();
        std::int64_t begin = 0, pairs = 0;
        for (std::int64_t x = 0; x < n; ++x) {
            // Within a class, row x pairs only with the n - 1 - x rows after it, so each pair is
            // counted once; across classes each first row meets all the partners.
            pairs += stratum.within_class ? n - 1 - x : across;
            // The second condition closes the last slice however small it is, so no first row is
            // lost. With 1000 partners per row a slice closes after 525 rows, the first count to
            // reach 2^19 = 524288 pairs.
            if (pairs >= kSlicePairs || x + 1 == n) {
                slices.push_back({k, begin, x + 1});
                begin = x + 1;
                pairs = 0;
            }
        }
    }
    std::vector<PurePairScorer::Kept> kept(slices.size());
    std::atomic<std::int64_t> kept_in_all{0};
    std::atomic<bool> too_many{false};
    run_pieces(static_cast<int>(slices.size()), threads, [&](int piece) {
        const Slice& slice = slices[static_cast<std::size_t>(piece)];
        const Stratum& stratum = strata[slice.stratum];
        PurePairScorer::Kept& into = kept[static_cast<std::size_t>(piece)];
        PurePairScorer::Scratch scratch;
        // A few first rows at a time, so that a run past the cap stops soon.
        constexpr std::int64_t kRowsAtOnce = 4 * PurePairScorer::kMostRows;
        // The flag only asks for an early stop, so a relaxed load is enough; slices already
        // running finish their current batch first.
        for (std::int64_t x = slice.begin; x < slice.end && !too_many.load(std::memory_order_relaxed);
             x += kRowsAtOnce) {
            const std::size_t before = into.wmi.size();
            scorer.score_list(stratum.first_rows, x, std::min(slice.end, x + kRowsAtOnce),
                              stratum.within_class ? nullptr : &stratum.partners, stratum.floor, scratch, into);
            // `into` grows over the batches of a slice, so only the growth is added to the shared
            // total.
            const auto added = static_cast<std::int64_t>(into.wmi.size() - before);
            if (added > 0 && kept_in_all.fetch_add(added) + added > kMaxKeptScores) too_many = true;
        }
    });
    if (too_many) return too_many_kept();
    // A stratum's kept scores, whatever slice found them.
    for (std::size_t piece = 0; piece < slices.size(); ++piece) {
        // Joins the slices on one thread after all have ended, and empties each buffer once copied
        // so that the scores are not held twice for long.
        std::vector<double>& into = kept_scores_[wanted[slices[piece].stratum]];
        into.insert(into.end(), kept[piece].wmi.begin(), kept[piece].wmi.end());
        kept[piece] = {};
    }
    return std::nullopt;
}

Status TreeNull::score_by_scan(const std::vector<int>& wanted, int threads, KernelChoice kernel) {
    const int classes = class_count();
    // Each wanted stratum as a table of its own, cut into slices of first
    // rows of about kSlicePairs pairs, scanned side by side.
    constexpr std::int64_t kSlicePairs = std::int64_t{1} << 21;
    std::vector<StratumTable> tables(wanted.size());
    // Each piece fills its own table and only reads the shared null, so the tables can be built
    // side by side.
    run_pieces(static_cast<int>(wanted.size()), threads, [&](int k) {
        const int s = wanted[static_cast<std::size_t>(k)];
        const int a = s / classes, b = s % classes;
        fill_stratum_table(null_table_, null_rows_, null_entropy_, rows_of_class_[a],
                           a == b ? nullptr : &rows_of_class_[b], tables[static_cast<std::size_t>(k)]);
    });
    struct Slice {
        std::size_t table;
        RowRange first_rows;
    };
    std::vector<Slice> slices;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const int s = wanted[k];
        const int a = s / classes, b = s % classes;
        const std::int64_t n = tables[k].matrix.vector_count;
        // Within a class every row may be the first of a pair; across classes only the leading
        // rows, those of class a, are.
        const std::int64_t first_rows = a == b ? n : static_cast<std::int64_t>(rows_of_class_[a].size());
        const std::int64_t partners_each = a == b ? 0 : n - first_rows;  // pairs per first row, across classes
        std::int64_t begin = 0, pairs = 0;
        for (std::int64_t i = 0; i < first_rows; ++i) {
            pairs += a == b ? n - 1 - i : partners_each;
            if (pairs >= kSlicePairs || i + 1 == first_rows) {
                slices.push_back({k, RowRange{begin, i + 1}});
                begin = i + 1;
                pairs = 0;
            }
        }
    }
    std::vector<Status> failures(slices.size());
    std::vector<std::vector<double>> kept(slices.size());
    std::atomic<std::int64_t> kept_in_all{0};
    run_pieces(static_cast<int>(slices.size()), threads, [&](int piece) {
        const Slice& slice = slices[static_cast<std::size_t>(piece)];
        const StratumTable& table = tables[slice.table];
        const int s = wanted[slice.table];
        const int a = s / classes, b = s % classes;
        ScanRequest request;
        request.first_rows = slice.first_rows;
        if (a != b) {
            const auto first = static_cast<std::int64_t>(rows_of_class_[a].size());
            // Marks the allowed partners: with 3 rows in the first class and 2 in the second,
            // listed becomes 0 0 0 1 1.
            request.listed.assign(static_cast<std::size_t>(table.matrix.vector_count), 0);
            std::fill(request.listed.begin() + first, request.listed.end(), 1);
        }
        const ScanInput input{table.matrix, *weights_, table.rows, table.entropy, floors_[s]};
        ScoreSink sink(kept[static_cast<std::size_t>(piece)], kept_in_all);
        QuietProgress quiet;
        PairTally tally;
        tally.pairs_total = count_requested_pairs(request, table.matrix.vector_count);
        ScanSettings scan;
        // The slices already run side by side, so each scan keeps to one thread.
        scan.threads = 1;
        scan.kernel = kernel;
        failures[static_cast<std::size_t>(piece)] = scan_pairs(input, request, sink, quiet, tally, scan);
    });
    // Checked before any merging, so a failed scan adds nothing to kept_scores_. The first failure
    // in slice order is the one returned.
    for (Status& failure : failures)
        if (failure) return failure;
    for (std::size_t piece = 0; piece < slices.size(); ++piece) {
        std::vector<double>& into = kept_scores_[wanted[slices[piece].table]];
        into.insert(into.end(), kept[piece].begin(), kept[piece].end());
        kept[piece] = {};
    }
    return std::nullopt;
}

Status TreeNull::build(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                       const FeatureWeights& weights, const GeneChanges& observed, const TreeNullSettings& settings) {
    if (Status bad = simulate(tree, leaves, matrix, weights, observed, settings)) return bad;
    // Gives every stratum the same floor. class_count() is right only after simulate() has set the
    // edges, so this vector cannot be built earlier.
    return score(std::vector<double>(static_cast<std::size_t>(class_count() * class_count()), settings.score_floor),
                 settings.threads, settings.kernel);
}

}  // namespace orvandel
