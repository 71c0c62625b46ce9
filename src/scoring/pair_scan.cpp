// The fast pair scan: packed rows, bit-plane weighted counts, pruning by
// proven bounds (scan_plan.h), blocks of rows scored in parallel and
// emitted in order (output/ordered_blocks.h).
#include "scoring/pair_scan.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "matrix/identical_profiles.h"
#include "matrix/table_messages.h"
#include "output/ordered_blocks.h"
#include "scoring/pair_slices.h"
#include "scoring/profile_pairs.h"
#include "scoring/pair_details.h"
#include "scoring/scan_plan.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// Partners scored in one call of the kernel.
constexpr std::int64_t kBatch = 256;

// Label bytes of the records handed to the encoder at once (see
// encode_passing).
constexpr std::size_t kRunLabelBytes = std::size_t{1} << 16;

// Pairs to score that keep one more thread busy long enough to repay its
// start and its share of the hand-offs: the least block of the grid.
constexpr std::int64_t kPairsPerThread = 4096;
// The smallest grid block (pair_slices.h), kept where blocks are cut finer,
// and the most blocks cut finer (a few MiB of their records).
constexpr std::int64_t kFinestBlockPairs = 4096;
constexpr std::int64_t kMostFinerBlocks = std::int64_t{1} << 16;

// Per thread: the bit planes of the current row, present and absent, and
// the passing pairs of the current batch.
struct RowScratch {
    std::unique_ptr<PairEncoder> encoder;
    std::vector<std::uint64_t> present_planes;
    std::vector<std::uint64_t> absent_planes;
    std::vector<std::int64_t> shared_weight;  // s11 of a batch of partners, or its heavy part
    std::vector<std::int64_t> shared_count;   // features shared, unweighted
    // The partners of a coarse batch left to count in full, with their
    // heavy part and then their light part.
    std::vector<std::int64_t> open_partners;
    std::vector<std::int64_t> open_heavy;
    std::vector<std::int64_t> open_light;
    std::vector<PairRecord> passing;
    // With profile pairs: per profile, the entry of the loaded profile's
    // pair with it, or -1.
    std::vector<std::int64_t> entry_of_partner;
    std::int64_t loaded_profile = -1;
};

struct Block {
    std::int64_t row_begin = 0;
    std::int64_t row_end = 0;
    std::int64_t pairs_above = 0;
    std::int64_t pairs_written = 0;
    std::vector<ScanProgressMark> marks;  // pairs_above within the block, up to that row
};

// Row i's bits at the features of each weight plane, for the kernels.
void prepare_row_planes(const ScanPlan& plan, std::int64_t i, RowScratch& scratch) {
    const WeightPlanes& planes = plan.weight_planes;
    const auto mask = [&](const std::uint64_t* row, std::vector<std::uint64_t>& out) {
        out.resize(planes.bits.size());
        for (int b = 0; b < planes.plane_count; ++b)
            for (std::int64_t w = 0; w < planes.words; ++w)
                out[b * planes.words + w] = row[w] & planes.bits[b * planes.words + w];
    };
    mask(plan.matrix.present_row(i), scratch.present_planes);
    if (!plan.matrix.row_is_pure[i]) mask(plan.matrix.absent_row(i), scratch.absent_planes);
}

// Finishes pair (i, j) once s11 is known: records it when it is not below
// the threshold.
void finish_pair(const ScanPlan& plan, RowScratch& scratch, std::int64_t i, std::int64_t j, std::int64_t s11) {
    const ProfileMatrix& m = plan.matrix;
    PairSums sums;
    sums.s11 = s11;
    if (m.row_is_pure[i] && m.row_is_pure[j]) {
        const std::int64_t s1i = plan.present_weight[i];
        const std::int64_t s1j = plan.present_weight[j];
        if (plan.phi_bound_usable && plan.phi_rules_out(i, j, s11)) return;
        sums.s10 = s1i - s11;
        sums.s01 = s1j - s11;
        sums.s00 = plan.total_weight - s1i - s1j + s11;
    } else {
        // A pure row's absent cells are the complement of its present ones,
        // so its side of the table follows from the row's own sums.
        const auto count = [&](const std::vector<std::uint64_t>& planes, const std::uint64_t* other) {
            return plan.kernel.weighted_and_count(planes.data(), plan.weight_planes.plane_count, other, plan.words);
        };
        if (!m.row_is_pure[i] && !m.row_is_pure[j]) {
            sums.s10 = count(scratch.present_planes, m.absent_row(j));
            sums.s01 = count(scratch.absent_planes, m.present_row(j));
            sums.s00 = count(scratch.absent_planes, m.absent_row(j));
        } else if (m.row_is_pure[j]) {
            sums.s10 = plan.present_weight[i] - s11;
            sums.s01 = count(scratch.absent_planes, m.present_row(j));
            sums.s00 = plan.absent_weight[i] - sums.s01;
        } else {
            sums.s10 = count(scratch.present_planes, m.absent_row(j));
            sums.s01 = plan.present_weight[j] - s11;
            sums.s00 = plan.absent_weight[j] - sums.s10;
        }
    }
    const auto term_of = [&plan](std::int64_t s) { return plan.terms.term(s); };
    const double wmi = wmi_from_sums(sums, term_of, plan.entropy[i], plan.entropy[j]);
    if (wmi < plan.threshold) return;
    scratch.passing.push_back({i, j, wmi, sums.s00, sums.s01, sums.s10, sums.s11});
}

