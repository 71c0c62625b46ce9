// Tables in the other layouts (--format) and --annotations, run whole:
// each layout against the equivalent 0/1 table scored the plain way, byte
// for byte, and every refusal before anything is written.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "matrix/csv_table_reader.h"
#include "matrix/table_stream.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::kEarlier;
using testing::kExample;
using testing::read_file;
using testing::run_orvandel;
using testing::ScratchDir;
using testing::write_file;

// Both folders come from build-time macros and end in a slash, so a file name can be appended
// directly. The shared data folder is used only by the last test, the fixtures by the equivalence
// test and the one that reads a CSV as tsv.
const std::string kFixtures = std::string(ORVANDEL_SOURCE_DIR) + "/tests/fixtures/";
const std::string kSharedData = std::string(ORVANDEL_SHARED_DATA) + "/";

// The console report without its one line that names the table's path.
std::string report_without_path(const std::string& out) {
    // The path line is found by its prefix: rfind with position 0 matches only at the start of a
    // line. The spelling "infomation" has to be exactly what the program prints, or the line stays
    // in and two runs on differently named tables compare as different. Each kept line gets a
    // newline back, so a missing final newline goes unnoticed.
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("Weighted mutual infomation calculation", 0) != 0) kept += line + "\n";
    return kept;
}

// One layout paired with the 0/1 table it must be equal to. The format options are passed ahead of
// the shared arguments, and the test later looks at the second of them to tell whether the layout
// is roary-csv.
struct Equivalence {
    const char* name;
    std::vector<std::string> format_options;
    std::string table;       // in its own layout
    std::string plain_table;  // the same genes as a 0/1 table
};

TEST(TableFormats, EachLayoutScoresAsItsPlainTable) {
    // Both CSV fixtures are held to the same plain table, so quoting, CRLF and the line break
    // inside a field must change nothing. The one counts table is held to two plain tables: a
    // count of 1 is a presence under the default but an absence under --min-count 2.
    const std::vector<Equivalence> cases = {
        {"panaroo csv", {"--format", "roary-csv"}, kFixtures + "panaroo_gene_presence_absence.csv",
         kFixtures + "panaroo_gene_presence_absence.tsv"},
        {"roary csv (quoted, CRLF, a line break in a field)", {"--format", "roary-csv"},
         kFixtures + "roary_gene_presence_absence.csv", kFixtures + "panaroo_gene_presence_absence.tsv"},
        {"orthofinder counts", {"--format", "counts"}, kFixtures + "orthofinder_GeneCount.tsv",
         kFixtures + "orthofinder_GeneCount_min1.tsv"},
        {"counts of 2 or more", {"--format", "counts", "--min-count", "2"}, kFixtures + "orthofinder_GeneCount.tsv",
         kFixtures + "orthofinder_GeneCount_min2.tsv"},
        {"gene-genome pairs", {"--format=pairs"}, kFixtures + "gene_genome_pairs.tsv",
         kFixtures + "gene_genome_pairs.expected.tsv"},
    };
    for (const Equivalence& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* threshold : {"-1", "0.3"}) {
            // A fresh directory for each threshold, so that a file left by the run before can
            // never be taken for this run's output.
            ScratchDir dir;
            const auto plain = run_orvandel({"--details", "--nodes", dir.file("plain.nodes"), c.plain_table,
                                    dir.file("plain.tsv"), threshold});
            std::vector<std::string> arguments = c.format_options;
            // The rest of the command line is that of the plain run, so the two runs differ only
            // in the format options and the paths. Every item is made a std::string because the
            // braced list needs a single element type.
            for (const std::string& a : {std::string("--details"), std::string("--nodes"), dir.file("other.nodes"),
                                         c.table, dir.file("other.tsv"), std::string(threshold)})
                arguments.push_back(a);
            const auto other = run_orvandel(arguments);
            // The exit status and output of both runs are settled before any file is compared. Two
            // runs that failed the same way could otherwise agree on missing results.
            ASSERT_EQ(plain.exit_status, 0) << plain.out;
            ASSERT_EQ(other.exit_status, 0) << other.out;
            EXPECT_EQ(report_without_path(other.out), report_without_path(plain.out));
            // Two empty files would also be equal, so the plain result must hold something for the
            // next comparison to mean anything.
            EXPECT_FALSE(read_file(dir.file("plain.tsv")).empty());
            EXPECT_EQ(read_file(dir.file("other.tsv")), read_file(dir.file("plain.tsv")));
            // The node table adds the table's own Annotation column for a CSV.
            const std::string other_nodes = read_file(dir.file("other.nodes"));
            const std::string plain_nodes = read_file(dir.file("plain.nodes"));
            // The size is checked first because "--format=pairs" is a single argument and has no
            // second element to look at. For a CSV only the header lines are compared, since the
            // extra annotation column makes the rows differ from the plain node table.
            if (c.format_options.size() > 1 && c.format_options[1] == "roary-csv") {
                EXPECT_EQ(other_nodes.substr(0, other_nodes.find('\n')),
                          plain_nodes.substr(0, plain_nodes.find('\n')) + "\tannotation");
            } else {
                EXPECT_EQ(other_nodes, plain_nodes);
            }
        }
    }
}

