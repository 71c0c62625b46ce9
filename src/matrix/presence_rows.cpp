#include "matrix/presence_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

namespace {

// Byte b spread over eight bytes, bit k of b in byte k.
constexpr std::array<std::uint64_t, 256> kSpreadBits = [] {
    std::array<std::uint64_t, 256> spread{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k) spread[b] |= static_cast<std::uint64_t>((b >> k) & 1) << (8 * k);
    return spread;
}();

// Adds the ones of words [first, last) of every row to feature_ones:
// each bit has a byte counter, eight to a 64-bit lane, bumped eight at a
// time, and emptied before it can reach 256.
void count_column_ones(ProfileMatrix& matrix, std::int64_t first, std::int64_t last) {
    const std::int64_t lanes_per_word = 8;
    std::vector<std::uint64_t> lanes(static_cast<std::size_t>((last - first) * lanes_per_word), 0);
    const auto empty_lanes = [&] {
        for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
            for (std::int64_t k = 0; k < 8; ++k) {
                const std::int64_t feature = first * 64 + static_cast<std::int64_t>(lane) * 8 + k;
                if (feature < matrix.feature_count)
                    matrix.feature_ones[static_cast<std::size_t>(feature)] += static_cast<std::int64_t>((lanes[lane] >> (8 * k)) & 0xFF);
            }
            lanes[lane] = 0;
        }
    };
    constexpr std::int64_t kRowsPerEmptying = 255;
    for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
        const std::uint64_t* row = matrix.present_row(r);
        std::uint64_t* lane = lanes.data();
        for (std::int64_t w = first; w < last; ++w, lane += lanes_per_word) {
            const std::uint64_t bits = row[w];
            if (bits == 0) continue;
            for (int k = 0; k < 8; ++k) lane[k] += kSpreadBits[(bits >> (8 * k)) & 0xFF];
        }
        if ((r + 1) % kRowsPerEmptying == 0) empty_lanes();
    }
    empty_lanes();
}

}  // namespace

void PresenceRows::append_all(std::vector<PresenceRows>& later, int threads) {
    std::size_t label_bytes = label_text_.size(), rows = label_ends_.size(), words = bits_.size();
    std::vector<std::size_t> word_starts;  // where each piece's words go
    for (const PresenceRows& piece : later) {
        label_bytes += piece.label_text_.size();
        rows += piece.label_ends_.size();
        word_starts.push_back(words);
        words += piece.bits_.size();
    }
    label_text_.reserve(label_bytes);
    label_ends_.reserve(rows);
    for (const PresenceRows& piece : later) {
        const std::uint64_t base = label_text_.size();
        label_text_.append(piece.label_text_);
        for (const std::uint64_t end : piece.label_ends_) label_ends_.push_back(base + end);
    }
    // The bits, the bulk, copied by the threads a piece at a time.
    bits_.resize(words);
    run_pieces(static_cast<int>(later.size()), threads, [&](int k) {
        PresenceRows& piece = later[static_cast<std::size_t>(k)];
        if (!piece.bits_.empty())
            std::memcpy(bits_.data() + word_starts[static_cast<std::size_t>(k)], piece.bits_.data(),
                        piece.bits_.size() * sizeof(std::uint64_t));
        piece = PresenceRows(feature_count_);
    });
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
        count_column_ones(matrix, first, last);
    });
    for (const std::int64_t ones : matrix.feature_ones) matrix.total_ones += ones;
    *this = PresenceRows(feature_count_);
}

}  // namespace orvandel
