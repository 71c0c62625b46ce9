// The fast pair scan: packed rows, bit-plane weighted counts, pruning by
// proven bounds, blocks of rows scored in parallel and written in order.
#include "scoring/pair_scan.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "scoring/entropy_table.h"
#include "scoring/gzip_member.h"
#include "scoring/result_format.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// A computed WMI differs from the exact mutual information of its weighted
// table by far less than this (a few units in the last place of numbers
// below 1), so a pair whose exact bound is below threshold - margin is
// below the threshold as computed too.
constexpr double kRoundingMargin = 1e-9;

// A first look at the heavy weight planes and the plain count of shared
// features rules out most pairs at a fraction of the cost. The light planes
// it skips are those below the top two bits of a typical (median) weight;
// it is worth it only when that skips several planes. Measured on the
// pangenome-like tables of bench/: 170,000 x 1,000 in 6.0 s against 12.3 s
// without it, with the top 2 bits kept (2.6 planes of 11 read on average);
// keeping 1, 3 or 5 bits was slower.
constexpr int kCoarseKeptBits = 2;
constexpr int kCoarseMinSkipped = 4;

// W * s11 and s1_i * s1_j need more than 64 bits once weights are large.
__extension__ typedef __int128 WideInt;

// The median of the non-zero feature weights, 0 when there is none.
std::uint64_t typical_weight(const FeatureWeights& weights) {
    std::vector<std::int64_t> nonzero;
    for (const std::int64_t w : weights.feature_weight)
        if (w > 0) nonzero.push_back(w);
    if (nonzero.empty()) return 0;
    std::nth_element(nonzero.begin(), nonzero.begin() + static_cast<std::ptrdiff_t>(nonzero.size() / 2), nonzero.end());
    return static_cast<std::uint64_t>(nonzero[nonzero.size() / 2]);
}

struct ScanPlan {
    const ProfileMatrix& matrix;
    const std::vector<double>& entropy;
    double threshold;
    std::int64_t n;
    std::int64_t words;
    std::int64_t total_weight;
    WeightPlanes weight_planes;
    std::vector<std::int64_t> present_weight;  // s1 of each row
    std::vector<std::int64_t> absent_weight;   // weight of the cells exactly 0
    std::vector<double> margin_product;        // s1 (W - s1) of each row
    std::vector<std::int64_t> partner_rows;    // rows not ruled out by their own entropy
    std::vector<std::int64_t> impure_rows;
    std::vector<std::int64_t> all_rows;        // from the first impure row on
    bool narrow_products = false;  // W * s11 fits in 64 bits for every s11 tried
    bool phi_bound_usable = false;
    double phi_limit = 0;  // a pure pair with phi^2 below this cannot pass
    int coarse_planes = 0;  // light planes skipped by the first look, 0 for none
    EntropyTermTable terms;
    WeightKernel kernel;
    std::size_t block_text_limit;

    ScanPlan(const ProfileMatrix& m, const FeatureWeights& weights, const std::vector<double>& h,
             double t, WeightKernel k, std::size_t text_limit)
        : matrix(m), entropy(h), threshold(t), n(m.vector_count), words(m.words_per_row),
          total_weight(static_cast<std::int64_t>(weights.total_weight)),
          terms(weights.total_weight), kernel(k), block_text_limit(text_limit) {
        weight_planes = make_weight_planes(weights, words);

        // The first look's upper end for s11 can reach about 3 W, so 64-bit
        // products need W below 2^30.
        narrow_products = total_weight < (std::int64_t{1} << 30);
        present_weight = compute_present_weights(m, weight_planes, kernel);
        margin_product.resize(static_cast<std::size_t>(n));
        absent_weight.resize(static_cast<std::size_t>(n));
        for (std::int64_t r = 0; r < n; ++r) {
            absent_weight[r] = m.row_is_pure[r] ? total_weight - present_weight[r]
                                                : weighted_bit_count(m.absent_row(r), weight_planes, kernel);
            margin_product[r] = static_cast<double>(present_weight[r]) *
                                static_cast<double>(total_weight - present_weight[r]);
            if (!m.row_is_pure[r]) impure_rows.push_back(r);
            if (!impure_rows.empty()) all_rows.push_back(r);
            if (!ruled_out_alone(r)) partner_rows.push_back(r);
        }
        // log2(1 + phi^2) bounds the mutual information; shrink the limit so
        // that rounding in phi^2 cannot let a passing pair through.
        if (threshold > kRoundingMargin) {
            phi_bound_usable = true;
            phi_limit = std::expm1((threshold - kRoundingMargin) * std::log(2.0)) * (1.0 - 1e-9);
            const int light = static_cast<int>(std::bit_width(typical_weight(weights))) - kCoarseKeptBits;
            if (light >= kCoarseMinSkipped && light < weight_planes.plane_count) coarse_planes = light;
        }
    }

