/*
 * Runs two readers of '0' and '1' cells, each followed by a tab, that set one bit per cell in a
 * present or an absent array and return the number of cells read. The first test gives the reader
 * chosen for the CPU and the scalar one the same random input and wants equal counts and words.
 * The second holds the scalar reader, the oracle of the first, to counts worked out by hand.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matrix/plain_cells.h"

using namespace orvandel;

// The chosen reader against the scalar oracle on random rows of mostly
// plain cells with rare other bytes, from every start, for every length
// and count of cells left, into words at every bit offset.
TEST(PlainCells, TheChosenReaderReadsAsTheScalarOne) {
    if (!plain_cell_reader_is_vector()) GTEST_SKIP() << "this CPU has no vector reader";
    const PlainCellReader chosen = plain_cell_reader();
    std::mt19937_64 random(5);
    const char odd_bytes[] = "\t2x\r .";
    for (int round = 0; round < 40; ++round) {
        std::string row;
        for (int cell = 0; cell < 160; ++cell) {
            row += static_cast<char>('0' + random() % 2);
            row += '\t';
        }
        const int glitches = static_cast<int>(random() % 3);
        // The modulus leaves out the literal's closing NUL. A tab drawn here changes nothing where
        // it lands on a tab, but spoils a cell.
        for (int k = 0; k < glitches; ++k) row[random() % row.size()] = odd_bytes[random() % (sizeof odd_bytes - 1)];
        for (std::size_t start = 0; start < 70; ++start) {
            for (std::int64_t bytes = 0; bytes <= static_cast<std::int64_t>(row.size() - start); bytes += 1 + random() % 9) {
                const std::int64_t cells_left = static_cast<std::int64_t>(random() % 200);
                const std::int64_t first_bit = static_cast<std::int64_t>(random() % 64);
                // A row has 160 cells, so even from bit 63 they end before bit 223 of these 384.
                // The spare words are compared too, so a write past the cells shows.
                std::vector<std::uint64_t> present_a(6, 0), absent_a(6, 0), present_b(6, 0), absent_b(6, 0);
                const std::int64_t a = read_plain_cells_scalar(row.data() + start, bytes, cells_left,
                                                               present_a.data(), absent_a.data(), first_bit);
                const std::int64_t b = chosen(row.data() + start, bytes, cells_left, present_b.data(),
                                              absent_b.data(), first_bit);
                ASSERT_EQ(a, b) << "start " << start << " bytes " << bytes << " cells " << cells_left;
                ASSERT_EQ(present_a, present_b);
                ASSERT_EQ(absent_a, absent_b);
            }
        }
    }
}

TEST(PlainCells, TheScalarReaderStopsAtTheFirstGroupWithAnOtherCell) {
    std::string row;
    for (int cell = 0; cell < 96; ++cell) row += cell % 3 == 0 ? "1\t" : "0\t";
    struct Case {
        const char* name;
        std::size_t changed_byte;  // npos: none
        char byte;
        std::int64_t cells_left;
        std::int64_t expected;
    };
    // Cells are taken in whole groups of 32: 95 cells left allow two groups, so 64, and a '2' at
    // byte 80 is cell 40, in the second group, so only the first 32 are read.
    const Case cases[] = {
        {"all plain", std::string::npos, 0, 96, 96},
        {"cells left cut a group", std::string::npos, 0, 95, 64},
        {"a 2 in the second group", 2 * 40, '2', 96, 32},
        {"two tabs in the first group", 2 * 5 + 1 - 1, '\t', 96, 0},
        {"a CR as the last cell's tab", 2 * 95 + 1, '\r', 96, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = row;
        if (c.changed_byte != std::string::npos) text[c.changed_byte] = c.byte;
        std::vector<std::uint64_t> present(3, 0), absent(3, 0);
        const std::int64_t read = read_plain_cells_scalar(text.data(), static_cast<std::int64_t>(text.size()),
                                                          c.cells_left, present.data(), absent.data(), 0);
        ASSERT_EQ(read, c.expected);
        for (std::int64_t cell = 0; cell < read; ++cell) {
            const bool one = cell % 3 == 0;
            EXPECT_EQ((present[cell / 64] >> (cell % 64)) & 1, one ? 1u : 0u) << cell;
            EXPECT_EQ((absent[cell / 64] >> (cell % 64)) & 1, one ? 0u : 1u) << cell;
        }
    }
}
