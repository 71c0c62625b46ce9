#include "significance/tree_pair_null.h"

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

}  // namespace

Status TreePairNull::count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                    std::vector<PValueCount>& counts) const {
    ScanRequest plain = request;
    plain.significance = nullptr;
    plain.details = false;
    plain.only = DirectionFilter::any;
    plain.top_floor.clear();
    PValueTally tally_sink(*this);
    QuietProgress quiet;
    PairTally tally;
    tally.pairs_total = count_requested_pairs(plain, input.matrix.vector_count);
    ScanSettings scan;
    scan.threads = threads;
    const ScanInput at_floor{input.matrix, input.weights, input.row_weights, input.vector_entropy,
                             null_.score_floor()};
    if (Status bad = scan_pairs(at_floor, plain, tally_sink, quiet, tally, scan)) return bad;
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