    // A pure row's mutual information with any pure partner is at most its
    // own entropy. NaN thresholds rule nothing out.
    bool ruled_out_alone(std::int64_t r) const {
        return matrix.row_is_pure[r] && entropy[r] + kRoundingMargin < threshold;
    }
};

// Per thread: the bit planes of the current row, present and absent.
struct RowScratch {
    std::unique_ptr<GzipMemberEncoder> encoder;  // when the result is gzip
    std::vector<std::uint64_t> present_planes;
    std::vector<std::uint64_t> absent_planes;
    std::vector<std::int64_t> shared_weight;  // s11 of a batch of partners, or its heavy part
    std::vector<std::int64_t> shared_count;   // features shared, unweighted
};

struct ProgressMark {
    std::int64_t rows_done;
    std::int64_t pairs_above;  // within the block, up to that row
};

struct Block {
    std::int64_t row_begin = 0;
    std::int64_t row_end = 0;
    std::string text;
    std::int64_t pairs_above = 0;
    std::vector<ProgressMark> marks;
    bool wrote_text = false;
    bool done = false;
};

// Writes what the block holds of its text and empties it.
bool write_block_text(Block& block, ByteWriter& result_stream) {
    if (!result_stream.write(block.text)) return false;
    block.wrote_text = block.wrote_text || !block.text.empty();
    block.text.clear();
    return true;
}

// Makes the text ready to write: compressed into a gzip member when the
// result is gzip. Empty text stays empty rather than becoming an empty member.
bool seal_text(std::string& text, RowScratch& scratch) {
    if (!scratch.encoder || text.empty()) return true;
    return scratch.encoder->encode(text);
}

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

// True when the pure pair (i, j) with this s11 cannot reach the threshold:
// its mutual information is at most log2(1 + phi^2).
inline bool phi_rules_out(const ScanPlan& plan, std::int64_t i, std::int64_t j, std::int64_t s11) {
    const std::int64_t s1i = plan.present_weight[i];
    const std::int64_t s1j = plan.present_weight[j];
    // W * s11 - s1_i * s1_j, exact in 64 bits while W < 2^30.
    const double d = plan.narrow_products
        ? static_cast<double>(plan.total_weight * s11 - s1i * s1j)
        : static_cast<double>(static_cast<WideInt>(plan.total_weight) * s11 - static_cast<WideInt>(s1i) * s1j);
    return d * d < plan.phi_limit * plan.margin_product[i] * plan.margin_product[j];
}