// Scores a batch of partners of the pure row i starting from its heavy
// planes alone. The light planes (bits below coarse_planes) add between 0
// and (2^coarse_planes - 1) per shared feature, so s11 lies in a known
// interval; a pure pair whose bound rules out both ends (D^2 is convex in
// s11) is below the threshold without its exact count.
void coarse_batch(const ScanPlan& plan, RowScratch& scratch, std::int64_t i, const std::int64_t* partners,
                  std::int64_t batch) {
    const ProfileMatrix& m = plan.matrix;
    const int light = plan.coarse_planes;
    plan.kernel.weighted_and_counts(scratch.present_planes.data() + light * plan.words, plan.weight_planes.plane_count - light,
                                    m.present_bits.data(), plan.words, partners, batch, scratch.shared_weight.data());
    plan.kernel.weighted_and_counts(m.present_row(i), 1, m.present_bits.data(), plan.words, partners, batch,
                                    scratch.shared_count.data());
    const std::int64_t light_most = (std::int64_t{1} << light) - 1;
    // The light planes of the partners left open, in one more batch call,
    // then the pairs finished in partner order as before.
    scratch.open_partners.clear();
    scratch.open_heavy.clear();
    for (std::int64_t k = 0; k < batch; ++k) {
        const std::int64_t j = partners[k];
        const std::int64_t heavy = scratch.shared_weight[k] << light;
        if (m.row_is_pure[j] && plan.phi_rules_out(i, j, heavy) &&
            plan.phi_rules_out(i, j, heavy + light_most * scratch.shared_count[k]))
            continue;
        scratch.open_partners.push_back(j);
        scratch.open_heavy.push_back(heavy);
    }
    const auto open = static_cast<std::int64_t>(scratch.open_partners.size());
    scratch.open_light.resize(scratch.open_partners.size());
    plan.kernel.weighted_and_counts(scratch.present_planes.data(), light, m.present_bits.data(), plan.words,
                                    scratch.open_partners.data(), open, scratch.open_light.data());
    for (std::int64_t k = 0; k < open; ++k)
        finish_pair(plan, scratch, i, scratch.open_partners[k], scratch.open_heavy[k] + scratch.open_light[k]);
}

// Scores a batch of partners of row i into scratch.passing.
void score_batch(const ScanPlan& plan, RowScratch& scratch, std::int64_t i, const std::int64_t* partners,
                 std::int64_t batch) {
    if (plan.coarse_planes > 0 && plan.matrix.row_is_pure[i]) return coarse_batch(plan, scratch, i, partners, batch);
    plan.kernel.weighted_and_counts(scratch.present_planes.data(), plan.weight_planes.plane_count,
                                    plan.matrix.present_bits.data(), plan.words, partners, batch,
                                    scratch.shared_weight.data());
    for (std::int64_t k = 0; k < batch; ++k) finish_pair(plan, scratch, i, partners[k], scratch.shared_weight[k]);
}

// Looks up a batch of partners of row i among the pairs of its profile.
void lookup_batch(const ScanPlan& plan, RowScratch& scratch, std::int64_t i, const std::int64_t* partners,
                  std::int64_t batch) {
    const ProfilePairs& profiles = *plan.profile_pairs;
    const std::int64_t profile = profiles.class_of[i];
    std::vector<std::int64_t>& entry_of = scratch.entry_of_partner;
    if (scratch.loaded_profile != profile) {
        if (entry_of.empty()) entry_of.assign(static_cast<std::size_t>(profiles.class_count), -1);
        if (scratch.loaded_profile >= 0)
            for (std::int64_t e = profiles.offsets[scratch.loaded_profile]; e < profiles.offsets[scratch.loaded_profile + 1]; ++e)
                entry_of[profiles.partner[e]] = -1;
        for (std::int64_t e = profiles.offsets[profile]; e < profiles.offsets[profile + 1]; ++e)
            entry_of[profiles.partner[e]] = e;
        scratch.loaded_profile = profile;
    }
    for (std::int64_t k = 0; k < batch; ++k) {
        const std::int64_t j = partners[k];
        const std::int64_t e = entry_of[profiles.class_of[j]];
        if (e < 0) continue;
        PairRecord record = profiles.entries[e];
        record.row_a = i;
        record.row_b = j;
        scratch.passing.push_back(record);
    }
}

