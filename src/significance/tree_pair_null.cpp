/*
 * Gives scored pairs p-values from a TreeNull, looked up by the classes of the two rows and the
 * pair's wmi. score_needed_strata finds the least passing score of each stratum, by a scan or
 * count first, and hands those floors to TreeNull::score; on the way it can keep the passing
 * pairs. TreePairNull::count_p_values turns kept pairs into p-values, or scans again when they
 * were not kept, and counts visited pairs that did not pass at p 1. Both scans carry pairs as
 * bytes from an encoder to a sink's emit.
 */
#include "significance/tree_pair_null.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "matrix/parallel_pieces.h"
#include "output/pair_sink.h"
#include "phylo/pure_pair_scores.h"

namespace orvandel {

TreePairNull::TreePairNull(TreeNull null, const std::vector<double>& entropy, const std::vector<std::int32_t>& changes,
                           std::string kind, PassingPairs passing)
    : null_(std::move(null)), passing_(std::move(passing)), kind_(std::move(kind)) {
    // The parameter null has been moved from, so the classes come from the member. changes is
    // indexed by the same rows as entropy and must be at least as long.
    class_of_row_.resize(entropy.size());
    for (std::size_t r = 0; r < entropy.size(); ++r) class_of_row_[r] = null_.class_of(entropy[r], changes[r]);
}

double TreePairNull::p_value(const PairRecord& record) const {
    const double p = null_.p_value(class_of_row_[record.row_a], class_of_row_[record.row_b], record.wmi);
    // A nan would also break the ordering of the maps that count p-values, so it must not get past
    // here.
    return std::isnan(p) ? 1.0 : p;
}

namespace {

// Passing pairs kept for the count of p-values: 24 MiB of them at most;
// more are scanned again.
constexpr std::size_t kMaxKeptPairs = std::size_t{1} << 20;

// Passing pairs travel as their p-values, 8 bytes each.
class PValueEncoder final : public PairEncoder {
public:
    explicit PValueEncoder(const TreePairNull& null) : null_(null) {}
    void add(std::span<const PairRecord> records, std::string& out) override {
        for (const PairRecord& r : records) {
            const double p = null_.p_value(r);
            out.append(reinterpret_cast<const char*>(&p), sizeof p);
        }
    }

private:
    const TreePairNull& null_;
};

// Counts pairs by exact p-value, so memory grows with the distinct p-values and not with the
// pairs. emit takes no lock, so its calls must not overlap.
class PValueTally final : public PairSink {
public:
    explicit PValueTally(const TreePairNull& null) : null_(null) {}
    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<PValueEncoder>(null_); }
    Status emit(std::string_view piece) override {
        for (std::size_t at = 0; at + sizeof(double) <= piece.size(); at += sizeof(double)) {
            double p;
            std::memcpy(&p, piece.data() + at, sizeof p);
            ++pairs_[p];
        }
        return std::nullopt;
    }
    std::map<double, std::uint64_t> pairs_;

private:
    const TreePairNull& null_;
};

class QuietProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// The least score of the pairs at or above the threshold in each stratum.
class StratumFloorSink final : public PairSink {
public:
    StratumFloorSink(const TreeNull& null, const std::vector<int>& class_of_row, std::vector<double>& floors,
                     PassingPairs* passing)
        : null_(null), class_of_row_(class_of_row), floors_(floors), passing_(passing) {
        if (passing_ != nullptr) *passing_ = PassingPairs{true, {}, {}, {}, 0};
    }
    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<Encoder>(*this); }
    Status emit(std::string_view piece) override {
        // Fields are read in the order Encoder::add wrote them: 4 bytes of stratum, 8 of score, 16
        // of rows. A piece of 56 bytes has records at 0 and 28.
        for (std::size_t at = 0; at + kRecordSize <= piece.size(); at += kRecordSize) {
            std::int32_t stratum;
            double score;
            std::int64_t rows[2];
            std::memcpy(&stratum, piece.data() + at, sizeof stratum);
            std::memcpy(&score, piece.data() + at + sizeof stratum, sizeof score);
            std::memcpy(rows, piece.data() + at + sizeof stratum + sizeof score, sizeof rows);
            // A nan score compares false and leaves the floor alone.
            if (score < floors_[stratum]) floors_[stratum] = score;
            if (passing_ == nullptr || !passing_->kept) continue;
            // Up to 1,048,576 pairs are held; the next one drops them all and clears kept, so
            // later records skip the keeping but still lower the floors.
            if (passing_->wmi.size() >= kMaxKeptPairs) {
                *passing_ = PassingPairs{};
                continue;
            }
            passing_->row_a.push_back(rows[0]);
            passing_->row_b.push_back(rows[1]);
            passing_->wmi.push_back(score);
        }
        return std::nullopt;
    }

private:
    class Encoder final : public PairEncoder {
    public:
        explicit Encoder(const StratumFloorSink& sink) : sink_(sink) {}
        void add(std::span<const PairRecord> records, std::string& out) override {
            for (const PairRecord& r : records) {
                const auto stratum = static_cast<std::int32_t>(
                    sink_.null_.stratum_index(sink_.class_of_row_[r.row_a], sink_.class_of_row_[r.row_b]));
                out.append(reinterpret_cast<const char*>(&stratum), sizeof stratum);
                out.append(reinterpret_cast<const char*>(&r.wmi), sizeof r.wmi);
                out.append(reinterpret_cast<const char*>(&r.row_a), sizeof r.row_a);
                out.append(reinterpret_cast<const char*>(&r.row_b), sizeof r.row_b);
            }
        }

