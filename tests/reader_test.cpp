/*
 * Writes small and large tab-separated tables to scratch directories, reads them into a
 * ProfileMatrix and checks cells, labels, counts and the exact error messages. Three ways of
 * reading are held against each other: measuring and then filling in two passes, one pass that
 * fills as it checks, and windows of the file read on threads. They must agree on the matrix or on
 * the message, whatever the thread count or window size. A stream is opened again before each
 * further read of the same file. Other tests cover the splitting of lines into fields and files
 * that change between the two reads.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "matrix/table_fields.h"
#include "matrix/table_loader.h"
#include "matrix/table_reader.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Spells a row as one character per cell, in the notation of ReadCase::rows: anything neither
// present nor absent becomes '?'.
std::string states_of(const ProfileMatrix& m, std::int64_t row) {
    std::string text;
    for (std::int64_t c = 0; c < m.feature_count; ++c) {
        const CellState state = m.cell(row, c);
        text += state == CellState::present ? '1' : state == CellState::absent ? '0' : '?';
    }
    return text;
}

// Tabs and carriage returns spelled out, for failure messages.
std::string visible(const std::string& line) {
    std::string text;
    for (const char byte : line) text += byte == '\t' ? "\\t" : byte == '\r' ? "\\r" : std::string(1, byte);
    return text;
}

// The features all share the name "f", so tables built on this header also show that repeated
// names are accepted.
std::string wide_header(int features) {
    std::string header = "c";
    for (int k = 0; k < features; ++k) header += "\tf";
    return header;
}

// A row of '0' and '1' characters, cell k from `bit(k)`.
std::string pattern(int features, bool (*bit)(int)) {
    std::string cells;
    for (int k = 0; k < features; ++k) cells += bit(k) ? '1' : '0';
    return cells;
}
bool every_third(int k) { return k % 3 == 0; }
bool not_fifth(int k) { return k % 5 != 4; }

// Each cell gets its tab in front, so the result can follow a label or an earlier cell directly:
// "10" becomes a tab, '1', a tab, '0'. An empty string adds nothing.
std::string tabbed(const std::string& cells) {
    std::string line;
    for (const char cell : cells) {
        line += '\t';
        line += cell;
    }
    return line;
}

// For a table of a single row the ones per feature are the row itself: "101" gives 1, 0, 1.
std::vector<std::int64_t> ones_of(const std::string& cells) {
    std::vector<std::int64_t> ones;
    for (const char cell : cells) ones.push_back(cell == '1');
    return ones;
}

// The same matrix, field by field.
void expect_same(const ProfileMatrix& many, const ProfileMatrix& one) {
    // The sizes are asserted first because the loop below indexes both matrices by those of `one`.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(many.vector_count, one.vector_count);
    ASSERT_EQ(many.feature_count, one.feature_count);
    ASSERT_EQ(many.words_per_row, one.words_per_row);
    EXPECT_EQ(many.present_bits, one.present_bits);
    EXPECT_EQ(many.row_is_pure, one.row_is_pure);
    EXPECT_EQ(many.absent_slot, one.absent_slot);
    EXPECT_EQ(many.label_text, one.label_text);
    EXPECT_EQ(many.label_offsets, one.label_offsets);
    EXPECT_EQ(many.feature_ones, one.feature_ones);
    EXPECT_EQ(many.total_ones, one.total_ones);
    for (std::int64_t r = 0; r < one.vector_count; ++r) {
        // Absent words are compared only for rows with a cell that is neither one nor zero. The
        // purity flags and slots were already compared above.
        if (one.row_is_pure[r]) continue;
        ASSERT_TRUE(std::equal(one.absent_row(r), one.absent_row(r) + one.words_per_row, many.absent_row(r)));
    }
}

// One table and all that the reader must make of it. `labels` and `rows` have an entry per data
// line, `feature_ones` one per feature; a table without features has empty strings as rows.
struct ReadCase {
    const char* name;
    std::string content;
    std::int64_t vectors;
    std::int64_t features;
    std::vector<std::string> labels;
    std::vector<std::string> rows;  // '1' exactly one, '0' exactly zero, '?' neither
    std::vector<std::int64_t> feature_ones;
};

TEST(TableReader, ReadsTheFormatsVariants) {
    // A run of tabs separates like a single tab, and tabs at either end of a line make no field.
    // Values are judged as numbers, not by spelling: "1e0" and "0x1" are ones, while text such as
    // "NA" or "0junk" counts as zero. What is a number but neither one nor zero, nan and -inf
    // included, is '?'.
    const std::vector<ReadCase> cases = {
        {"one data line", "corner\ta\tb\ng1\t1\t0\n", 1, 2, {"g1"}, {"10"}, {1, 0}},
        {"runs of tabs", "c\ta\tb\ng1\t\t1\t\t\t0\n", 1, 2, {"g1"}, {"10"}, {1, 0}},
        {"leading and trailing tabs", "\t\tc\ta\tb\t\n\tg1\t0\t1\t\n", 1, 2, {"g1"}, {"01"}, {0, 1}},
        {"no final newline", "c\ta\tb\ng1\t0\t1", 1, 2, {"g1"}, {"01"}, {0, 1}},
        {"crlf keeps 1 as 1", "c\ta\tb\r\ng1\t0\t1\r\ng2\t1\t0\r\n", 2, 2, {"g1", "g2"}, {"01", "10"}, {1, 1}},
        {"spellings of one", "c\ta\tb\tc\td\te\tf\ng\t1\t1.0\t+1\t1e0\t 1\t0x1\n", 1, 6, {"g"}, {"111111"},
         {1, 1, 1, 1, 1, 1}},
        {"spellings of zero and junk", "c\ta\tb\tc\td\te\ng\t0\t-0\t0.0\tNA\t0junk\n", 1, 5, {"g"},
         {"00000"}, {0, 0, 0, 0, 0}},
        {"values that are neither", "c\ta\tb\tc\td\ng\t1.5\t2\tnan\t-inf\n", 1, 4, {"g"}, {"????"},
         {0, 0, 0, 0}},
        {"label with spaces", "c\ta\ngroup 1 (copy)\t1\n", 1, 1, {"group 1 (copy)"}, {"1"}, {1}},
        {"header only", "corner\ta\tb\n", 0, 2, {}, {}, {0, 0}},
        {"single header field", "corner\ng1\ng2\n", 2, 0, {"g1", "g2"}, {"", ""}, {}},
        {"wide row crosses words", wide_header(70) + "\ng" + tabbed(pattern(70, every_third)) + "\n", 1, 70,
         {"g"}, {pattern(70, every_third)}, ones_of(pattern(70, every_third))},
        // One long spelling first shifts the four-cell groups off their
        // alignment, so a group straddles bits 63 and 64.
        {"shifted groups cross words", wide_header(70) + "\ng\t1.0" + tabbed(pattern(70, not_fifth).substr(1)) + "\n",
         1, 70, {"g"}, {pattern(70, not_fifth)}, ones_of(pattern(70, not_fifth))},
        // A CRLF row that ends with a tab has a lone CR as its last field;
        // it does not count against the header, on either side, and a cell
        // that only the header's lone CR column has is absent.
        {"crlf rows ending with a tab", "c\ta\tb\r\ng1\t1\t0\t\r\ng2\t0\t1\r\n", 2, 2, {"g1", "g2"},
         {"10", "01"}, {1, 1}},
        {"crlf header ending with a tab", "c\ta\tb\t\r\ng1\t1\t0\r\ng2\t0\t1\t\r\ng3\t1\t0.5\r\n", 3, 3,
         {"g1", "g2", "g3"}, {"100", "010", "1?0"}, {2, 1, 0}},
        {"plain cells then a lone CR", wide_header(8) + "\r\ng" + tabbed(pattern(8, every_third)) + "\t\r\n", 1, 8,
         {"g"}, {pattern(8, every_third)}, ones_of(pattern(8, every_third))},
        {"plain cells then odd ones", "c\ta\tb\tc\td\te\tf\ng\t1\t0\t1\t0.5\t1\t\t0\r\n", 1, 6, {"g"},
         {"101?10"}, {1, 0, 1, 0, 1, 0}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), c.content);
        const ProfileMatrix m = testing::load_table(dir.file("t.tsv"));
        EXPECT_EQ(m.vector_count, c.vectors);
        EXPECT_EQ(m.feature_count, c.features);
        // The grand total is checked against the sum of the expected counts, not of those the
        // matrix holds, so an error in both fields cannot hide itself.
        std::int64_t total = 0;
        for (std::int64_t r = 0; r < m.vector_count; ++r) {
            EXPECT_EQ(m.label(r), c.labels[r]);
            EXPECT_EQ(states_of(m, r), c.rows[r]);
            // A row is pure exactly when no cell is '?'. The row "1?0" is not, while "00000" is,
            // even though some of its zeros come from junk text.
            EXPECT_EQ(m.row_is_pure[r] != 0, c.rows[r].find('?') == std::string::npos);
        }
        EXPECT_EQ(m.feature_ones, c.feature_ones);
        for (const std::int64_t ones : c.feature_ones) total += ones;
        EXPECT_EQ(m.total_ones, total);
        // Padding bits stay clear.
        for (std::int64_t r = 0; r < m.vector_count && m.words_per_row > 0; ++r) {
            // With 70 features a row takes two words and the second uses 6 bits, so its other 58
            // must be zero. The loop's condition on words_per_row keeps the table without features
            // from indexing word -1.
            const std::uint64_t padding = ~tail_mask(m.feature_count);
            EXPECT_EQ(m.present_row(r)[m.words_per_row - 1] & padding, 0u);
            // Absent words are looked at only where the row is not pure, as in expect_same.
            if (!m.row_is_pure[r]) {
                EXPECT_EQ(m.absent_row(r)[m.words_per_row - 1] & padding, 0u);
            }
        }
    }
}

TEST(TableReader, ReadsLinesFarLongerThanItsReadChunk) {
    ScratchDir dir;
    // Each feature takes a tab and one digit, two bytes, hence 1.4 million bytes a line.
    const int features = 700000;  // lines of 1.4 MB
    std::string header = "c", row_a = "a", row_b = "b";
    for (int k = 0; k < features; ++k) {
        header += "\tf";
        row_a += k % 2 ? "\t1" : "\t0";
        row_b += "\t1";
    }
    const std::string label(300000, 'L');
    // substr(2) drops the "b" and the first tab of row_b; the long label and a new tab take their
    // place, so the second row still has all its 700000 ones.
    write_file(dir.file("t.tsv"), header + "\n" + row_a + "\n" + label + "\t" + row_b.substr(2) + "\n");
    const ProfileMatrix m = testing::load_table(dir.file("t.tsv"));
    ASSERT_EQ(m.vector_count, 2);
    EXPECT_EQ(m.feature_count, features);
    EXPECT_EQ(m.label(1), label);
    // The first row has its ones at odd k, which is half of the features, and the second row has a
    // one everywhere: 350000 + 700000. The last feature, k = 699999, is odd and so present in the
    // first row, and the one before it is absent.
    EXPECT_EQ(m.total_ones, features / 2 + features);
    EXPECT_EQ(m.cell(0, features - 1), CellState::present);
    EXPECT_EQ(m.cell(0, features - 2), CellState::absent);
}

// A table that must be refused and the whole message expected, newlines included. "T" in it is the
// name that the test hands to the reader, not the path.
struct BadCase {
    const char* name;
    std::string content;
    std::string message;
};

TEST(TableReader, RefusesTablesOfTheWrongShape) {
    // Counts in the messages are fields less one for the label or corner, and they include a lone
    // CR field even where the comparison discounts it. "Two lone CR fields" has g1, 1, 0, CR, CR,
    // so 4 is reported against 2; with one CR discounted it is still 3 against 2. The contents
    // with a NUL byte are built with an explicit length, since a string made from the bare literal
    // would end at the first NUL.
    const std::vector<BadCase> cases = {
        {"empty file", "", "\nTable format Error: T is empty\n"},
        {"empty header", "\ng1\t1\n", "\nTable format Error: the header line of T has no field\n"},
        {"tabs-only header", "\t\t\ng1\n", "\nTable format Error: the header line of T has no field\n"},
        {"short line", "c\ta\tb\ng1\t1\t0\ng2\t1\n",
         "\nTable format Error: line 3 of T has 1 value fields, the header has 2\n"},
        {"long line", "c\ta\tb\ng1\t1\t0\t1\n",
         "\nTable format Error: line 2 of T has 3 value fields, the header has 2\n"},
        {"empty line", "c\ta\ng1\t1\n\ng2\t0\n", "\nTable format Error: line 3 of T is empty\n"},
        {"blank line at the end", "c\ta\ng1\t1\n\n", "\nTable format Error: line 3 of T is empty\n"},
        {"empty cell between tabs shifts values", "c\ta\tb\ng1\t1\t\t\n",
         "\nTable format Error: line 2 of T has 1 value fields, the header has 2\n"},
        {"header without its corner", "\ta\tb\ng1\t1\t0\n",
         "\nTable format Error: line 2 of T has 2 value fields, the header has 1; the header seems "
         "to lack its corner cell\n"},
        {"CR-only line endings", "c\ta\rg1\t1\rg2\t0\r",
         "\nTable format Error: T is one line with carriage returns inside it; it seems to use CR-only "
         "line endings (convert them with: tr '\\r' '\\n')\n"},
        {"NUL byte", std::string("c\ta\ng1\t1\ng2\t0\0\n", 14),
         "\nTable format Error: line 3 of T holds a NUL byte; is it a text table?\n"},
        {"NUL byte in the header", std::string("c\0\ta\ng1\t1\n", 11),
         "\nTable format Error: line 1 of T holds a NUL byte; is it a text table?\n"},
        {"ragged line before a NUL byte", std::string("c\ta\ng1\t1\t1\ng2\0\n", 16),
         "\nTable format Error: line 2 of T has 2 value fields, the header has 1\n"},
        // A lone CR field is discounted once per side, never more.
        {"lone CR on both sides, one value too many", "c\ta\tb\t\r\ng1\t1\t0\t1\t\r\n",
         "\nTable format Error: line 2 of T has 4 value fields, the header has 3\n"},
        {"two lone CR fields", "c\ta\tb\r\ng1\t1\t0\t\r\t\r\n",
         "\nTable format Error: line 2 of T has 4 value fields, the header has 2\n"},
        {"lone CR and a value missing", "c\ta\tb\tc\r\ng1\t1\t\r\n",
         "\nTable format Error: line 2 of T has 2 value fields, the header has 3\n"},
        {"header's lone CR and a value missing", "c\ta\tb\t\r\ng1\t1\r\n",
         "\nTable format Error: line 2 of T has 1 value fields, the header has 3\n"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), c.content);
        TableStream stream;
        ASSERT_TRUE(stream.open(dir.file("t.tsv")));
        // The same shape object is passed to both reads, so the second starts with whatever the
        // refused first one left in it.
        TableShape shape;
        const Status bad = measure_profile_table(stream, "T", shape);
        ASSERT_TRUE(bad.has_value());
        EXPECT_EQ(bad->message, c.message);
        // The one pass that fills as it checks refuses it alike.
        ASSERT_TRUE(stream.open(dir.file("t.tsv")));
        WorkerPool pool(1);
        ProfileMatrix m;
        const Status in_one_pass = read_profile_table(stream, "T", shape, m, pool);
        ASSERT_TRUE(in_one_pass.has_value());
        EXPECT_EQ(in_one_pass->message, c.message);
        // A refusal must leave no rows behind, even where good lines came before the bad one, as
        // in "short line".
        EXPECT_EQ(m.vector_count, 0);
    }
}

// Large tables are read in chunks of whole lines, each cut into pieces for
// several threads; the matrix and the messages must not depend on that.
TEST(TableReader, ReadsTheSameWithAnyThreadCount) {
    std::mt19937_64 random(21);
    // The generator's fixed seed gives the same table on each run, so a failure can be repeated.
    testing::RandomTableShape shape;
    shape.vectors = 18000;
    shape.features = 500;  // about 18 MB: more than one chunk
    shape.odd_row_rate = 0.02;
    shape.odd_tokens = true;
    const std::string table = testing::random_table(shape, random);
    ScratchDir dir;
    write_file(dir.file("t.tsv"), table);

    // Two passes, or one that fills as it checks: the same matrix.
    const auto read_with = [&](const std::string& path, int threads, bool one_pass) {
        ProfileMatrix m;
        TableStream stream;
        EXPECT_TRUE(stream.open(path));
        TableShape measured;
        // The one-pass reader works on a pool supplied by the caller, while the two-pass functions
        // take a thread count. A Status without a value means success, hence EXPECT_FALSE.
        if (one_pass) {
            WorkerPool pool(threads);
            EXPECT_FALSE(read_profile_table(stream, "T", measured, m, pool));
            return m;
        }
        EXPECT_FALSE(measure_profile_table(stream, "T", measured, threads));
        // Measuring has read the stream through, so it is opened again for the fill.
        EXPECT_TRUE(stream.open(path));
        // The fill wants data rows and features: the line count less the header line, and the
        // header's fields less the corner cell.
        EXPECT_FALSE(fill_profile_matrix(stream, "T", measured.line_count - 1, measured.header_field_count - 1, m, threads));
        return m;
    };
    // Two passes on one thread are the reference for every other way of reading this table.
    const ProfileMatrix one = read_with(dir.file("t.tsv"), 1, false);
    // The column counts are those of the present bits.
    std::vector<std::int64_t> recounted(static_cast<std::size_t>(one.feature_count), 0);
    // Counting bit by bit checks feature_ones against the matrix's own bits. Without it, a mistake
    // shared by all ways of reading would pass the comparisons below.
    for (std::int64_t r = 0; r < one.vector_count; ++r)
        for (std::int64_t f = 0; f < one.feature_count; ++f)
            recounted[static_cast<std::size_t>(f)] += (one.present_row(r)[f / 64] >> (f % 64)) & 1;
    EXPECT_EQ(one.feature_ones, recounted);
    for (const int threads : {1, 2, 7, 16}) {
        SCOPED_TRACE(threads);
        // Two passes on one thread are skipped, as that would only repeat the reference.
        if (threads > 1) expect_same(read_with(dir.file("t.tsv"), threads, false), one);
        expect_same(read_with(dir.file("t.tsv"), threads, true), one);
    }
    // Rows far longer at first than later, so that the first chunk
    // foresees too few and the matrix grows past what it reserved.
    std::string growing = table.substr(0, table.find('\n') + 1);
    std::string rest = table.substr(growing.size());
    // Copies the data rows one by one and needs each to end in a newline: the + 1 turns the
    // position of the newline into the start of the next row.
    for (std::size_t at = 0, row = 0; at < rest.size(); ++row) {
        const std::size_t end = rest.find('\n', at) + 1;
        // The letters go in front of the label and so lengthen it, leaving the cells alone. The
        // 400 long rows come to over 8 MB, for about 20 KB each, where a later row has about 1 KB.
        growing += (row < 400 ? std::string(20000, 'L') : "") + rest.substr(at, end - at);
        at = end;
    }
    write_file(dir.file("growing.tsv"), growing);
    const ProfileMatrix grown = read_with(dir.file("growing.tsv"), 1, false);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        expect_same(read_with(dir.file("growing.tsv"), threads, true), grown);
    }

    // A faulty line late in the file is named the same way by any thread
    // count, and so is the first of two.
    std::string ragged = table;
    const auto line_start = [&](int line) {
        std::size_t pos = 0;
        for (int k = 1; k < line; ++k) pos = ragged.find('\n', pos) + 1;
        return pos;
    };
    ragged.insert(line_start(17001), "\n");            // an empty line 17001
    ragged.insert(ragged.find('\n', line_start(9000)), "\t1");  // line 9000 one value too many
    write_file(dir.file("ragged.tsv"), ragged);
    for (const int threads : {1, 3, 16}) {
        TableStream stream;
        ASSERT_TRUE(stream.open(dir.file("ragged.tsv")));
        TableShape measured;
        const Status bad = measure_profile_table(stream, "T", measured, threads);
        ASSERT_TRUE(bad.has_value());
        EXPECT_EQ(bad->message, "\nTable format Error: line 9000 of T has 501 value fields, the header has 500\n");
        ASSERT_TRUE(stream.open(dir.file("ragged.tsv")));
        WorkerPool pool(threads);
        ProfileMatrix m;
        const Status in_one_pass = read_profile_table(stream, "T", measured, m, pool);
        ASSERT_TRUE(in_one_pass.has_value());
        EXPECT_EQ(in_one_pass->message, bad->message);
    }
}

// Windows of the file read on threads give what the stream gives, matrix
// and message alike, for any window size, lines longer than a window
// included; where the stream must read instead (a NUL byte), they say so.
TEST(TableReader, WindowsReadWhatTheStreamReads) {
    std::mt19937_64 random(33);
    testing::RandomTableShape shape;
    shape.vectors = 300;
    shape.features = 70;
    shape.odd_row_rate = 0.05;
    shape.odd_tokens = true;
    const std::string table = testing::random_table(shape, random);
    // At 5000 bytes the label is longer than the 1, 61 and 4096 byte windows tried below, so its
    // line spans several of them; only the largest window can hold it.
    const std::string long_label(5000, 'L');
    std::string ragged = table;
    // Lengthens the first line that ends in the second half of the text, so that good rows come
    // before the fault and after it.
    ragged.insert(ragged.find('\n', ragged.size() / 2), "\t1");
    const std::vector<std::pair<const char*, std::string>> tables = {
        {"random", table},
        {"crlf and no final newline", "c\ta\tb\r\ng1\t1\t0\r\n" + long_label + "\t0\t1\r\ng3\t1\t0.5"},
        {"header only, no newline", "c\ta\tb"},
        {"a line longer than the windows", "c\ta\n" + long_label + "\t1\ng2\t0\n"},
        {"a value too many half-way", ragged},
        {"empty line", "c\ta\ng1\t1\n\ng2\t0\n"},
        {"empty header", "\ng1\t1\n"},
        {"CR-only line endings", "c\ta\rg1\t1\rg2\t0\r"},
        {"NUL byte", std::string("c\ta\ng1\t1\ng2\t0\0\n", 14)},
    };
    for (const auto& [name, content] : tables) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), content);
        TableStream stream;
        ASSERT_TRUE(stream.open(dir.file("t.tsv")));
        WorkerPool one(1);
        TableShape shape_read;
        ProfileMatrix by_stream;
        const Status streamed = read_profile_table(stream, "T", shape_read, by_stream, one);
        // At one byte, every line with a field in it is longer than its window, and a window
        // boundary can fall anywhere, between a CR and its newline too.
        for (const std::size_t window : {std::size_t{1}, std::size_t{61}, std::size_t{4096}, std::size_t{1} << 20}) {
            for (const int threads : {1, 3}) {
                SCOPED_TRACE("window " + std::to_string(window) + ", threads " + std::to_string(threads));
                ASSERT_TRUE(stream.open(dir.file("t.tsv")));
                WorkerPool pool(threads);
                TableShape shape_windows;
                ProfileMatrix by_windows;
                // Starts false and must be true after a complete read, whether the table was
                // accepted or refused. It is what tells a verdict on the table from a request to
                // read it by the stream.
                bool read_whole = false;
                const Status windowed = read_profile_table_in_windows(stream, "T", shape_windows, by_windows, pool,
                                                                      window, read_whole);
                // For a NUL byte no message is compared: the window reader only has to report that
                // it did not finish, and leave the matrix without rows for the stream to fill.
                if (content.find('\0') != std::string::npos) {
                    EXPECT_FALSE(read_whole);
                    EXPECT_EQ(by_windows.vector_count, 0);
                    continue;
                }
                ASSERT_TRUE(read_whole);
                // Both must accept or both refuse. This has to hold before the messages are
                // compared, since `windowed->message` may be read only if there is a value.
                ASSERT_EQ(windowed.has_value(), streamed.has_value());
                if (streamed) {
                    EXPECT_EQ(windowed->message, streamed->message);
                    EXPECT_EQ(by_windows.vector_count, 0);
                    // A refused table has no matrix to compare, so the shape and field checks
                    // below are left out.
                    continue;
                }
                EXPECT_EQ(shape_windows.line_count, shape_read.line_count);
                expect_same(by_windows, by_stream);
            }
        }
    }
}

// The field count of the first pass and the fields the second pass takes
// come from one rule; random lines of tabs, carriage returns and cells must
// agree on it.
TEST(TableFields, CountAndSplitAgree) {
    std::mt19937_64 random(8);
    // Three of the seven characters are tabs, so runs of tabs and tabs at either end come up
    // often. Lines have 0 to 11 bytes, so empty ones occur as well.
    const char alphabet[] = "\t\t\t\r01x";
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 12, ' ');
        for (char& byte : line) byte = alphabet[random() % (sizeof alphabet - 1)];
        SCOPED_TRACE(visible(line));
        std::vector<std::string_view> fields;
        const char* pos = line.data();
        // next_field moves `pos` along and returns false when no field is left. The views are
        // compared while `line` is still unchanged, as they point into it.
        for (std::string_view field; next_field(pos, line.data() + line.size(), field);) {
            EXPECT_FALSE(field.empty());
            EXPECT_EQ(field.find('\t'), std::string_view::npos);
            fields.push_back(field);
        }
        EXPECT_EQ(count_fields(line), static_cast<std::int64_t>(fields.size()));
        // A lone CR counts only behind another field. "0", tab, CR, tab splits into "0" and CR and
        // qualifies, but a line of just a CR is a single field and does not.
        EXPECT_EQ(last_field_is_lone_cr(line), fields.size() >= 2 && fields.back() == "\r");
    }
}

TEST(TableReader, NoticesATableThatChangedBetweenReads) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), "c\ta\ng1\t1\ng2\t0\n");
    TableStream stream;
    ASSERT_TRUE(stream.open(dir.file("t.tsv")));
    ProfileMatrix m;
    const Status bad = fill_profile_matrix(stream, "T", 1, 1, m);  // measured one row, finds two
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->message, "\nTable read Error: T changed between its two reads\n");
}

// An mtime long past, so that a rewrite within the clock's tick of the
// first open still shows.
void set_old_mtime(const std::string& path) {
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    const timespec times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A table rewritten between the two reads into another of the same shape
// gives a matrix of neither; the file's state after the second read tells.
TEST(TableReader, RefusesATableRewrittenBetweenItsReads) {
    const std::string table = "c\ta\tb\ng1\t1\t0\ng2\t0\t1\n";
    // `rewrite` is a plain function pointer, so the lambdas below cannot capture and get the path
    // as an argument. "Left alone" is the control: it shows that the callback by itself causes no
    // refusal.
    struct Case {
        const char* name;
        void (*rewrite)(const std::string& path);
        bool refused;
    };
    const std::vector<Case> cases = {
        {"left alone", [](const std::string&) {}, false},
        {"one cell rewritten in place",
         [](const std::string& path) {
             // The first row's values trade places, so the file keeps its length and its shape and
             // only its content and times differ. Neither a size check nor a recount of lines and
             // fields would notice.
             write_file(path, "c\ta\tb\ng1\t0\t1\ng2\t0\t1\n");
             set_old_mtime(path);
         },
         true},
        {"another file of the same shape renamed over it",
         [](const std::string& path) {
             write_file(path + ".new", "c\ta\tb\ng1\t0\t1\ng2\t0\t1\n");
             // rename puts a different file under the same path, while a stream that is already
             // open would go on reading the old one.
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         true},
        {"only its mtime changed", [](const std::string& path) { set_old_mtime(path); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file("t.tsv");
        write_file(path, table);
        TableLoading loading;
        // This hook is where the test gets in between the two reads. It returns nullopt, the
        // Status for no error, so loading goes on and any refusal comes from the loader itself.
        loading.before_matrix = [&](const TableStream&, const TableShape*) -> Status {
            c.rewrite(path);
            return std::nullopt;
        };
        ProfileMatrix m;
        const Status status = load_profile_table(path, m, loading);
        if (c.refused) {
            ASSERT_TRUE(status.has_value());
            // load_profile_table is given no separate name, so its message carries the path where
            // the other tests have "T".
            EXPECT_EQ(status->message, "\nTable read Error: " + path + " changed between its two reads\n");
            // The rows filled before the change was noticed must not reach the caller.
            EXPECT_EQ(m.vector_count, 0);
        } else {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(states_of(m, 0), "10");
        }
    }
}

TEST(TableReader, DirectoriesDoNotOpen) {
    ScratchDir dir;
    TableStream stream;
    // On POSIX systems a directory can be opened for reading, so a successful system call alone
    // would not be enough for open to return true.
    EXPECT_FALSE(stream.open(dir.path()));
    EXPECT_FALSE(stream.open(dir.file("missing")));
}

}  // namespace
}  // namespace orvandel