// What the request asks of the passing pairs of a batch: the direction
// where a filter or the details need it, the filters, then the counts of
// the pairs kept. Profile pairs carry their details already.
void keep_requested(const ScanPlan& plan, std::vector<PairRecord>& passing) {
    const ScanRequest& request = plan.request;
    if (!request_needs_direction(request) && request.top_floor.empty() && request.significance == nullptr) return;
    const bool looked_up = plan.profile_pairs != nullptr;
    std::size_t kept = 0;
    for (PairRecord& record : passing) {
        if (request_needs_direction(request) && !(looked_up && request.details))
            add_pair_details(plan.matrix, false, record);
        if (!request_keeps(request, record)) continue;
        if (request.details && !looked_up) add_pair_details(plan.matrix, true, record);
        if (request.significance != nullptr && !mark_significance(*request.significance, record)) continue;
        passing[kept++] = record;
    }
    passing.resize(kept);
}

class ScanJob final : public BlockJob {
public:
    // pairs_before[k]: the requested pairs whose first row is below k.
    ScanJob(const ScanPlan& plan, std::vector<Block>& blocks, const std::vector<std::int64_t>& pairs_before,
            std::int64_t first_row, PairSink& sink, ScanProgress& progress, std::size_t output_limit)
        : plan_(plan), blocks_(blocks), pairs_before_(pairs_before), first_row_(first_row), sink_(sink),
          progress_(progress), output_limit_(output_limit) {}

    std::unique_ptr<BlockWorker> make_worker() override { return std::make_unique<Worker>(*this); }

    Status emit_piece(std::string_view piece) override { return sink_.emit(piece); }

    Status emit(std::size_t index) override {
        const Block& block = blocks_[index];
        for (ScanProgressMark mark : block.marks) {
            mark.pairs_done = pairs_before_[mark.rows_done] - pairs_before_[first_row_];
            mark.pairs_above += pairs_above_;
            if (Status bad = progress_.report(mark)) return bad;
        }
        pairs_above_ += block.pairs_above;
        pairs_written_ += block.pairs_written;
        return std::nullopt;
    }

    std::int64_t pairs_above() const { return pairs_above_; }
    std::int64_t pairs_written() const { return pairs_written_; }

private:
    class Worker final : public BlockWorker {
    public:
        explicit Worker(ScanJob& job) : job_(job) {
            scratch_.encoder = job.sink_.make_encoder();
            scratch_.shared_weight.resize(kBatch);
            scratch_.shared_count.resize(kBatch);
            scratch_.open_partners.reserve(kBatch);
            scratch_.open_heavy.reserve(kBatch);
            scratch_.open_light.reserve(kBatch);
            scratch_.passing.reserve(kBatch);
        }

        Status produce(std::size_t index, BlockTurn& turn) override {
            const ScanPlan& plan = job_.plan_;
            Block& block = job_.blocks_[index];
            // A block whose text reaches a quarter of a piece gets a whole
            // piece's room (reserve_piece): after a block that did, that
            // room at once, rather than growing to it, which copies the
            // text and touches fresh memory at each doubling. Smaller
            // blocks grow as they go: room of the last block's size kept
            // a few MiB more alive (freed chunks between the sizes in the
            // one heap).
            if (filled_a_piece_ || last_block_bytes_ >= job_.output_limit_ / 4) reserve_room();
            filled_a_piece_ = false;
            for (std::int64_t i = block.row_begin; i < block.row_end; ++i) {
                if (request_takes_part(plan.request, i)) {
                    const std::vector<std::int64_t>& partners = plan.partners_of(i);
                    const std::int64_t* const last = partners.data() + partners.size();
                    const std::int64_t* next = std::upper_bound(partners.data(), last, i);
                    const bool looked_up = plan.profile_pairs != nullptr;
                    if (next < last && !looked_up) prepare_row_planes(plan, i, scratch_);
                    // Batches of the same partners either way, so that
                    // output is cut at the same points.
                    while (next < last) {
                        const std::int64_t batch = std::min<std::int64_t>(kBatch, last - next);
                        if (looked_up) {
                            lookup_batch(plan, scratch_, i, next, batch);
                        } else {
                            score_batch(plan, scratch_, i, next, batch);
                        }
                        next += batch;
                        if (Status bad = encode_passing(block, turn)) return bad;
                    }
                }
                if ((i + 1) % 10 == 0) block.marks.push_back({i + 1, plan.n, 0, block.pairs_above});
            }
            // The rest goes through the writer's queue too, so that the
            // output of blocks waiting for their turn counts in its bound.
            last_block_bytes_ = output_.size();
            if (Status bad = scratch_.encoder->seal(output_)) return bad;
            if (output_.empty()) return std::nullopt;
            return turn.pass_on_last(output_);
        }