    private:
        const StratumFloorSink& sink_;
    };

    // Stratum, score and the two rows.
    static constexpr std::size_t kRecordSize = sizeof(std::int32_t) + sizeof(double) + 2 * sizeof(std::int64_t);

    const TreeNull& null_;
    const std::vector<int>& class_of_row_;
    std::vector<double>& floors_;
    PassingPairs* passing_;
};

// The pairs a count of p-values visits: every first row, no filter of the
// written pairs.
ScanRequest counted_pairs(const ScanRequest& request) {
    // takes_part and listed stay as the request has them, so the count still covers only the pairs
    // asked for.
    ScanRequest plain = request;
    plain.first_rows = RowRange{};
    plain.significance = nullptr;
    plain.details = false;
    plain.only = DirectionFilter::any;
    plain.top_floor.clear();
    return plain;
}

}  // namespace

namespace {

// Count-first scoring (pure_pair_scores.h) finds the same pairs as the scan
// when the request is every pair of a table whose every row is pure.
bool count_first_applies(const ScanInput& input, const ScanRequest& plain) {
    if (!plain.takes_part.empty() || !plain.listed.empty()) return false;
    return std::all_of(input.matrix.row_is_pure.begin(), input.matrix.row_is_pure.end(),
                       [](std::uint8_t pure) { return pure != 0; });
}

// The floors and passing pairs of StratumFloorSink, count first: slices of
// first rows of about kSlicePairs pairs side by side, their pairs gathered
// in slice order.
void find_floors_count_first(const TreeNull& null, const ScanInput& input, const std::vector<int>& class_of_row,
                             int threads, KernelChoice kernel, std::vector<double>& floors, PassingPairs* passing) {
    const PurePairScorer scorer(input.matrix, input.weights, input.row_weights, input.vector_entropy, kernel);
    const PurePairScorer::Floor floor = PurePairScorer::floor_of(input.wmi_threshold);
    std::vector<std::int64_t> in_reach;
    // A row ruled out alone takes all its pairs with it. They still count as visited, so
    // count_p_values gives them p 1.
    for (std::int64_t r = 0; r < input.matrix.vector_count; ++r)
        if (!scorer.ruled_out_alone(r, floor)) in_reach.push_back(r);
    const PurePairScorer::Partners rows = scorer.partners_of(std::move(in_reach));
    constexpr std::int64_t kSlicePairs = std::int64_t{1} << 19;
    std::vector<std::pair<std::int64_t, std::int64_t>> slices;
    std::int64_t begin = 0, pairs = 0;
    for (std::int64_t x = 0; x < rows.size(); ++x) {
        // Row x meets only the rows after it, so later slices need more rows. With 2,000 rows in
        // reach, rows 0 to 282 have 525,814 pairs and make the first slice; without row 282 they
        // have 524,097, short of 524,288.
        pairs += rows.size() - 1 - x;
        if (pairs >= kSlicePairs || x + 1 == rows.size()) {
            slices.emplace_back(begin, x + 1);
            begin = x + 1;
            pairs = 0;
        }
    }
    // Each slice keeps its pairs, and the least score of each stratum, a
    // few first rows at a time; once more pairs pass than may be kept,
    // every slice keeps only its floors, so that a low threshold costs no
    // memory for its pairs.
    std::vector<PurePairScorer::Kept> kept(slices.size());
    std::vector<std::vector<double>> slice_floors(slices.size());
    std::atomic<std::size_t> found{0};
    std::atomic<bool> too_many{false};
    // Each piece writes only its own entry of kept and slice_floors; found and too_many are shared
    // between threads, hence atomic.
    run_pieces(static_cast<int>(slices.size()), threads, [&](int piece) {
        PurePairScorer::Kept& into = kept[static_cast<std::size_t>(piece)];
        std::vector<double>& least = slice_floors[static_cast<std::size_t>(piece)];
        least.assign(floors.size(), INFINITY);
        into.with_rows = true;
        PurePairScorer::Scratch scratch;
        const auto [first, end] = slices[static_cast<std::size_t>(piece)];
        constexpr std::int64_t kRowsAtOnce = 4 * PurePairScorer::kMostRows;
        for (std::int64_t x = first; x < end; x += kRowsAtOnce) {
            // Pairs from here on are new this round. Read again each round, because the drop below
            // may have emptied the list.
            const std::size_t before = into.wmi.size();
            scorer.score_list(rows, x, std::min(end, x + kRowsAtOnce), nullptr, floor, scratch, into);
            for (std::size_t k = before; k < into.wmi.size(); ++k) {
                const int stratum = null.stratum_index(class_of_row[into.row_a[k]], class_of_row[into.row_b[k]]);
                if (into.wmi[k] < least[stratum]) least[stratum] = into.wmi[k];
            }
            const std::size_t added = into.wmi.size() - before;
            // fetch_add returns the total before this addition, so the thread that crosses the
            // limit sees it: 1,048,000 found and 1,000 added make 1,049,000, above 1,048,576.
            if (added > 0 && found.fetch_add(added) + added > kMaxKeptPairs) too_many = true;
            // Dropped only after the floors have taken this round's pairs, so no score is lost. A
            // thread that sees the flag late just holds its pairs a round longer.
            if (too_many.load(std::memory_order_relaxed)) into = PurePairScorer::Kept{true, {}, {}, {}};
        }
    });
    for (const std::vector<double>& least : slice_floors)
        for (std::size_t s = 0; s < floors.size(); ++s)
            if (least[s] < floors[s]) floors[s] = least[s];
    if (passing == nullptr) return;
    *passing = PassingPairs{};
    // Left empty with kept false, passing sends count_p_values back to a scan.
    if (too_many) return;
    passing->kept = true;
    passing->row_a.reserve(found);
    passing->row_b.reserve(found);
    passing->wmi.reserve(found);
    // Joined in slice order, the pairs do not depend on which thread finished first. Each slice is
    // freed once copied, to hold down the peak memory.
    for (PurePairScorer::Kept& some : kept) {
        passing->row_a.insert(passing->row_a.end(), some.row_a.begin(), some.row_a.end());
        passing->row_b.insert(passing->row_b.end(), some.row_b.begin(), some.row_b.end());
        passing->wmi.insert(passing->wmi.end(), some.wmi.begin(), some.wmi.end());
        some = {};
    }
}

}  // namespace