TEST(TableFormats, TsvByNameIsTheDefaultByteForByte) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    // Both runs read the same table, so the reports can be compared whole, without dropping the
    // path line. Only the output names differ, which also means the report must not mention them.
    const auto plain = run_orvandel({"--nodes", dir.file("a.nodes"), dir.file("t.tsv"), dir.file("a.tsv"), "0.3"});
    const auto named = run_orvandel({"--format", "tsv", "--nodes", dir.file("b.nodes"), dir.file("t.tsv"), dir.file("b.tsv"), "0.3"});
    EXPECT_EQ(named.exit_status, plain.exit_status);
    EXPECT_EQ(named.out, plain.out);
    EXPECT_EQ(read_file(dir.file("b.tsv")), read_file(dir.file("a.tsv")));
    EXPECT_EQ(read_file(dir.file("b.nodes")), read_file(dir.file("a.nodes")));
}

// A Roary-layout CSV with every field quoted, line breaks and doubled
// quotes in the skipped columns, and its plain table.
struct CsvTable {
    // The same genes and genomes in the same order, written in both layouts. The tsv side is what
    // a correct reading of the csv side must come to.
    std::string csv, tsv;
};

// Writes both layouts row by row from a single draw for each cell, so they cannot drift apart.
// Fourteen fixed columns stand before the genomes, so 50 genomes make 64 fields. broken_lines is
// the chance that a gene's second column holds line breaks. The generator is passed by reference
// and moves on, so successive calls give different tables.
CsvTable random_roary_csv(int genes, int genomes, std::mt19937_64& random, double broken_lines = 0.1) {
    CsvTable table;
    table.csv = "\"Gene\",\"Non-unique Gene name\",\"Annotation\",\"No. isolates\",\"No. sequences\","
                "\"Avg sequences per isolate\",\"Genome Fragment\",\"Order within Fragment\",\"Accessory Fragment\","
                "\"Accessory Order with Fragment\",\"QC\",\"Min group size nuc\",\"Max group size nuc\","
                "\"Avg group size nuc\"";
    table.tsv = "Gene";
    for (int g = 0; g < genomes; ++g) {
        table.csv += ",\"genome " + std::to_string(g) + "\"";
        table.tsv += "\tgenome " + std::to_string(g);
    }
    table.csv += "\r\n";
    table.tsv += "\n";
    // About three cells in ten are presences. Both distributions draw from the caller's generator,
    // so a fixed seed gives the same table each time.
    std::bernoulli_distribution present(0.3), odd(broken_lines);
    for (int r = 0; r < genes; ++r) {
        const std::string label = "group_" + std::to_string(r);
        // The broken field holds a CRLF, a doubled quote followed by a comma, and a bare LF, so a
        // reader that loses track of the quotes sees false field and record ends. Such a gene
        // covers three lines of the file. The annotation always has a comma and doubled quotes:
        // gene 7 reads as product, "7" once decoded. The columns after it are constant filler,
        // unrelated to the genomes drawn.
        table.csv += "\"" + label + "\",\"" + (odd(random) ? "a\r\n\"\"b\"\",\nc" : "") +
                     "\",\"product, \"\"" + std::to_string(r) + "\"\"\",\"1\",\"1\",\"1\",\"1\",\"1\",\"\",\"\",\"\",\"9\",\"9\",\"9\"";
        table.tsv += label;
        for (int g = 0; g < genomes; ++g) {
            const bool here = present(random);
            // In the CSV a presence is any locus name and an absence is an empty quoted field; the
            // plain table gets 1 or 0 from the same draw.
            table.csv += here ? ",\"locus_" + std::to_string(r) + "_" + std::to_string(g) + "\"" : ",\"\"";
            table.tsv += here ? "\t1" : "\t0";
        }
        table.csv += "\r\n";
        table.tsv += "\n";
    }
    return table;
}