    private:
        // Hands the batch's passing pairs to the encoder. Output past its
        // limit is sealed and passed on to the writer while the scan goes
        // on. The records go in runs of at most kRunLabelBytes of labels
        // (one record at least), so that long labels cannot take the
        // output far past the limit; ordinary labels make one run of the
        // whole batch. Where the output is cut depends on the pairs alone,
        // never on the threads.
        Status encode_passing(Block& block, BlockTurn& turn) {
            if (scratch_.passing.empty()) return std::nullopt;
            block.pairs_above += static_cast<std::int64_t>(scratch_.passing.size());
            keep_requested(job_.plan_, scratch_.passing);
            block.pairs_written += static_cast<std::int64_t>(scratch_.passing.size());
            const ProfileMatrix& matrix = job_.plan_.matrix;
            std::span<const PairRecord> rest(scratch_.passing);
            while (!rest.empty()) {
                std::size_t take = 0, label_bytes = 0;
                while (take < rest.size() && (take == 0 || label_bytes <= kRunLabelBytes)) {
                    label_bytes += matrix.label(rest[take].row_a).size() + matrix.label(rest[take].row_b).size();
                    ++take;
                }
                reserve_piece();
                scratch_.encoder->add(rest.first(take), output_);
                rest = rest.subspan(take);
                if (output_.size() <= job_.output_limit_) continue;
                if (Status bad = scratch_.encoder->seal(output_)) return bad;
                if (Status bad = turn.pass_on(output_)) return bad;
                filled_a_piece_ = true;
                reserve_room();
            }
            scratch_.passing.clear();
            return std::nullopt;
        }

        // A piece is cut just past the limit: once the output nears it,
        // its room is that plus a run's worth, so that growth does not
        // double it (and the writer's budget, counted in room, holds twice
        // the pieces).
        void reserve_piece() {
            if (output_.size() >= job_.output_limit_ / 4) reserve_room();
        }
        void reserve_room() {
            const std::size_t limit = job_.output_limit_;
            const std::size_t room = limit + limit / 8;
            if (output_.capacity() < room) output_.reserve(room);
        }

        ScanJob& job_;
        RowScratch scratch_;
        std::string output_;  // encoded, not yet passed on
        bool filled_a_piece_ = false;  // the block being made passed on a piece before its end
        std::size_t last_block_bytes_ = 0;  // the text of the last block made, before sealing
    };

    const ScanPlan& plan_;
    std::vector<Block>& blocks_;
    const std::vector<std::int64_t>& pairs_before_;
    const std::int64_t first_row_;
    PairSink& sink_;
    ScanProgress& progress_;
    const std::size_t output_limit_;
    std::int64_t pairs_above_ = 0;  // in the blocks emitted so far
    std::int64_t pairs_written_ = 0;
};

std::vector<Block> make_blocks(const std::vector<RowRange>& cuts) {
    std::vector<Block> blocks(cuts.size());
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        blocks[k].row_begin = cuts[k].begin;
        blocks[k].row_end = cuts[k].end;
    }
    return blocks;
}

// The pairs the scan would score row by row: each first row's partners
// after it, once the bounds of the plan have left rows out.
std::int64_t pairs_to_score(const ScanPlan& plan, const RowRange& rows) {
    std::int64_t pairs = 0;
    for (std::int64_t i = rows.begin; i < rows.end; ++i) {
        if (!request_takes_part(plan.request, i)) continue;
        const std::vector<std::int64_t>& partners = plan.partners_of(i);
        pairs += partners.end() - std::upper_bound(partners.begin(), partners.end(), i);
    }
    return pairs;
}