// Lowers each stratum's floor to its least passing score, then has the null scored from the
// floors. A stratum no pair reached stays at INFINITY. If the scan fails, the null is not scored
// and passing may hold only part of the pairs, so it must not be used.
Status score_needed_strata(TreeNull& null, const ScanInput& input, const ScanRequest& request,
                           const std::vector<std::int32_t>& changes, int threads, KernelChoice kernel,
                           PassingPairs* passing, NullScoring how) {
    std::vector<int> class_of_row(input.vector_entropy.size());
    for (std::size_t r = 0; r < class_of_row.size(); ++r)
        class_of_row[r] = null.class_of(input.vector_entropy[r], changes[r]);
    std::vector<double> floors(static_cast<std::size_t>(null.stratum_count()), INFINITY);
    const ScanRequest plain = counted_pairs(request);
    if (how == NullScoring::count_first && count_first_applies(input, plain)) {
        find_floors_count_first(null, input, class_of_row, threads, kernel, floors, passing);
        // Set after the call, which resets passing and would wipe it.
        if (passing != nullptr) passing->visited = count_requested_pairs(plain, input.matrix.vector_count);
    } else {
        StratumFloorSink sink(null, class_of_row, floors, passing);
        QuietProgress quiet;
        PairTally tally;
        tally.pairs_total = count_requested_pairs(plain, input.matrix.vector_count);
        ScanSettings scan;
        scan.threads = threads;
        scan.kernel = kernel;
        if (Status bad = scan_pairs(input, plain, sink, quiet, tally, scan)) return bad;
        if (passing != nullptr) passing->visited = tally.pairs_done;
    }
    // A NaN score has p 1 and needs no null; a stratum whose every pair
    // scored NaN needs none either.
    for (double& floor : floors)
        if (std::isnan(floor)) floor = INFINITY;
    return null.score(floors, threads, kernel, how);
}