// Records cut across the runs of text read at a time, and read on
// threads, still give every gene once.
TEST(TableFormats, CsvRecordsAcrossChunksAndThreads) {
    std::mt19937_64 random(16);
    const CsvTable small = random_roary_csv(40, 9, random);
    const ProfileMatrix expected = testing::load_table_text(small.tsv);
    // One byte at a time puts a cut between every pair of characters, including the two of a
    // doubled quote and of a CRLF. 7 and 100 bytes cut at shifting places within records, and 1
    // MiB takes the whole table in one go.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1} << 20})
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(chunk) + " bytes at a time, " + std::to_string(threads) + " threads");
        TableStream stream;
        stream.open_memory(small.csv.data(), small.csv.size());
        ProfileMatrix matrix;
        GeneAnnotations annotations;
        // A status that tests true carries an error, so ASSERT_FALSE means the table was read. The
        // stream is opened anew for each combination because reading uses it up.
        ASSERT_FALSE(read_roary_csv(stream, "t.csv", threads, matrix, &annotations, nullptr, chunk));
        EXPECT_EQ(matrix.label_text, expected.label_text);
        EXPECT_EQ(matrix.present_bits, expected.present_bits);
        EXPECT_EQ(matrix.feature_ones, expected.feature_ones);
        // One annotation for each of the 40 genes, in table order. Entry 7 shows that the
        // enclosing quotes are gone, each doubled quote has become one and the comma has not split
        // the field.
        ASSERT_EQ(annotations.values.size(), 40u);
        EXPECT_EQ(annotations.values[7], "product, \"7\"");
    }
    // Big enough to be cut into pieces for the threads, which are cut
    // after line breaks that may lie inside quotes: in one table a few,
    // in the other nearly all.
    for (const double broken_lines : {0.1, 0.9}) {
        SCOPED_TRACE(broken_lines);
        // At 0.9 a gene takes 2.8 line breaks on average, its own record end and 1.8 inside
        // quotes, so a cut after a line break picked at random is more likely to land inside a
        // field than between records.
        const CsvTable big = random_roary_csv(4000, 50, random, broken_lines);
        ScratchDir dir;
        write_file(dir.file("t.csv"), big.csv);
        write_file(dir.file("t.tsv"), big.tsv);
        // The plain table is scored once and serves as the reference for every thread count.
        // csv.tsv is overwritten by each CSV run, and the exit status is asserted before it is
        // read.
        ASSERT_EQ(run_orvandel({dir.file("t.tsv"), dir.file("plain.tsv"), "0.2"}).exit_status, 0);
        for (const char* threads : {"1", "3", "8"}) {
            const auto csv = run_orvandel({"-t", threads, "--format", "roary-csv", dir.file("t.csv"), dir.file("csv.tsv"), "0.2"});
            ASSERT_EQ(csv.exit_status, 0) << csv.out;
            EXPECT_EQ(read_file(dir.file("csv.tsv")), read_file(dir.file("plain.tsv"))) << threads << " threads";
        }
    }
}