// Profile pairs for the scan, when the settings and the table call for
// them; none when they do not pay or would take too much memory.
Status reuse_profiles(const ScanInput& input, const ScanPlan& plan, const RowRange& rows,
                      const ScanSettings& settings, std::optional<ProfilePairs>& profiles) {
    using Reuse = ScanSettings::ProfileReuse;
    if (settings.profile_reuse == Reuse::never) return std::nullopt;
    const bool always = settings.profile_reuse == Reuse::always;
    const std::int64_t pairs = always ? 0 : pairs_to_score(plan, rows);
    if (!always && !profile_pairs_pay(0, pairs)) return std::nullopt;
    const ProfileMatrix& matrix = input.matrix;
    const std::vector<std::int64_t> representative = find_identical_profiles(matrix);
    std::int64_t classes = 0;
    for (std::int64_t r = 0; r < matrix.vector_count; ++r)
        classes += representative[r] == r && request_takes_part(plan.request, r);
    if (!always && !profile_pairs_pay(classes, pairs)) return std::nullopt;
    // Entries beside the table's own memory: at most a few per row.
    const std::int64_t budget = std::max<std::int64_t>(std::int64_t{1} << 20, 4 * matrix.vector_count);
    return make_profile_pairs(input, plan.request, settings, representative, budget, profiles);
}

}  // namespace

Status scan_pairs(const ScanInput& input, const ScanRequest& request, PairSink& sink, ScanProgress& progress,
                  PairTally& tally, const ScanSettings& settings) {
    const ProfileMatrix& matrix = input.matrix;
    const std::int64_t n = matrix.vector_count;
    const RowRange rows = pair_rows(request.first_rows, n);
    try {
        const std::vector<std::int64_t> requested_before = requested_pairs_before(request, n);
        const std::int64_t pairs = requested_before[rows.end] - requested_before[rows.begin];
        ScanPlan plan(input, request, select_kernel(settings.kernel, matrix.words_per_row));
        std::optional<ProfilePairs> profiles;
        if (Status bad = reuse_profiles(input, plan, rows, settings, profiles)) return bad;
        if (profiles) plan.profile_pairs = &*profiles;
        // Threads only as the work calls for them: with little to score,
        // more threads cost more in hand-offs than they give.
        const std::int64_t per_thread = settings.pairs_per_thread > 0 ? settings.pairs_per_thread : kPairsPerThread;
        const std::int64_t scored = pairs_to_score(plan, rows);
        const int threads =
            static_cast<int>(std::clamp<std::int64_t>(scored / per_thread, 1, std::max(1, settings.threads)));
        // Blocks from the grid, whatever the threads: the same bytes for any
        // thread count, and a shard's gzip members those of one run. Where
        // the cuts leave the bytes as they are, blocks a quarter the size:
        // a thread that falls behind then holds up less of the text of the
        // others waiting on it. Not past kMostFinerBlocks, so that the
        // blocks' own records stay small beside the table.
        const std::int64_t grid = settings.pairs_per_block > 0 ? settings.pairs_per_block : grid_pairs_per_block(n);
        std::int64_t target = grid;
        if (settings.pairs_per_block <= 0 && sink.bytes_ignore_block_cuts()) {
            const std::int64_t finer = std::max<std::int64_t>(kFinestBlockPairs, grid / 4);
            if (pairs / finer <= kMostFinerBlocks) target = finer;
        }
        // With no pair to score, no pair is written and the blocks leave no
        // mark in the bytes: one block of every row then gives the same
        // progress lines without the cost of the grid's many blocks.
        std::vector<Block> blocks = scored == 0 && !plan.profile_pairs && rows.begin < rows.end
                                        ? make_blocks({rows})
                                        : make_blocks(cut_blocks(rows, n, target));
        ScanJob job(plan, blocks, requested_before, rows.begin, sink, progress, settings.block_text_limit);
        if (Status bad = sink.start()) return bad;
        OrderedBlockSettings order;
        order.threads = threads == 1 ? 0 : threads;
        // As much work in flight as with the grid's blocks.
        order.window = static_cast<std::size_t>(std::max(threads, 1)) * 4 * static_cast<std::size_t>(grid / target);
        order.held_bytes = settings.held_text_bytes;
        if (Status bad = run_ordered_blocks(job, blocks.size(), order,
                                            out_of_memory_failure(n, matrix.feature_count)))
            return bad;
        if (Status bad = sink.finish()) return bad;
        tally.pairs_done += pairs;
        tally.pairs_above += job.pairs_above();
        tally.pairs_below += pairs - job.pairs_above();
        tally.pairs_written += job.pairs_written();
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return out_of_memory_failure(n, matrix.feature_count);
    }
}

}  // namespace orvandel
