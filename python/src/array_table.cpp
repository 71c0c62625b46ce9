/*
 * Packs a strided array of numeric cells into a ProfileMatrix, with one present bit and one absent
 * bit per cell and 64 columns to a word. The cell type picks a template instance, and the strides
 * decide whether the fill walks rows or columns. Pieces run on several threads and share the bit
 * rows, each writing only its own words, and a stop state that keeps the first failure. Once the
 * fill has ended without a stop, absent bits of pure rows are dropped, and then the ones are
 * counted from the finished matrix.
 */
#include "array_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "matrix/parallel_pieces.h"
#include "matrix/table_messages.h"

namespace orvandel {

namespace {

// Copies the bytes out because a strided cell need not be aligned for T. NaN equals neither 1 nor
// 0 and becomes other, while -0.0 equals 0 and becomes absent.
template <typename T>
inline CellState state_at(const char* cell) {
    T value;
    std::memcpy(&value, cell, sizeof value);
    if (value == T(1)) return CellState::present;
    if (value == T(0)) return CellState::absent;
    return CellState::other;
}

// Both bit rows of every row, before the absent rows of pure rows are
// dropped: row r's words at r * words_per_row.
struct BitRows {
    // A cell sets its bit in at most one of the two vectors; a cell in state other sets neither.
    std::vector<std::uint64_t> present;
    std::vector<std::uint64_t> absent;
};

constexpr std::int64_t kRowsPerPiece = 1024;

// The first failure of the stop check; once there is one, every thread
// leaves its piece.
class Stopping {
public:
    // Keeps a reference, so the check must outlive this object.
    explicit Stopping(const StopCheck& check) : check_(check) {}
    // Threads may run the check at the same time, so it must allow that; the first failure to get
    // the lock is kept. The relaxed load suffices because the flag only says to leave, and the
    // failure itself is read under the mutex.
    bool now() {
        if (stopped_.load(std::memory_order_relaxed)) return true;
        if (!check_) return false;
        Status failure = check_();
        if (!failure) return false;
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
        stopped_ = true;
        return true;
    }
    Status failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    const StopCheck& check_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    Status failure_;
};

// Rows lie closer together than columns: walk each row along its cells.
template <typename T>
void fill_by_rows(const CellArray& cells, std::int64_t words, BitRows& bits, int threads, Stopping& stopping) {
    // Rounds up: 2500 rows make 3 pieces, the last covering rows 2048 to 2499. A row belongs to
    // one piece, so its words need no lock.
    const std::int64_t pieces = (cells.rows + kRowsPerPiece - 1) / kRowsPerPiece;
    run_pieces(static_cast<int>(pieces), threads, [&](int piece) {
        const std::int64_t first = piece * kRowsPerPiece;
        const std::int64_t last = std::min(cells.rows, first + kRowsPerPiece);
        for (std::int64_t r = first; r < last; ++r) {
            if ((r - first) % 64 == 0 && stopping.now()) return;
            const char* row = cells.data + r * cells.row_stride;
            for (std::int64_t w = 0; w < words; ++w) {
                std::uint64_t present = 0, absent = 0;
                // The last word may be short: with 70 columns, word 1 covers columns 64 to 69 and
                // its upper bits stay 0, as the purity test expects.
                const std::int64_t end = std::min(cells.columns, (w + 1) * 64);
                for (std::int64_t c = w * 64; c < end; ++c) {
                    const CellState state = state_at<T>(row + c * cells.column_stride);
                    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
                    if (state == CellState::present) present |= bit;
                    else if (state == CellState::absent) absent |= bit;
                }
                bits.present[r * words + w] = present;
                bits.absent[r * words + w] = absent;
            }
        }
    });
}

// Columns are contiguous, as in a DataFrame's own storage: each piece takes
// the 64 columns of one word, down the rows, and owns that word of every row.
template <typename T>
void fill_by_columns(const CellArray& cells, std::int64_t words, BitRows& bits, int threads, Stopping& stopping) {
    // Records a failed allocation inside a piece; it is thrown again from the calling thread after
    // run_pieces returns.
    std::atomic<bool> out_of_memory{false};
    run_pieces(static_cast<int>(words), threads, [&](int w) {
        // One word per row is gathered in dense local buffers and copied out once at the end, so
        // the inner loop does not stride through the shared rows for every cell.
        std::vector<std::uint64_t> present, absent;
        try {
            present.assign(static_cast<std::size_t>(cells.rows), 0);
            absent.assign(static_cast<std::size_t>(cells.rows), 0);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return;
        }
        const std::int64_t end = std::min(cells.columns, (std::int64_t{w} + 1) * 64);
        for (std::int64_t c = std::int64_t{w} * 64; c < end; ++c) {
            const char* column = cells.data + c * cells.column_stride;
            const std::uint64_t bit = std::uint64_t{1} << (c % 64);
            for (std::int64_t r = 0; r < cells.rows; ++r) {
                if (r % kRowsPerPiece == 0 && stopping.now()) return;
                const CellState state = state_at<T>(column + r * cells.row_stride);
                present[r] |= state == CellState::present ? bit : 0;
                absent[r] |= state == CellState::absent ? bit : 0;
            }
        }
        for (std::int64_t r = 0; r < cells.rows; ++r) {
            bits.present[r * words + w] = present[r];
            bits.absent[r * words + w] = absent[r];
        }
    });
    if (out_of_memory) throw std::bad_alloc();
}

template <typename T>
void fill_bits(const CellArray& cells, std::int64_t words, BitRows& bits, int threads, Stopping& stopping) {
    const auto magnitude = [](std::ptrdiff_t stride) { return stride < 0 ? -stride : stride; };
    // Strides are compared by size, since a reversed view has negative ones. For 1000 rows of
    // column-major doubles they are 8 between rows and 8000 between columns, so columns are
    // walked; a tie or a single row goes by rows.
    if (cells.rows > 1 && magnitude(cells.column_stride) > magnitude(cells.row_stride))
        fill_by_columns<T>(cells, words, bits, threads, stopping);
    else
        fill_by_rows<T>(cells, words, bits, threads, stopping);
}

void fill_bits_of_type(const CellArray& cells, std::int64_t words, BitRows& bits, int threads, Stopping& stopping) {
    switch (cells.type) {
        // A bool is one byte holding 0 or 1.
        case CellType::boolean:
        case CellType::uint8: return fill_bits<std::uint8_t>(cells, words, bits, threads, stopping);
        case CellType::int8: return fill_bits<std::int8_t>(cells, words, bits, threads, stopping);
        case CellType::int16: return fill_bits<std::int16_t>(cells, words, bits, threads, stopping);
        case CellType::uint16: return fill_bits<std::uint16_t>(cells, words, bits, threads, stopping);
        case CellType::int32: return fill_bits<std::int32_t>(cells, words, bits, threads, stopping);
        case CellType::uint32: return fill_bits<std::uint32_t>(cells, words, bits, threads, stopping);
        case CellType::int64: return fill_bits<std::int64_t>(cells, words, bits, threads, stopping);
        case CellType::uint64: return fill_bits<std::uint64_t>(cells, words, bits, threads, stopping);
        case CellType::float32: return fill_bits<float>(cells, words, bits, threads, stopping);
        case CellType::float64: return fill_bits<double>(cells, words, bits, threads, stopping);
    }
}

// A row is pure when each of its cells is present or absent; only impure
// rows keep their absent bits.
void keep_impure_rows(BitRows& bits, ProfileMatrix& matrix) {
    const std::int64_t words = matrix.words_per_row;
    const std::uint64_t last_mask = tail_mask(matrix.feature_count);
    std::int64_t impure = 0;
    for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
        bool pure = true;
        // Stops at the first word with a gap. The last word is held against the tail mask because
        // the bits past the last column are never set.
        for (std::int64_t w = 0; w < words && pure; ++w) {
            const std::uint64_t full = w == words - 1 ? last_mask : ~std::uint64_t{0};
            pure = (bits.present[r * words + w] | bits.absent[r * words + w]) == full;
        }
        matrix.row_is_pure[r] = pure ? 1 : 0;
        if (pure) continue;
        // With rows 1 and 3 impure out of four, the slots are -1, 0, -1, 1, and row 3's words move
        // down to slot 1. The target lies at least one whole row lower, so the copy never overlaps
        // its source.
        matrix.absent_slot[r] = impure;
        // Slots fill in row order, so a row's absent bits move down or stay.
        if (impure < r)
            std::copy_n(bits.absent.begin() + r * words, words, bits.absent.begin() + impure * words);
        ++impure;
    }
    bits.absent.resize(static_cast<std::size_t>(impure * words));
    bits.absent.shrink_to_fit();
    matrix.absent_bits = std::move(bits.absent);
    matrix.present_bits = std::move(bits.present);
}

// Clears the lowest set bit at each step, so the work grows with the ones, not the cells. Bit 5 of
// word 1 is column 69. It reads present_bits through the matrix, so keep_impure_rows must have
// moved them there first.
void count_ones(ProfileMatrix& matrix) {
    for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
        const std::uint64_t* present = matrix.present_row(r);
        for (std::int64_t w = 0; w < matrix.words_per_row; ++w)
            for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1)
                ++matrix.feature_ones[w * 64 + std::countr_zero(bits)];
    }
    matrix.total_ones = 0;
    for (const std::int64_t ones : matrix.feature_ones) matrix.total_ones += ones;
}

}  // namespace