// With pairs kept, input, request and threads are not read, so the kept pairs must come from the
// same table and request. counts is replaced, not added to.
Status TreePairNull::count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                    std::vector<PValueCount>& counts) const {
    if (passing_.kept) {
        std::map<double, std::uint64_t> pairs;
        PairRecord record;
        for (std::size_t k = 0; k < passing_.wmi.size(); ++k) {
            record.row_a = passing_.row_a[k];
            record.row_b = passing_.row_b[k];
            record.wmi = passing_.wmi[k];
            ++pairs[p_value(record)];
        }
        counts.clear();
        for (const auto& [p, n] : pairs) counts.push_back({p, n});
        const auto visited = static_cast<std::uint64_t>(passing_.visited);
        // Visited pairs that were not kept fell short of the threshold: 1,000 visited and 40 kept
        // add an entry of 960 pairs at p 1. The comparison also keeps the unsigned subtraction
        // from wrapping.
        if (visited > passing_.wmi.size()) counts.push_back({1.0, visited - passing_.wmi.size()});
        return std::nullopt;
    }
    const ScanRequest plain = counted_pairs(request);
    PValueTally tally_sink(*this);
    QuietProgress quiet;
    PairTally tally;
    tally.pairs_total = count_requested_pairs(plain, input.matrix.vector_count);
    ScanSettings scan;
    scan.threads = threads;
    // After a failed scan counts is still as the caller passed it.
    if (Status bad = scan_pairs(input, plain, tally_sink, quiet, tally, scan)) return bad;
    counts.clear();
    std::uint64_t counted = 0;
    for (const auto& [p, pairs] : tally_sink.pairs_) {
        counts.push_back({p, pairs});
        counted += pairs;
    }
    const auto visited = static_cast<std::uint64_t>(tally.pairs_done);
    // The map holds only pairs the scan sent to the sink; the other visited pairs go in at p 1, as
    // for kept pairs.
    if (visited > counted) counts.push_back({1.0, visited - counted});
    return std::nullopt;
}

}  // namespace orvandel
