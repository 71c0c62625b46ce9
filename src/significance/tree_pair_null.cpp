#include "significance/tree_pair_null.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "output/pair_sink.h"

namespace orvandel {

TreePairNull::TreePairNull(TreeNull null, const std::vector<double>& entropy, const std::vector<std::int32_t>& changes,
                           std::string kind)
    : null_(std::move(null)), kind_(std::move(kind)) {
    class_of_row_.resize(entropy.size());
    for (std::size_t r = 0; r < entropy.size(); ++r) class_of_row_[r] = null_.class_of(entropy[r], changes[r]);
}

double TreePairNull::p_value(const PairRecord& record) const {
    const double p = null_.p_value(class_of_row_[record.row_a], class_of_row_[record.row_b], record.wmi);
    return std::isnan(p) ? 1.0 : p;
}

namespace {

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
    StratumFloorSink(const TreeNull& null, const std::vector<int>& class_of_row, std::vector<double>& floors)
        : null_(null), class_of_row_(class_of_row), floors_(floors) {}
    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<Encoder>(*this); }
    Status emit(std::string_view piece) override {
        constexpr std::size_t kSize = sizeof(std::int32_t) + sizeof(double);
        for (std::size_t at = 0; at + kSize <= piece.size(); at += kSize) {
            std::int32_t stratum;
            double score;
            std::memcpy(&stratum, piece.data() + at, sizeof stratum);
            std::memcpy(&score, piece.data() + at + sizeof stratum, sizeof score);
            if (score < floors_[stratum]) floors_[stratum] = score;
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
            }
        }

    private:
        const StratumFloorSink& sink_;
    };

    const TreeNull& null_;
    const std::vector<int>& class_of_row_;
    std::vector<double>& floors_;
};

// The pairs a count of p-values visits: every first row, no filter of the
// written pairs.
ScanRequest counted_pairs(const ScanRequest& request) {
    ScanRequest plain = request;
    plain.first_rows = RowRange{};
    plain.significance = nullptr;
    plain.details = false;
    plain.only = DirectionFilter::any;
    plain.top_floor.clear();
    return plain;
}

}  // namespace

Status score_needed_strata(TreeNull& null, const ScanInput& input, const ScanRequest& request,
                           const std::vector<std::int32_t>& changes, int threads, KernelChoice kernel) {
    std::vector<int> class_of_row(input.vector_entropy.size());
    for (std::size_t r = 0; r < class_of_row.size(); ++r)
        class_of_row[r] = null.class_of(input.vector_entropy[r], changes[r]);
    std::vector<double> floors(static_cast<std::size_t>(null.stratum_count()), INFINITY);
    StratumFloorSink sink(null, class_of_row, floors);
    QuietProgress quiet;
    PairTally tally;
    const ScanRequest plain = counted_pairs(request);
    tally.pairs_total = count_requested_pairs(plain, input.matrix.vector_count);
    ScanSettings scan;
    scan.threads = threads;
    scan.kernel = kernel;
    if (Status bad = scan_pairs(input, plain, sink, quiet, tally, scan)) return bad;
    // A NaN score has p 1 and needs no null; a stratum whose every pair
    // scored NaN needs none either.
    for (double& floor : floors)
        if (std::isnan(floor)) floor = INFINITY;
    return null.score(floors, threads, kernel);
}

Status TreePairNull::count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                    std::vector<PValueCount>& counts) const {
    const ScanRequest plain = counted_pairs(request);
    PValueTally tally_sink(*this);
    QuietProgress quiet;
    PairTally tally;
    tally.pairs_total = count_requested_pairs(plain, input.matrix.vector_count);
    ScanSettings scan;
    scan.threads = threads;
    if (Status bad = scan_pairs(input, plain, tally_sink, quiet, tally, scan)) return bad;
    counts.clear();
    std::uint64_t counted = 0;
    for (const auto& [p, pairs] : tally_sink.pairs_) {
        counts.push_back({p, pairs});
        counted += pairs;
    }
    const auto visited = static_cast<std::uint64_t>(tally.pairs_done);
    if (visited > counted) counts.push_back({1.0, visited - counted});
    return std::nullopt;
}

}  // namespace orvandel