// Any earlier content of matrix is discarded, and after a failure it is left empty, not half
// filled. The caller has to supply one label per row, as the counts are not compared here.
Status build_profile_matrix(const CellArray& cells, const std::vector<std::string>& labels,
                            ProfileMatrix& matrix, int threads, const StopCheck& stop) {
    matrix = ProfileMatrix{};
    try {
        matrix.vector_count = cells.rows;
        matrix.feature_count = cells.columns;
        matrix.words_per_row = words_for_features(cells.columns);
        const std::size_t words = static_cast<std::size_t>(cells.rows * matrix.words_per_row);
        BitRows bits;
        bits.present.assign(words, 0);
        bits.absent.assign(words, 0);
        // -1 marks a row without stored absent bits; only impure rows get a slot later.
        matrix.absent_slot.assign(static_cast<std::size_t>(cells.rows), -1);
        matrix.row_is_pure.assign(static_cast<std::size_t>(cells.rows), 1);
        matrix.feature_ones.assign(static_cast<std::size_t>(cells.columns), 0);
        matrix.label_offsets.reserve(labels.size() + 1);
        // Label r spans offsets r to r + 1 of the joined text: "ab" and "c" give "abc" with
        // offsets 0, 2, 3.
        matrix.label_offsets.push_back(0);
        for (const std::string& label : labels) {
            matrix.label_text += label;
            matrix.label_offsets.push_back(matrix.label_text.size());
        }
        Stopping stopping(stop);
        if (words > 0) fill_bits_of_type(cells, matrix.words_per_row, bits, std::max(1, threads), stopping);
        // Must come before the purity pass: rows skipped by a stop still hold zero bits and would
        // pass for rows full of other cells.
        if (Status stopped = stopping.failure()) {
            matrix = ProfileMatrix{};
            return stopped;
        }
        keep_impure_rows(bits, matrix);
        count_ones(matrix);
    } catch (const std::bad_alloc&) {
        matrix = ProfileMatrix{};
        return out_of_memory_failure(cells.rows, cells.columns);
    }
    return std::nullopt;
}

}  // namespace orvandel