// Random bytes of the characters that matter to CSV, after a valid
// header: read a few bytes at a time, on one thread or on several, the
// result (the matrix, or the message) is that of reading it whole.
TEST(TableFormats, CsvReadInPiecesAsWhole) {
    std::mt19937_64 random(1616);
    // Quotes and commas are listed twice, so each makes up a quarter of the text. The array is
    // built from single characters and has no closing zero byte, so sizeof is exactly 8 and the
    // picks run from 0 to 7.
    const char alphabet[] = {'"', '"', ',', ',', '\n', '\r', 'a', 'b'};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1), length(0, 120);
    // Gives the refusal's message, or an empty string when the text was read, so a single
    // comparison covers both outcomes. Each call opens its own stream over the same text.
    const auto read = [](const std::string& text, int threads, std::size_t chunk, ProfileMatrix& matrix) {
        TableStream stream;
        stream.open_memory(text.data(), text.size());
        GeneAnnotations annotations;
        const Status status = read_roary_csv(stream, "t.csv", threads, matrix, &annotations, nullptr, chunk);
        return status ? status->message : "";
    };
    for (int round = 0; round < 300; ++round) {
        std::string text = "Gene,Annotation,g1,g2\r\n";
        // The length is drawn once, before the loop counts down. A draw of 0 leaves the header
        // alone, so a table without genes is among the cases.
        for (int k = length(random); k > 0; --k) text.push_back(alphabet[pick(random)]);
        ProfileMatrix whole;
        // The text is at most 144 bytes, so 1 MiB on one thread reads it in one piece. This is the
        // reference for the four ways of cutting it below.
        const std::string whole_status = read(text, 1, std::size_t{1} << 20, whole);
        for (const int threads : {1, 3})
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}}) {
                ProfileMatrix pieces;
                ASSERT_EQ(read(text, threads, chunk, pieces), whole_status) << text;
                // After a refusal only the message has to agree; what the matrix holds then is not
                // compared.
                if (!whole_status.empty()) continue;
                ASSERT_EQ(pieces.label_text, whole.label_text) << text;
                ASSERT_EQ(pieces.present_bits, whole.present_bits) << text;
            }
    }
}

// A record gone wrong far into a table read in pieces is named by its
// line, whichever piece it falls in.
TEST(TableFormats, CsvProblemFoundOnThreadsNamesItsLine) {
    std::mt19937_64 random(61);
    CsvTable table = random_roary_csv(4000, 50, random, 0.0);
    std::size_t line_start = 0;
    for (int line = 1; line < 3500; ++line) line_start = table.csv.find('\n', line_start) + 1;
    // The first "9" of the line is in the fixed columns, and the next comma and quote open the
    // field after it. Erasing from that comma up to the following one takes out a single field
    // with its separator, which leaves 63 of the 14 + 50 = 64.
    const std::size_t cell = table.csv.find(",\"", table.csv.find("\"9\"", line_start));
    table.csv.erase(cell, table.csv.find(',', cell + 1) - cell);  // one genome's cell less
    ScratchDir dir;
    write_file(dir.file("t.csv"), table.csv);
    for (const char* threads : {"1", "8"}) {
        const auto result = run_orvandel({"-t", threads, "--format", "roary-csv", dir.file("t.csv"), dir.file("r.tsv"), "0.2"});
        EXPECT_EQ(result.exit_status, 1);
        // The whole output is compared, so one thread and eight must report the same line and the
        // same counts, with nothing printed besides.
        EXPECT_EQ(result.out, "\nTable format Error: line 3500 of " + dir.file("t.csv") + " has 63 fields, the header has 64\n")
            << threads << " threads";
    }
}

// A table that must be refused, with the message it must give. The message needs an @, because the
// test replaces the first one with the real path and the replacement throws when there is none.
struct BadTable {
    const char* name;
    std::string format;
    std::string text;
    std::string message;  // after "Table format Error: ", @ for the table's path
};

