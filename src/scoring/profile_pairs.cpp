#include "scoring/profile_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "output/record_bytes.h"
#include "scoring/pair_details.h"
#include "scoring/scan_plan.h"

namespace orvandel {

namespace {

// The records of a scan, kept whole, until there are more than a budget.
class CollectingSink final : public PairSink {
public:
    explicit CollectingSink(std::int64_t budget) : budget_(budget) {}

    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<RecordBytesEncoder>(); }

    Status emit(std::string_view piece) override {
        if (static_cast<std::int64_t>(records.size() + records_in(piece)) > budget_) {
            over_budget = true;
            return Failure{};  // stops the scan; the caller looks at over_budget
        }
        append_records(piece, records);
        return std::nullopt;
    }

    std::vector<PairRecord> records;
    bool over_budget = false;

private:
    std::int64_t budget_;
};

class NoProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// The record of the same pair with its rows the other way round.
PairRecord reversed(const PairRecord& r) {
    PairRecord back = r;
    back.row_a = r.row_b;
    back.row_b = r.row_a;
    back.s01 = r.s10;
    back.s10 = r.s01;
    back.only_first = r.only_second;
    back.only_second = r.only_first;
    return back;
}

struct Entry {
    std::int64_t profile;
    std::int64_t partner;
    PairRecord record;
};

}  // namespace

bool profile_pairs_pay(std::int64_t classes, std::int64_t pairs_to_score) {
    // The profiles' own scan visits about classes^2 / 2 pairs; it must be
    // small beside the pairs of rows, whose lookups cost little.
    const double profile_scan = 0.5 * static_cast<double>(classes) * static_cast<double>(classes + 1);
    return pairs_to_score >= (std::int64_t{1} << 16) && 4.0 * profile_scan <= static_cast<double>(pairs_to_score);
}

Status make_profile_pairs(const ScanInput& input, const ScanRequest& request, const ScanSettings& settings,
                          const std::vector<std::int64_t>& representative, std::int64_t entry_budget,
                          std::optional<ProfilePairs>& pairs) {
    const ProfileMatrix& matrix = input.matrix;
    const std::int64_t n = matrix.vector_count;
    ProfilePairs made;
    made.class_of.resize(static_cast<std::size_t>(n));
    std::vector<std::int64_t> first_row;  // per profile
    std::vector<std::int64_t> members;    // per profile, rows that take part
    for (std::int64_t r = 0; r < n; ++r) {
        if (representative[r] == r) {
            made.class_of[r] = made.class_count++;
            first_row.push_back(r);
            members.push_back(0);
        } else {
            made.class_of[r] = made.class_of[representative[r]];
        }
        if (request_takes_part(request, r)) ++members[made.class_of[r]];
    }

    // The first row of each profile stands for it; a pair of profiles
    // needs its two orientations, which may differ in the last bit, so
    // the scan keeps a little below the threshold and each orientation is
    // then held to it.
    ScanRequest profiles;
    profiles.takes_part.assign(static_cast<std::size_t>(n), 0);
    for (std::int64_t c = 0; c < made.class_count; ++c) profiles.takes_part[first_row[c]] = members[c] > 0;
    profiles.details = request.details;
    ScanInput lowered = input;
    if (std::isfinite(input.wmi_threshold)) lowered.wmi_threshold = input.wmi_threshold - kRoundingMargin;
    ScanSettings rows_only = settings;
    rows_only.profile_reuse = ScanSettings::ProfileReuse::never;
    // Threads cost more than they save on a small scan of profiles.
    std::int64_t profiles_taking_part = 0;
    for (const std::int64_t m : members) profiles_taking_part += m > 0;
    if (profiles_taking_part * profiles_taking_part < (std::int64_t{1} << 23)) rows_only.threads = 1;
    CollectingSink sink(entry_budget / 2);
    NoProgress quiet;
    PairTally tally;
    const Status bad = scan_pairs(lowered, profiles, sink, quiet, tally, rows_only);
    if (sink.over_budget) return std::nullopt;
    if (bad) return bad;

    const double total_weight = static_cast<double>(input.weights.total_weight);
    const std::vector<double>& entropy = input.vector_entropy;
    const auto score = [&](const PairRecord& r) {
        return wmi_from_sums({r.s00, r.s01, r.s10, r.s11}, total_weight, entropy[r.row_a], entropy[r.row_b]);
    };
    std::vector<Entry> entries;
    entries.reserve(2 * sink.records.size() + static_cast<std::size_t>(made.class_count));
    const auto keep = [&](PairRecord record) {
        record.wmi = score(record);
        if (record.wmi < input.wmi_threshold) return;
        entries.push_back({made.class_of[record.row_a], made.class_of[record.row_b], record});
    };
    for (const PairRecord& record : sink.records) {
        keep(record);
        keep(reversed(record));
    }
    std::vector<PairRecord>().swap(sink.records);
    // Two rows of one profile: the row with itself.
    const WeightKernel kernel = select_kernel(settings.kernel, matrix.words_per_row);
    for (std::int64_t c = 0; c < made.class_count; ++c) {
        if (members[c] < 2) continue;
        const std::int64_t r = first_row[c];
        PairRecord self{r, r};
        self.s11 = input.row_weights.present_weight[r];
        self.s00 = matrix.row_is_pure[r]
                       ? static_cast<std::int64_t>(input.weights.total_weight) - self.s11
                       : weighted_bit_count(matrix.absent_row(r), input.row_weights.planes, kernel);
        if (request.details) add_pair_details(matrix, true, self);
        keep(self);
    }
    if (static_cast<std::int64_t>(entries.size()) > entry_budget) return std::nullopt;

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.profile != b.profile ? a.profile < b.profile : a.partner < b.partner;
    });
    made.offsets.assign(static_cast<std::size_t>(made.class_count + 1), 0);
    made.partner.reserve(entries.size());
    made.entries.reserve(entries.size());
    for (const Entry& e : entries) {
        ++made.offsets[e.profile + 1];
        made.partner.push_back(e.partner);
        made.entries.push_back(e.record);
    }
    std::partial_sum(made.offsets.begin(), made.offsets.end(), made.offsets.begin());
    pairs = std::move(made);
    return std::nullopt;
}

}  // namespace orvandel