// Finishes pair (i, j) once s11 is known. Returns false when the pair is
// below the threshold; otherwise appends its result line.
bool finish_pair(const ScanPlan& plan, const RowScratch& scratch, std::int64_t i, std::int64_t j,
                 std::int64_t s11, std::string& text) {
    const ProfileMatrix& m = plan.matrix;
    PairSums sums;
    sums.s11 = s11;
    if (m.row_is_pure[i] && m.row_is_pure[j]) {
        const std::int64_t s1i = plan.present_weight[i];
        const std::int64_t s1j = plan.present_weight[j];
        if (plan.phi_bound_usable && phi_rules_out(plan, i, j, s11)) return false;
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
    const double wmi = wmi_from_sums(sums, plan.terms, plan.entropy[i], plan.entropy[j]);
    if (wmi < plan.threshold) return false;
    append_result_line(text, m.label(i), m.label(j), wmi);
    return true;
}

// Scores a batch of partners of the pure row i starting from its heavy
// planes alone. The light planes (bits below coarse_planes) add between 0
// and (2^coarse_planes - 1) per shared feature, so s11 lies in a known
// interval; a pure pair whose bound rules out both ends (D^2 is convex in
// s11) is below the threshold without its exact count.
void coarse_batch(const ScanPlan& plan, RowScratch& scratch, std::int64_t i, const std::int64_t* partners,
                  std::int64_t batch, Block& block) {
    const ProfileMatrix& m = plan.matrix;
    const int light = plan.coarse_planes;
    plan.kernel.weighted_and_counts(scratch.present_planes.data() + light * plan.words, plan.weight_planes.plane_count - light,
                                    m.present_bits.data(), plan.words, partners, batch, scratch.shared_weight.data());
    plan.kernel.weighted_and_counts(m.present_row(i), 1, m.present_bits.data(), plan.words, partners, batch,
                                    scratch.shared_count.data());
    const std::int64_t light_most = (std::int64_t{1} << light) - 1;
    for (std::int64_t k = 0; k < batch; ++k) {
        const std::int64_t j = partners[k];
        const std::int64_t heavy = scratch.shared_weight[k] << light;
        if (m.row_is_pure[j] && phi_rules_out(plan, i, j, heavy) &&
            phi_rules_out(plan, i, j, heavy + light_most * scratch.shared_count[k]))
            continue;
        const std::int64_t s11 =
            heavy + plan.kernel.weighted_and_count(scratch.present_planes.data(), light, m.present_row(j), plan.words);
        if (finish_pair(plan, scratch, i, j, s11, block.text)) ++block.pairs_above;
    }
}

// Scores every pair of the block's rows. `spill` is called whenever the
// block's text grows past its limit; it returns false to stop the scan.
template <typename Spill>
bool score_block(const ScanPlan& plan, Block& block, RowScratch& scratch, Spill&& spill) {
    constexpr std::int64_t kBatch = 256;
    scratch.shared_weight.resize(kBatch);
    scratch.shared_count.resize(kBatch);
    for (std::int64_t i = block.row_begin; i < block.row_end; ++i) {
        // The entropy bounds hold between pure rows only: an impure row
        // meets every later row.
        const std::vector<std::int64_t>& partners = !plan.matrix.row_is_pure[i] ? plan.all_rows
            : plan.ruled_out_alone(i)                                         ? plan.impure_rows
                                                                              : plan.partner_rows;
        const std::int64_t* const last = partners.data() + partners.size();
        const std::int64_t* next = std::upper_bound(partners.data(), last, i);
        if (next < last) prepare_row_planes(plan, i, scratch);
        const bool coarse_first = plan.coarse_planes > 0 && plan.matrix.row_is_pure[i];
        while (next < last) {
            const std::int64_t batch = std::min<std::int64_t>(kBatch, last - next);
            if (coarse_first) {
                coarse_batch(plan, scratch, i, next, batch, block);
            } else {
                plan.kernel.weighted_and_counts(scratch.present_planes.data(), plan.weight_planes.plane_count,
                                                plan.matrix.present_bits.data(), plan.words, next, batch,
                                                scratch.shared_weight.data());
                for (std::int64_t k = 0; k < batch; ++k)
                    if (finish_pair(plan, scratch, i, next[k], scratch.shared_weight[k], block.text))
                        ++block.pairs_above;
            }
            next += batch;
            if (block.text.size() > plan.block_text_limit && !spill(block)) return false;
        }
        if ((i + 1) % 10 == 0) block.marks.push_back({i + 1, block.pairs_above});
    }
    return true;
}

// Cuts rows 0 .. n-2 into consecutive blocks of about `target` pairs.
std::vector<Block> cut_blocks(std::int64_t n, std::int64_t target) {
    std::vector<Block> blocks;
    std::int64_t row = 0;
    while (row < n - 1) {
        Block block;
        block.row_begin = row;
        std::int64_t pairs = 0;
        while (row < n - 1 && pairs < target) pairs += n - 1 - row++;
        block.row_end = row;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::int64_t pairs_done_after(std::int64_t rows_done, std::int64_t n) {
    return rows_done * (n - 1) - rows_done * (rows_done - 1) / 2;
}

// Writes a finished block: its remaining text, then its progress lines.
ScanOutcome emit_block(Block& block, std::int64_t n, ByteWriter& result_stream,
                       ByteWriter& console, PairTally& tally) {
    if (!write_block_text(block, result_stream)) return ScanOutcome::result_write_failed;
    std::string().swap(block.text);  // give its memory back too
    for (const ProgressMark& mark : block.marks) {
        const double expected = expected_total_answer(pairs_done_after(mark.rows_done, n),
                                                      tally.pairs_total,
                                                      tally.pairs_above + mark.pairs_above);
        if (!console.write(progress_line(mark.rows_done, n, expected)) || !console.flush())
            return ScanOutcome::console_write_failed;
    }
    tally.pairs_above += block.pairs_above;
    return ScanOutcome::complete;
}

class ParallelScan {
public:
    ParallelScan(const ScanPlan& plan, std::vector<Block>& blocks, ByteWriter& result_stream,
                 ByteWriter& console, PairTally& tally, int threads, bool gzip)
        : plan_(plan), blocks_(blocks), result_stream_(result_stream), console_(console),
          tally_(tally), threads_(threads), gzip_(gzip),
          window_(static_cast<std::size_t>(threads) * 4) {}

    ScanOutcome run() {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads_; ++t) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads still give the same output
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        if (workers.empty()) {
            work_inline();
        } else {
            write_in_order();
        }
        for (std::thread& worker : workers) worker.join();
        if (outcome_ == ScanOutcome::complete && out_of_memory_) outcome_ = ScanOutcome::out_of_memory;
        return outcome_;
    }

private:
    void stop(ScanOutcome why) {
        if (outcome_ == ScanOutcome::complete) outcome_ = why;
        stopping_ = true;
        block_done_.notify_all();
        window_moved_.notify_all();
    }

    void work_inline() {
        RowScratch scratch = make_scratch();
        for (Block& block : blocks_) {
            const auto spill = [&](Block& b) {
                if (!seal_text(b.text, scratch)) {
                    stop(ScanOutcome::compression_failed);
                    return false;
                }
                if (write_block_text(b, result_stream_)) return true;
                stop(ScanOutcome::result_write_failed);
                return false;
            };
            if (!score_block(plan_, block, scratch, spill)) return;
            if (!seal_text(block.text, scratch)) return stop(ScanOutcome::compression_failed);
            const ScanOutcome emitted = emit_block(block, plan_.n, result_stream_, console_, tally_);
            if (emitted != ScanOutcome::complete) return stop(emitted);
        }
    }

    // A worker whose text outgrows its limit waits until every earlier block
    // is written, then writes its own text itself: the writer is idle,
    // waiting for this very block.
    bool spill_when_head(Block& block, std::size_t index, RowScratch& scratch) {
        if (!seal_text(block.text, scratch)) {
            std::lock_guard lock(mutex_);
            stop(ScanOutcome::compression_failed);
            return false;
        }
        {
            std::unique_lock lock(mutex_);
            window_moved_.wait(lock, [&] { return stopping_ || next_to_write_ == index; });
            if (stopping_) return false;
        }
        if (write_block_text(block, result_stream_)) return true;
        std::lock_guard lock(mutex_);
        stop(ScanOutcome::result_write_failed);
        return false;
    }

    RowScratch make_scratch() const {
        RowScratch scratch;
        if (gzip_) scratch.encoder = std::make_unique<GzipMemberEncoder>();
        return scratch;
    }

    void work() {
        RowScratch scratch;
        try {
            scratch = make_scratch();
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mutex_);
            stop(ScanOutcome::out_of_memory);
            return;
        }
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                window_moved_.wait(lock, [&] {
                    return stopping_ || next_to_claim_ >= blocks_.size() ||
                           next_to_claim_ < next_to_write_ + window_;
                });
                if (stopping_ || next_to_claim_ >= blocks_.size()) return;
                index = next_to_claim_++;
            }
            Block& block = blocks_[index];
            bool finished = false;
            try {
                finished = score_block(plan_, block, scratch,
                                       [&](Block& b) { return spill_when_head(b, index, scratch); }) &&
                           seal_text(block.text, scratch);
            } catch (const std::bad_alloc&) {
                std::lock_guard lock(mutex_);
                out_of_memory_ = true;
                stop(ScanOutcome::out_of_memory);
                return;
            }
            std::lock_guard lock(mutex_);
            if (!finished) {
                stop(ScanOutcome::compression_failed);  // keeps an earlier reason to stop
                return;
            }
            block.done = true;
            if (index == next_to_write_) block_done_.notify_one();
        }
    }

    void write_in_order() {
        for (std::size_t index = 0; index < blocks_.size(); ++index) {
            {
                std::unique_lock lock(mutex_);
                block_done_.wait(lock, [&] { return stopping_ || blocks_[index].done; });
                if (stopping_) return;
            }
            const ScanOutcome emitted =
                emit_block(blocks_[index], plan_.n, result_stream_, console_, tally_);
            std::lock_guard lock(mutex_);
            if (emitted != ScanOutcome::complete) return stop(emitted);
            next_to_write_ = index + 1;
            window_moved_.notify_all();
        }
    }

    const ScanPlan& plan_;
    std::vector<Block>& blocks_;
    ByteWriter& result_stream_;
    ByteWriter& console_;
    PairTally& tally_;
    int threads_;
    bool gzip_;
    std::size_t window_;

    std::mutex mutex_;
    std::condition_variable block_done_;    // the writer waits here, alone
    std::condition_variable window_moved_;  // workers wait for room or their turn
    std::size_t next_to_claim_ = 0;
    std::size_t next_to_write_ = 0;
    bool stopping_ = false;
    bool out_of_memory_ = false;
    ScanOutcome outcome_ = ScanOutcome::complete;
};

}  // namespace

