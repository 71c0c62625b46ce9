// Rows whose every cell is either present or absent, gathered one at a
// time (by readers that learn the number of genes only as they go) and
// then handed over as a ProfileMatrix whose rows are all pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "matrix/profile_matrix.h"

namespace orvandel {

class PresenceRows {
public:
    explicit PresenceRows(std::int64_t feature_count)
        : feature_count_(feature_count), words_per_row_(words_for_features(feature_count)) {}

    // Adds a row of absent cells under `label`; its cells are set with
    // set_present until the next add_row.
    void add_row(std::string_view label);
    // The same with its cells already packed: words_for_features words,
    // the layout of ProfileMatrix::present_bits.
    void add_row(std::string_view label, const std::uint64_t* words);
    void set_present(std::int64_t feature) {
        bits_[bits_.size() - static_cast<std::size_t>(words_per_row_) + static_cast<std::size_t>(feature / 64)] |=
            std::uint64_t{1} << (feature % 64);
    }
    std::int64_t row_count() const { return static_cast<std::int64_t>(label_ends_.size()); }
    // Takes room for `rows` rows in all, with `label_bytes` bytes of labels,
    // so that a reader that can foresee them does not move the rows as they
    // grow (the bits on huge pages, when the rows are still empty).
    void reserve(std::int64_t rows, std::size_t label_bytes);

    // Appends the rows of `later` after these ones (pieces of a table read
    // apart, joined in file order).
    void append(const PresenceRows& later);
    // The same for many pieces at once, with room taken once for all of
    // them, copied by up to `threads` threads; each piece is emptied as
    // soon as it is copied.
    void append_all(std::vector<PresenceRows>& later, int threads = 1);

    // Counts the ones of each feature in the rows so far, for a piece whose
    // rows are still in the cache: append_all and finish then add these up
    // instead of counting the joined rows again, when every piece has them.
    // Rows added after it are seen; a set_present after it is not.
    void count_feature_ones();

    // Moves the rows into `matrix`, with its counts of ones (counted by up
    // to `threads` threads, each over its own columns).
    void finish(ProfileMatrix& matrix, int threads = 1);

private:
    std::int64_t feature_count_;
    std::int64_t words_per_row_;
    std::vector<std::uint64_t> bits_;  // words_per_row_ per row, the layout of ProfileMatrix::present_bits
    std::string label_text_;
    std::vector<std::uint64_t> label_ends_;
    // Per feature, the ones of the rows when counted (count_feature_ones);
    // empty when not, or when they have changed since.
    std::vector<std::int64_t> feature_ones_;
    std::int64_t rows_counted_ = -1;  // row_count() when counted
};

}  // namespace orvandel