TEST(TableFormats, BadTablesAreRefusedNamingTheLine) {
    const std::string header = "Gene,Non-unique Gene name,Annotation,g1,g2\n";
    const std::vector<BadTable> cases = {
        {"ragged csv", "roary-csv", header + "a,,x,1,1\nb,,y,1\n", "line 3 of @ has 4 fields, the header has 5"},
        {"ragged csv after a quoted line break", "roary-csv", header + "a,\"1\n2\",x,1,1\nb,,y,1,1,1\n",
         "line 4 of @ has 6 fields, the header has 5"},
        {"unterminated quote", "roary-csv", header + "a,,x,1,1\nb,,\"y,1,1\nc,,z,1,1\n",
         "line 3 of @ opens a quoted field that no quote closes"},
        {"quote inside a field", "roary-csv", header + "a,,5\" disk,1,1\n",
         "line 2 of @, column 3: a quote inside a field that does not begin with one; CSV quotes the whole field "
         "and doubles the quotes inside it"},
        {"text after a quote", "roary-csv", header + "a,,\"x\"y,1,1\n",
         "line 2 of @, column 3: text after the quote that closes the field"},
        {"genome column twice", "roary-csv", "Gene,Annotation,g1,g2,g1\na,x,1,1,1\n",
         "the header of @ names the column \"g1\" twice, as column 3 and column 5"},
        {"no Gene column", "roary-csv", "Name,g1,g2\na,1,1\n",
         "the header of @ has no column named Gene; --format roary-csv reads the gene_presence_absence.csv of "
         "Roary and Panaroo"},
        {"empty gene label", "roary-csv", header + ",,x,1,1\n", "line 2 of @ has an empty gene label"},
        {"empty csv", "roary-csv", "", "@ is empty"},
        {"count 2.5", "counts", "og\tg1\tg2\tTotal\na\t1\t2\t3\nb\t2.5\t0\t2.5\n",
         "line 3 of @, column 2: \"2.5\" is not a count; --format counts takes whole numbers (0, 1, 2, ...)"},
        {"count -1", "counts", "og\tg1\tg2\na\t1\t-1\n",
         "line 2 of @, column 3: \"-1\" is not a count; --format counts takes whole numbers (0, 1, 2, ...)"},
        {"count x", "counts", "og\tg1\tg2\na\tx\t1\r\n",
         "line 2 of @, column 2: \"x\" is not a count; --format counts takes whole numbers (0, 1, 2, ...)"},
        {"ragged counts", "counts", "og\tg1\tg2\na\t1\t1\nb\t1\n", "line 3 of @ has 1 value fields, the header has 2"},
        {"counts genome twice", "counts", "og\tg1\tg1\na\t1\t1\n",
         "the header of @ names the column \"g1\" twice, as column 2 and column 3"},
        {"empty pairs file", "pairs", "", "@ is empty"},
        {"pairs line without a genome", "pairs", "a\tg1\nb\n",
         "line 2 of @ has 1 field; --format pairs takes one gene, a tab and one genome a line"},
        {"pairs line of three fields", "pairs", "a\tg1\nb\tg1\tg2\n",
         "line 2 of @ has 3 fields; --format pairs takes one gene, a tab and one genome a line"},
        {"empty pairs line", "pairs", "a\tg1\n\nb\tg2\n", "line 2 of @ is empty"},
    };
    for (const BadTable& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string table = dir.file("T");
        write_file(table, c.text);
        // An earlier result is put in place first, so the test can tell a refused run that leaves
        // it alone from one that empties or replaces it. The node table does not exist beforehand
        // and must not appear, nor may a temporary file be left behind.
        write_file(dir.file("r.tsv"), kEarlier);
        const auto result = run_orvandel({"--format", c.format, "--nodes", dir.file("n.tsv"), table, dir.file("r.tsv"), "0.3"});
        EXPECT_EQ(result.exit_status, 1);
        std::string expected = c.message;  // @ for the table's path
        expected.replace(expected.find('@'), 1, table);
        EXPECT_EQ(result.out, "\nTable format Error: " + expected + "\n");
        EXPECT_EQ(read_file(dir.file("r.tsv")), kEarlier);
        EXPECT_FALSE(testing::file_exists(dir.file("n.tsv")));
        EXPECT_EQ(testing::temporaries_in(dir.path()), std::vector<std::string>{});
    }
}

TEST(TableFormats, OptionsAreCheckedBeforeAnyFile) {
    ScratchDir dir;
    // The table itself is readable, so the refusals can only come from the options. All three runs
    // name the same result file, and a single check at the end shows that none of them made it.
    write_file(dir.file("t.tsv"), kExample);
    const auto unknown = run_orvandel({"--format", "xlsx", dir.file("t.tsv"), dir.file("r.tsv"), "0.3"});
    EXPECT_EQ(unknown.out, "\nOption Error: --format takes tsv, roary-csv, counts or pairs, not \"xlsx\"\n" + testing::kUsage);
    // No --format is given here, so the layout is the default tsv and --min-count has nothing to
    // apply to.
    const auto stray = run_orvandel({"--min-count", "2", dir.file("t.tsv"), dir.file("r.tsv"), "0.3"});
    EXPECT_EQ(stray.out, "\nOption Error: --min-count is for --format counts\n" + testing::kUsage);
    const auto zero = run_orvandel({"--format", "counts", "--min-count", "0", dir.file("t.tsv"), dir.file("r.tsv"), "0.3"});
    EXPECT_EQ(zero.out, "\nOption Error: --min-count needs a whole number of at least 1, not \"0\"\n" + testing::kUsage);
    for (const auto& result : {unknown, stray, zero}) EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(testing::file_exists(dir.file("r.tsv")));
}

