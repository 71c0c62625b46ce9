#include "matrix/presence_rows.h"

#include <algorithm>
#include <bit>

#include "matrix/parallel_pieces.h"

namespace orvandel {

void PresenceRows::add_row(std::string_view label) {
    label_text_.append(label);
    label_ends_.push_back(label_text_.size());
    bits_.resize(bits_.size() + static_cast<std::size_t>(words_per_row_), 0);
}

void PresenceRows::add_row(std::string_view label, const std::uint64_t* words) {
    label_text_.append(label);
    label_ends_.push_back(label_text_.size());
    bits_.insert(bits_.end(), words, words + words_per_row_);
}

void PresenceRows::append(const PresenceRows& later) {
    const std::uint64_t base = label_text_.size();
    label_text_.append(later.label_text_);
    for (const std::uint64_t end : later.label_ends_) label_ends_.push_back(base + end);
    bits_.insert(bits_.end(), later.bits_.begin(), later.bits_.end());
}

void PresenceRows::finish(ProfileMatrix& matrix, int threads) {
    matrix = ProfileMatrix{};
    const std::int64_t rows = row_count();
    matrix.vector_count = rows;
    matrix.feature_count = feature_count_;
    matrix.words_per_row = words_per_row_;
    matrix.present_bits = std::move(bits_);
    matrix.absent_slot.assign(static_cast<std::size_t>(rows), -1);
    matrix.row_is_pure.assign(static_cast<std::size_t>(rows), 1);
    matrix.label_text = std::move(label_text_);
    matrix.label_offsets.reserve(static_cast<std::size_t>(rows) + 1);
    matrix.label_offsets.push_back(0);
    matrix.label_offsets.insert(matrix.label_offsets.end(), label_ends_.begin(), label_ends_.end());
    matrix.feature_ones.assign(static_cast<std::size_t>(feature_count_), 0);
    const std::int64_t words = words_per_row_;
    const int ranges = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), std::max<std::int64_t>(words, 1)));
    run_pieces(ranges, threads, [&](int k) {
        const std::int64_t first = words * k / ranges, last = words * (k + 1) / ranges;
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint64_t* row = matrix.present_row(r);
            for (std::int64_t w = first; w < last; ++w)
                for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1)
                    ++matrix.feature_ones[static_cast<std::size_t>(w * 64 + std::countr_zero(bits))];
        }
    });
    for (const std::int64_t ones : matrix.feature_ones) matrix.total_ones += ones;
    *this = PresenceRows(feature_count_);
}

}  // namespace orvandel