ScanOutcome scan_pairs(const ProfileMatrix& matrix, const FeatureWeights& weights,
                       const std::vector<double>& vector_entropy, double wmi_threshold,
                       ByteWriter& result_stream, ByteWriter& console, PairTally& tally,
                       const ScanSettings& settings) {
    try {
        const ScanPlan plan(matrix, weights, vector_entropy, wmi_threshold,
                            select_kernel(settings.kernel, matrix.words_per_row), settings.block_text_limit);
        const int threads = std::max(1, settings.threads);
        const std::int64_t target = settings.pairs_per_block > 0
            ? settings.pairs_per_block
            : std::clamp<std::int64_t>(tally.pairs_total / (std::int64_t{threads} * 64), 1024, 1 << 16);
        std::vector<Block> blocks = cut_blocks(matrix.vector_count, target);
        ParallelScan scan(plan, blocks, result_stream, console, tally, threads == 1 ? 0 : threads,
                          settings.gzip_result);
        ScanOutcome outcome = scan.run();
        // A gzip file needs at least one member, even with nothing in it.
        const bool wrote_any = std::any_of(blocks.begin(), blocks.end(),
                                           [](const Block& block) { return block.wrote_text; });
        if (outcome == ScanOutcome::complete && settings.gzip_result && !wrote_any) {
            std::string empty;
            GzipMemberEncoder encoder;
            if (!encoder.encode(empty)) outcome = ScanOutcome::compression_failed;
            else if (!result_stream.write(empty)) outcome = ScanOutcome::result_write_failed;
        }
        if (outcome == ScanOutcome::complete) {
            tally.pairs_done = tally.pairs_total;
            tally.pairs_below = tally.pairs_total - tally.pairs_above;
        }
        return outcome;
    } catch (const std::bad_alloc&) {
        return ScanOutcome::out_of_memory;
    }
}

}  // namespace orvandel
