// Input bytes echoed by messages: control characters and bytes that are no
// UTF-8 escaped, long labels cut with their length, other text as it is.
#include <gtest/gtest.h>

#include "output/echoed_text.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::kUsage;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(EchoedText, EscapesWhatATerminalWouldObey) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // the e of "es" would otherwise join \xa9. The last text gives its length, as a string made
    // from the pointer alone would stop at the NUL.
    const std::vector<Case> cases = {
        {"gene_1/table.tsv", "gene_1/table.tsv"},
        {"Donn\xc3\xa9" "es/\xe4\xb8\xad.tsv", "Donn\xc3\xa9" "es/\xe4\xb8\xad.tsv"},  // well-formed UTF-8 stays
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {"tab\tnewline\ncr\r", "tab\\x09newline\\x0acr\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // U+009B, a C1 control, as UTF-8
        {"latin1 \xe9 and \xff", "latin1 \\xe9 and \\xff"},
        {std::string("nul\0", 4), "nul\\x00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(echoed_text(c.text), c.shown);
        // These texts are all shorter than the length at which labels are cut, so both functions
        // must agree.
        EXPECT_EQ(echoed_label(c.text), c.shown);
    }
}

TEST(EchoedText, CutsLongLabelsWithTheirLength) {
    // 100 bytes are the longest label shown whole; at 101 the first 100 are shown, with the full
    // length behind them.
    EXPECT_EQ(echoed_label(std::string(100, 'a')), std::string(100, 'a'));
    EXPECT_EQ(echoed_label(std::string(101, 'a')), std::string(100, 'a') + "... (101 bytes)");
    // The limit counts bytes of the label, not characters shown: 100 escape bytes become 400
    // characters. The length given is that of the whole label.
    EXPECT_EQ(echoed_label(std::string(50000000, '\x1b')), [] {
        std::string shown;
        for (int k = 0; k < 100; ++k) shown += "\\x1b";
        return shown + "... (50000000 bytes)";
    }());
    // A cut inside a character moves to its start.
    const std::string wide = std::string(99, 'a') + "\xe4\xb8\xad" + "tail";
    // The label has 99 + 3 + 4 = 106 bytes. A cut after 100 would keep only the first byte of the
    // three-byte character, so 99 are shown.
    EXPECT_EQ(echoed_label(wide), std::string(99, 'a') + "... (106 bytes)");
}

// Whole runs whose messages echo a path, an argument or labels.
TEST(EchoedText, MessagesOfRunsEchoNoControlBytes) {
    ScratchDir dir;
    const std::string table = dir.file("t.tsv");
    write_file(table, testing::kExample);
    const std::string escape_path = dir.file("e\x1b]0;x\x07.tsv");
    write_file(escape_path, "");
    const std::string long_label(1000000, 'L');
    // g1 is a gene of the table, so the message counts the other two labels, one with an escape
    // sequence and one that must be cut.
    write_file(dir.file("genes"), "g1\nbad\x1b[2J\n" + long_label + "\n");
    // The label has 300 + 1 = 301 bytes with the bad byte at its end. The message must still name
    // byte 301, although the label it shows stops after 100.
    write_file(dir.file("graph.tsv"), "gene\tf1\tf2\n" + std::string(300, 'x') + "\xff\t1\t0\ng2\t0\t1\n");
    const std::string counts_path = dir.file("c\x1b[2J.tsv");
    write_file(counts_path, "gene\tg1\tg2\nab\t" + std::string(300, '7') + "x\t1\n");
    // The third leaf has 5 + 200 = 205 bytes: a, the escape byte, [, 2 and J, then the L's. Of the
    // 100 shown, 95 are therefore L's.
    write_file(dir.file("tree.nwk"), "(f1,f2,'a\x1b[2J" + std::string(200, 'L') + "');\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string console;
    };
    // The scratch path goes through the same escaping as in the messages, so the expected texts
    // hold whatever characters that path has.
    const std::string echoed_dir = echoed_text(dir.path());
    // The annotations and tree paths with an escape sequence are not created, so those runs fail
    // on opening and echo the path. The cut label in the GraphML message closes its quote before
    // the byte count, the cut cell of the count table after it.
    const std::vector<Case> cases = {
        {"a table path with an escape sequence", {escape_path, dir.file("o.tsv"), "0.3"},
         "\nTable format Error: " + echoed_dir + "/e\\x1b]0;x\\x07.tsv is empty\n"},
        {"an unknown option with one", {"--x\x1b[2J", table, dir.file("o.tsv"), "0.3"},
         "\nOption Error: unknown option \"--x\\x1b[2J\"\n" + kUsage},
        {"a threshold with one", {table, dir.file("o.tsv"), "0.3\x1b[2J"},
         "\nThreshold Error: \"0.3\\x1b[2J\" is not a number; write the threshold as 0.3, -1, 1e-3, inf or nan\n" +
             kUsage},
        {"labels of a gene list", {"--genes", dir.file("genes"), table, dir.file("o.tsv"), "0.3"},
         "\nGene list Error: 2 labels of " + echoed_dir + "/genes match no gene of the table: bad\\x1b[2J, " +
             std::string(100, 'L') + "... (1000000 bytes)\n"},
        {"a long label GraphML cannot hold", {dir.file("graph.tsv"), dir.file("o.graphml"), "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"" + std::string(100, 'x') +
             "...\" (301 bytes) (line 2 of the table): its byte 301 (\\xff) is not UTF-8, and GraphML is UTF-8 "
             "text. Labels are never altered: rename the gene, or give a result name that does not end in "
             ".graphml\n"},
        {"an annotations path", {"--annotations", dir.file("a\x1b[2J"), table, dir.file("o.tsv"), "0.3"},
         "\nAnnotations Error: cannot open " + echoed_dir + "/a\\x1b[2J\n"},
        {"a long cell of a count table", {"--format", "counts", counts_path, dir.file("o.tsv"), "0.3"},
         "\nTable format Error: line 2 of " + echoed_dir + "/c\\x1b[2J.tsv, column 2: \"" + std::string(100, '7') +
             "... (301 bytes)\" is not a count; --format counts takes whole numbers (0, 1, 2, ...)\n"},
        {"a tree path", {"--pvalues", "--tree", dir.file("t\x1b[2J"), table, dir.file("o.tsv"), "0.3"},
         "\nTree Error: cannot open " + echoed_dir + "/t\\x1b[2J: No such file or directory\n"},
        {"a long leaf label of a tree", {"--pvalues", "--tree", dir.file("tree.nwk"), table, dir.file("o.tsv"), "0.3"},
         "\nTree Error: 1 leaf of " + echoed_dir + "/tree.nwk is not a profile feature of the table: a\\x1b[2J" +
             std::string(95, 'L') + "... (205 bytes)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = testing::run_program(ORVANDEL_BINARY, c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        // The whole console text is compared, so a raw control byte anywhere in it fails the case.
        EXPECT_EQ(run.out, c.console);
    }
}

}  // namespace
}  // namespace orvandel
