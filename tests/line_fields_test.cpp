/*
 * Checks the functions that split a text into lines and count each line's fields: the one chosen
 * for this CPU against the scalar one, then the scalar one against results worked out by hand.
 * Both tests go through all_lines, which calls a finder batch by batch until the text is used up.
 * The scalar finder is the reference of the first test, so a failure in the second puts the first
 * in doubt as well.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matrix/line_fields.h"

using namespace orvandel;

namespace {
std::vector<LineFields> all_lines(LineFieldFinder find, const std::string& text, std::size_t start,
                                  std::size_t size, std::size_t capacity) {
    std::vector<LineFields> out;
    std::vector<LineFields> batch(capacity);
    std::size_t at = start;
    while (at < start + size) {
        const std::size_t count = find(text.data() + at, start + size - at, batch.data(), capacity);
        EXPECT_GT(count, 0u);
        // Without a line found, at would stay in place and the loop would not end.
        if (count == 0) break;
        for (std::size_t k = 0; k < count; ++k) out.push_back({at - start + batch[k].end, batch[k].fields});
        // The ends count from where the call began, so the next call starts behind the last one. A
        // last line without its newline puts at past the end, which also stops the loop: "a\tb"
        // ends at 3, and 4 is beyond its size.
        at += batch[count - 1].end + 1;
    }
    return out;
}
}  // namespace

// The chosen finder against the scalar oracle on random text of tabs,
// newlines, carriage returns and cells, from every start, for every
// length, a few batch sizes.
TEST(LineFields, TheChosenFinderFindsAsTheScalarOne) {
    if (!line_field_finder_is_vector()) GTEST_SKIP() << "this CPU has no vector finder";
    const LineFieldFinder chosen = line_field_finder();
    std::mt19937_64 random(13);
    // Repeating the tab makes it three draws in eight, so runs of tabs are common. The subtraction
    // below leaves out the literal's closing NUL.
    const char alphabet[] = "\t\t\t\n\r01x";
    for (int round = 0; round < 30; ++round) {
        std::string text(300, ' ');
        for (char& byte : text) byte = alphabet[random() % (sizeof alphabet - 1)];
        for (std::size_t start = 0; start < 70; ++start) {
            for (std::size_t size = 0; start + size <= text.size(); size += 1 + random() % 5) {
                // A capacity of 1 makes the finder start afresh for every line, while 256 lets it
                // pass over many lines in one call.
                for (const std::size_t capacity : {1u, 3u, 256u}) {
                    const std::vector<LineFields> a = all_lines(find_line_fields_scalar, text, start, size, capacity);
                    const std::vector<LineFields> b = all_lines(chosen, text, start, size, capacity);
                    ASSERT_EQ(a.size(), b.size()) << start << " " << size;
                    for (std::size_t k = 0; k < a.size(); ++k) {
                        ASSERT_EQ(a[k].end, b[k].end) << start << " " << size << " line " << k;
                        ASSERT_EQ(a[k].fields, b[k].fields) << start << " " << size << " line " << k;
                    }
                }
            }
        }
    }
}

TEST(LineFields, TheScalarFinderSplitsAsTheReaderDoes) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::size_t, std::int64_t>> lines;  // end, fields
    };
    // Empty fields do not count: in the third case the second line is two tabs, c and a tab, which
    // gives 1 field. Its end, 8, is the offset of its newline in the whole text.
    const Case cases[] = {
        {"", {}},
        {"\n", {{0, 0}}},
        {"a\tb\n\t\tc\t\n", {{3, 2}, {8, 1}}},
        {"a\tb", {{3, 2}}},          // a last line without its newline
        {"a\t\r\n\n", {{3, 2}, {4, 0}}},  // a lone CR is a field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const std::vector<LineFields> found = all_lines(find_line_fields_scalar, text, 0, text.size(), 8);
        ASSERT_EQ(found.size(), c.lines.size());
        for (std::size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found[k].end, c.lines[k].first);
            EXPECT_EQ(found[k].fields, c.lines[k].second);
        }
    }
}
