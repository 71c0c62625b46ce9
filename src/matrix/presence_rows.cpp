#include "matrix/presence_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "matrix/huge_pages.h"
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

// Byte counters for the bits of words [first, last): lane k of a word
// holds, in its byte i, the counter of bit 8i + k, bumped by a shift and a
// mask for all eight bytes at once. Each count in them stands for
// `weight` ones; emptied into `ones` before a byte can pass 255.
class ByteCounters {
public:
    ByteCounters(std::int64_t first, std::int64_t last, std::int64_t weight)
        : first_(first), weight_(weight), lanes_(static_cast<std::size_t>((last - first) * kLanesPerWord), 0) {}

    // Adds `bits` as word `first + w`; after 255 adds, empty() must come.
    void add(std::int64_t w, std::uint64_t bits) {
        std::uint64_t* lane = lanes_.data() + w * kLanesPerWord;
        for (int k = 0; k < kLanesPerWord; ++k) lane[k] += (bits >> k) & kLowBits;
    }

    void empty(std::int64_t feature_count, std::int64_t* ones) {
        for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
            const std::int64_t word = first_ + static_cast<std::int64_t>(lane) / kLanesPerWord;
            const std::int64_t k = static_cast<std::int64_t>(lane) % kLanesPerWord;
            for (std::int64_t i = 0; i < 8; ++i) {
                const std::int64_t feature = word * 64 + 8 * i + k;
                if (feature < feature_count)
                    ones[static_cast<std::size_t>(feature)] += weight_ * static_cast<std::int64_t>((lanes_[lane] >> (8 * i)) & 0xFF);
            }
            lanes_[lane] = 0;
        }
    }

    static constexpr int kMostAdds = 255;

private:
    static constexpr std::int64_t kLanesPerWord = 8;
    static constexpr std::uint64_t kLowBits = 0x0101010101010101u;
    std::int64_t first_, weight_;
    std::vector<std::uint64_t> lanes_;
};

// A carry-save adder: adds a, b and c bit by bit, the sums' low bits in
// `low` and their high bits in the result.
inline std::uint64_t carry_save(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& low) {
    const std::uint64_t ab = a ^ b;
    low = ab ^ c;
    return (a & b) | (ab & c);
}

// Adds the ones of words [first, last) of each of `rows` rows of
// `words_per_row` words at `row_words` to `ones` (one count per feature).
// Eight rows at a time go through carry-save adders into one, two and
// four counts per bit (bit-sliced), and what overflows them, one word of
// eights per eight rows, into byte counters; the rows left over go into
// byte counters of their own.
void count_column_ones(const std::uint64_t* row_words, std::int64_t rows, std::int64_t words_per_row,
                       std::int64_t feature_count, std::int64_t first, std::int64_t last, std::int64_t* ones) {
    const auto words = static_cast<std::size_t>(last - first);
    std::vector<std::uint64_t> ones_1(words, 0), twos(words, 0), fours(words, 0);
    ByteCounters eights(first, last, 8), singles(first, last, 1);
    const std::int64_t groups = rows / 8;
    int adds = 0;
    for (std::int64_t g = 0; g < groups; ++g) {
        const std::uint64_t* row = row_words + g * 8 * words_per_row;
        for (std::int64_t w = first; w < last; ++w) {
            const std::size_t at = static_cast<std::size_t>(w - first);
            const auto cell = [&](int r) { return row[r * words_per_row + w]; };
            std::uint64_t one = ones_1[at], two = twos[at];
            const std::uint64_t two_a = carry_save(one, cell(0), cell(1), one);
            const std::uint64_t two_b = carry_save(one, cell(2), cell(3), one);
            const std::uint64_t four_a = carry_save(two, two_a, two_b, two);
            const std::uint64_t two_c = carry_save(one, cell(4), cell(5), one);
            const std::uint64_t two_d = carry_save(one, cell(6), cell(7), one);
            const std::uint64_t four_b = carry_save(two, two_c, two_d, two);
            std::uint64_t four = fours[at];
            const std::uint64_t eight = carry_save(four, four_a, four_b, four);
            ones_1[at] = one;
            twos[at] = two;
            fours[at] = four;
            eights.add(w - first, eight);
        }
        if (++adds == ByteCounters::kMostAdds) {
            eights.empty(feature_count, ones);
            adds = 0;
        }
    }
    eights.empty(feature_count, ones);
    for (std::int64_t r = groups * 8; r < rows; ++r)
        for (std::int64_t w = first; w < last; ++w) singles.add(w - first, row_words[r * words_per_row + w]);
    singles.empty(feature_count, ones);
    for (std::int64_t w = first; w < last; ++w) {
        const std::size_t at = static_cast<std::size_t>(w - first);
        for (std::int64_t bit = 0; bit < 64; ++bit) {
            const std::int64_t feature = w * 64 + bit;
            if (feature >= feature_count) break;
            ones[static_cast<std::size_t>(feature)] += static_cast<std::int64_t>((ones_1[at] >> bit) & 1) +
                                                        2 * static_cast<std::int64_t>((twos[at] >> bit) & 1) +
                                                        4 * static_cast<std::int64_t>((fours[at] >> bit) & 1);
        }
    }
}

}  // namespace

