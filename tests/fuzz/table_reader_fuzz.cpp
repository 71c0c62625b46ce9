// The reader on arbitrary bytes: it either refuses the table with a message
// or fills a matrix whose packed layout keeps every invariant.
#include <bit>

#include "fuzz_support.h"

using namespace orvandel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ProfileMatrix m;
    if (!fuzzing::read_table(data, size, m, std::int64_t{1} << 24)) return 0;
    // The loops below walk words_per_row words in each row, so the width is settled before any are
    // read.
    fuzzing::require(m.words_per_row == words_for_features(m.feature_count), "row width");
    fuzzing::require(static_cast<std::int64_t>(m.label_offsets.size()) == m.vector_count + 1, "one label per row");
    std::vector<std::int64_t> column_ones(static_cast<std::size_t>(m.feature_count), 0);
    std::int64_t total = 0;
    for (std::int64_t r = 0; r < m.vector_count; ++r) {
        const bool pure = m.row_is_pure[r] != 0;
        // A negative slot means that the row has no absent bits of its own.
        fuzzing::require(pure == (m.absent_slot[r] < 0), "absent slot of a pure row");
        bool all_zero_or_one = true;
        for (std::int64_t w = 0; w < m.words_per_row; ++w) {
            const std::uint64_t present = m.present_row(r)[w];
            // Only the last word may be partly used: with 70 features the second word holds
            // features 64 to 69 in its low 6 bits.
            const std::uint64_t valid = w + 1 == m.words_per_row ? tail_mask(m.feature_count) : ~0ull;
            // A pure row's absent cells are the complement of its present ones within the valid
            // bits.
            const std::uint64_t absent = pure ? ~present & valid : m.absent_row(r)[w];
            fuzzing::require((present & absent) == 0, "a cell both present and absent");
            // This must come before the column counting, where a padding bit would index past the
            // end of column_ones.
            fuzzing::require(((present | absent) & ~valid) == 0, "padding bits set");
            // True by construction for a pure row; any other row must have at least one cell that
            // is neither present nor absent.
            all_zero_or_one = all_zero_or_one && (present | absent) == valid;
            total += std::popcount(present);
            // Each step clears the lowest set bit; bit 3 of word 1 counts for column 67.
            for (std::uint64_t bits = present; bits; bits &= bits - 1)
                ++column_ones[w * 64 + std::countr_zero(bits)];
        }
        fuzzing::require(pure == all_zero_or_one, "purity flag");
        fuzzing::require(!m.label(r).empty(), "empty label");
        fuzzing::require(m.label(r).find('\t') == std::string_view::npos, "tab in a label");
    }
    fuzzing::require(total == m.total_ones, "total_ones");
    fuzzing::require(column_ones == m.feature_ones, "feature_ones");
    return 0;
}