// Read as the default tsv, a CSV has no tab, so no cell at all: the
// message says so as before, and a second line names the option.
TEST(TableFormats, CsvReadAsTsvPointsToTheOption) {
    ScratchDir dir;
    const auto result = run_orvandel({kFixtures + "panaroo_gene_presence_absence.csv", dir.file("r.tsv"), "0.3"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "\nTable content Error: no cell of " + kFixtures +
                              "panaroo_gene_presence_absence.csv is exactly 1, so every profile feature weighs 0 and "
                              "no WMI is defined\nIt looks like CSV: its header holds commas and no tab. A "
                              "gene_presence_absence.csv of Roary or Panaroo is read with --format roary-csv\n");
    // A table without that look keeps the message alone.
    write_file(dir.file("zeros.tsv"), "gene\tf1\ng1\t0\ng2\t0\n");
    // This table also has no cell equal to 1, but its header has a tab and no comma. Comparing the
    // whole output shows that the hint about CSV is not added.
    const auto zeros = run_orvandel({dir.file("zeros.tsv"), dir.file("r.tsv"), "0.3"});
    EXPECT_EQ(zeros.out, "\nTable content Error: no cell of " + dir.file("zeros.tsv") +
                             " is exactly 1, so every profile feature weighs 0 and no WMI is defined\n");
}

// The published OrthoFinder table holds one cell that is no count (a
// spreadsheet's "1+F6021"); mended to 1, it scores as the table with
// Total dropped and every count of 1 or more made 1.
TEST(TableFormats, RealOrthofinderTable) {
    const std::string published = read_file(kSharedData + "orthofinder_26_genomes.GeneCount.tsv");
    ScratchDir dir;
    const auto refused = run_orvandel({"--format", "counts", kSharedData + "orthofinder_26_genomes.GeneCount.tsv",
                              dir.file("r.tsv"), "0.5"});
    EXPECT_EQ(refused.exit_status, 1);
    // Only the place and the offending cell are looked for, not the full message. The line number
    // shows that the reader got through thousands of lines before it refused.
    EXPECT_NE(refused.out.find("line 6001 of "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find(", column 6: \"1+F6021\" is not a count"), std::string::npos) << refused.out;

    std::string mended = published;
    // The tabs on both sides make sure a whole cell is matched. The match is 9 characters, two
    // tabs and the 7 of the cell, which is the length replaced below. The assertion comes first
    // because replace throws when the cell was not found.
    const std::size_t at = mended.find("\t1+F6021\t");
    ASSERT_NE(at, std::string::npos);
    mended.replace(at, 9, "\t1\t");
    std::string plain;
    std::istringstream in(mended);
    std::string line;
    // The header flag is cleared in the loop's step, so it holds for the first line only.
    for (bool header = true; std::getline(in, line); header = false) {
        // getline splits at the line feed and leaves a carriage return on the last field, which
        // would then read as "Total" with an extra character and fail the check below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string field; std::getline(cells, field, '\t');) fields.push_back(field);
        // On the header this requires the last column to be Total, the one dropped below. On the
        // other rows the field is compared with itself, so it has no effect there.
        ASSERT_EQ(fields.back(), header ? "Total" : fields.back());
        plain += fields[0];
        // The loop starts after the label and stops before the last field, which leaves Total out.
        // Genome names are copied from the header; in the rows a count of 3 becomes 1 and a count
        // of 0 stays 0.
        for (std::size_t k = 1; k + 1 < fields.size(); ++k) plain += "\t" + (header ? fields[k] : std::stoi(fields[k]) >= 1 ? "1" : "0");
        plain += "\n";
    }
    write_file(dir.file("mended.tsv"), mended);
    write_file(dir.file("plain.tsv"), plain);
    // No --min-count is given, so this run uses the default, and it must agree with the cut at 1
    // or more made by hand above.
    const auto counts = run_orvandel({"--format", "counts", dir.file("mended.tsv"), dir.file("counts.pairs"), "0.5"});
    const auto by_hand = run_orvandel({dir.file("plain.tsv"), dir.file("plain.pairs"), "0.5"});
    ASSERT_EQ(counts.exit_status, 0) << counts.out;
    ASSERT_EQ(by_hand.exit_status, 0);
    EXPECT_EQ(report_without_path(counts.out), report_without_path(by_hand.out));
    // 26 columns are the genomes alone; had Total been taken for a genome there would be 27.
    EXPECT_NE(counts.out.find("row is 10648; col is 26\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("counts.pairs")), read_file(dir.file("plain.pairs")));
}

}  // namespace
}  // namespace orvandel