void PresenceRows::count_feature_ones() {
    feature_ones_.assign(static_cast<std::size_t>(feature_count_), 0);
    count_column_ones(bits_.data(), row_count(), words_per_row_, feature_count_, 0, words_per_row_, feature_ones_.data());
    rows_counted_ = row_count();
}

void PresenceRows::reserve(std::int64_t rows, std::size_t label_bytes) {
    const auto row_room = static_cast<std::size_t>(std::max<std::int64_t>(rows, 0));
    reserve_on_huge_pages(bits_, row_room * static_cast<std::size_t>(words_per_row_));
    label_ends_.reserve(row_room);
    label_text_.reserve(label_bytes);
}

void PresenceRows::append_all(std::vector<PresenceRows>& later, int threads) {
    if (row_count() == 0 && later.size() == 1) {
        // One piece: taken as it is, not copied.
        *this = std::move(later.front());
        later.front() = PresenceRows(feature_count_);
        return;
    }
    std::size_t label_bytes = label_text_.size(), rows = label_ends_.size(), words = bits_.size();
    std::vector<std::size_t> word_starts;  // where each piece's words go
    // The counts of ones carry over when every part has them.
    bool counted = rows_counted_ == row_count() || row_count() == 0;
    if (counted) feature_ones_.resize(static_cast<std::size_t>(feature_count_), 0);
    for (const PresenceRows& piece : later) {
        if (piece.rows_counted_ != piece.row_count() && piece.row_count() != 0) counted = false;
        if (counted && piece.row_count() != 0)
            for (std::size_t f = 0; f < feature_ones_.size(); ++f) feature_ones_[f] += piece.feature_ones_[f];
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
    if (bits_.empty()) reserve_on_huge_pages(bits_, words);
    bits_.resize(words);
    run_pieces(static_cast<int>(later.size()), threads, [&](int k) {
        PresenceRows& piece = later[static_cast<std::size_t>(k)];
        if (!piece.bits_.empty())
            std::memcpy(bits_.data() + word_starts[static_cast<std::size_t>(k)], piece.bits_.data(),
                        piece.bits_.size() * sizeof(std::uint64_t));
        piece = PresenceRows(feature_count_);
    });
    rows_counted_ = counted ? row_count() : -1;
    if (!counted) feature_ones_.clear();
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
    if (rows_counted_ == rows && rows > 0) {
        matrix.feature_ones = std::move(feature_ones_);
    } else {
        matrix.feature_ones.assign(static_cast<std::size_t>(feature_count_), 0);
        const std::int64_t words = words_per_row_;
        const int ranges = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), std::max<std::int64_t>(words, 1)));
        run_pieces(ranges, threads, [&](int k) {
            const std::int64_t first = words * k / ranges, last = words * (k + 1) / ranges;
            count_column_ones(matrix.present_bits.data(), rows, words, feature_count_, first, last,
                              matrix.feature_ones.data());
        });
    }
    for (const std::int64_t ones : matrix.feature_ones) matrix.total_ones += ones;
    *this = PresenceRows(feature_count_);
}

}  // namespace orvandel
