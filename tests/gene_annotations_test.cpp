// --annotations and a roary-csv table's own Annotation column, run whole:
// joined by label onto the node table and the GraphML nodes, labels that
// match no gene counted in the report, and every refusal before anything
// is written.
#include <gtest/gtest.h>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::kEarlier;
using testing::kExample;
using testing::read_file;
using testing::run_orvandel;
using testing::ScratchDir;
using testing::write_file;

// The node table with `added` appended to each of its lines in turn.
std::string with_columns(const std::string& nodes, const std::vector<std::string>& added) {
    // Lines are paired with added in order, header first, so added[0] extends the header. Each
    // line of nodes must end in a newline, as the next start is the byte after the newline found.
    std::string text;
    std::size_t line = 0;
    for (std::size_t start = 0; start < nodes.size(); ++line) {
        const std::size_t end = nodes.find('\n', start);
        // at() throws if the table has more lines than added, and the check after the loop catches
        // fewer, so a node line too many or too few cannot pass unseen.
        text += nodes.substr(start, end - start) + added.at(line) + "\n";
        start = end + 1;
    }
    EXPECT_EQ(line, added.size());
    return text;
}

// g3 has no entry; two labels match no gene; values keep spaces, quotes,
// markup and emptiness; CRLF line ends.
const std::string kAnnotations =
    "label\tproduct\tcog\r\n"
    "g2\t DNA gyrase \"B\" \t\r\n"
    "other gene\tnone\tS\r\n"
    "g1\tbeta-lactamase <class A> & co\tV\r\n"
    "g4\thypothetical protein\tS\r\n"
    "G1\tnot g1\tX\r\n";

// A run without annotations gives the baseline. The expected node table is that baseline plus the
// new cells, so only the effect of --annotations is compared here.
TEST(GeneAnnotations, JoinedOntoTheNodeTableAndGraphmlNodes) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    write_file(dir.file("a.tsv"), kAnnotations);
    const auto plain = run_orvandel({"--nodes", dir.file("plain.nodes"), dir.file("t.tsv"), dir.file("plain.tsv"), "0.3"});
    const auto annotated = run_orvandel({"--annotations", dir.file("a.tsv"), "--nodes", dir.file("n.tsv"), dir.file("t.tsv"),
                                dir.file("r.tsv"), "0.3"});
    ASSERT_EQ(annotated.exit_status, 0) << annotated.out;
    // The two labels without a gene are "other gene" and "G1": case counts in matching, so G1 does
    // not give its values to g1.
    EXPECT_EQ(annotated.out, plain.out + "Annotations matching no gene = 2\n");
    EXPECT_EQ(read_file(dir.file("r.tsv")), read_file(dir.file("plain.tsv")));
    // Rows follow the table's gene order, though the file lists g2 first. g3, which has no entry,
    // still gets two empty cells, so each line has the same number of columns. The carriage
    // returns are gone from the last column.
    EXPECT_EQ(read_file(dir.file("n.tsv")),
              with_columns(read_file(dir.file("plain.nodes")), {"\tproduct\tcog", "\tbeta-lactamase <class A> & co\tV",
                                                               "\t DNA gyrase \"B\" \t", "\t\t",
                                                               "\thypothetical protein\tS"}));

    const auto graph = run_orvandel({"--annotations", dir.file("a.tsv"), dir.file("t.tsv"), dir.file("r.graphml"), "0.3"});
    ASSERT_EQ(graph.exit_status, 0) << graph.out;
    const std::string graphml = read_file(dir.file("r.graphml"));
    // The key ids are numbered from 1 in the order of the file's columns; the column names go into
    // attr.name only.
    EXPECT_NE(graphml.find("<key id=\"annotation1\" for=\"node\" attr.name=\"product\" attr.type=\"string\"/>\n"
                           "  <key id=\"annotation2\" for=\"node\" attr.name=\"cog\" attr.type=\"string\"/>\n"),
              std::string::npos);
    EXPECT_NE(graphml.find("<data key=\"representative\">g1</data><data key=\"annotation1\">beta-lactamase "
                           "&lt;class A&gt; &amp; co</data><data key=\"annotation2\">V</data></node>\n"),
              std::string::npos);
    // g2 has an entry with an empty cog, which gives an empty data element. That keeps it apart
    // from a gene with no entry, a difference the empty cells of the node table cannot show.
    EXPECT_NE(graphml.find("<data key=\"annotation1\"> DNA gyrase &quot;B&quot; </data><data key=\"annotation2\">"
                           "</data></node>\n"),
              std::string::npos);
    // A gene without an entry has no annotation value at all.
    EXPECT_NE(graphml.find("<data key=\"representative\">g3</data></node>\n"), std::string::npos);
}

// A and B have the same profile, so with --collapse the node table has a header and two lines, A
// and C. The product of B, "b only", then appears nowhere, and C, which has no entry, gets an
// empty cell.
TEST(GeneAnnotations, CollapsedNodesAndTheTablesOwnColumn) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), "gene\tf1\tf2\tf3\nA\t1\t0\t1\nB\t1\t0\t1\nC\t0\t1\t1\n");
    write_file(dir.file("a.tsv"), "gene\tproduct\nB\tb only\nA\ta\n");
    ASSERT_EQ(run_orvandel({"--collapse", "--nodes", dir.file("plain.tsv"), dir.file("t.tsv"), dir.file("r.tsv"), "-1"}).exit_status, 0);
    ASSERT_EQ(run_orvandel({"--collapse", "--annotations", dir.file("a.tsv"), "--nodes", dir.file("n.tsv"), dir.file("t.tsv"),
                   dir.file("r.tsv"), "-1"})
                  .exit_status,
              0);
    EXPECT_EQ(read_file(dir.file("n.tsv")), with_columns(read_file(dir.file("plain.tsv")), {"\tproduct", "\ta", "\t"}));

    // roary-csv: the Annotation column, unless a file is given.
    write_file(dir.file("t.csv"), "Gene,Annotation,g1,g2\nA,\"x, y\",l1,\nB,z,l2,l3\n");
    // The same presence values as the csv: A is in g1 only, B in both. Its node table can
    // therefore serve as the baseline for both roary-csv runs.
    write_file(dir.file("t2.tsv"), "Gene\tg1\tg2\nA\t1\t0\nB\t1\t1\n");
    ASSERT_EQ(run_orvandel({"--nodes", dir.file("plain2.tsv"), dir.file("t2.tsv"), dir.file("r.tsv"), "-1"}).exit_status, 0);
    const std::string plain = read_file(dir.file("plain2.tsv"));
    ASSERT_EQ(run_orvandel({"--format", "roary-csv", "--nodes", dir.file("own.tsv"), dir.file("t.csv"), dir.file("r.tsv"), "-1"})
                  .exit_status,
              0);
    // The quoted field "x, y" comes through as one value without its quotes.
    EXPECT_EQ(read_file(dir.file("own.tsv")), with_columns(plain, {"\tannotation", "\tx, y", "\tz"}));
    const auto given = run_orvandel({"--format", "roary-csv", "--annotations", dir.file("a.tsv"), "--nodes", dir.file("file.tsv"),
                            dir.file("t.csv"), dir.file("r.tsv"), "-1"});
    ASSERT_EQ(given.exit_status, 0);
    // rfind cuts the console output down to its last message, so nothing may follow the count.
    // Both labels of the file are genes here, hence 0.
    EXPECT_EQ(given.out.substr(given.out.rfind("Annotations")), "Annotations matching no gene = 0\n");
    EXPECT_EQ(read_file(dir.file("file.tsv")), with_columns(plain, {"\tproduct", "\ta", "\tb only"}));
}

// One refused file. result has a default and stands last, so a case gives it only where the kind
// of output matters, as for the value XML cannot hold, which is tried with a .graphml result.
struct BadAnnotations {
    const char* name;
    std::string text;
    std::string message;  // @ for the file's path
    std::string result = "r.tsv";
};

TEST(GeneAnnotations, BadFilesAreRefusedBeforeAnyOutput) {
    const std::vector<BadAnnotations> cases = {
        {"label twice", "gene\tproduct\ng1\ta\ng2\tb\ng1\tc\n",
         "\nAnnotations Error: the label \"g1\" is given twice in @, on line 2 and on line 4\n"},
        {"ragged line", "gene\tproduct\tcog\ng1\ta\tb\ng2\tb\n",
         "\nAnnotations Error: line 3 of @ has 2 fields, its header has 3\n"},
        {"empty label", "gene\tproduct\n\ta\n", "\nAnnotations Error: line 2 of @ has an empty gene label\n"},
        {"empty file", "", "\nAnnotations Error: @ is empty; it needs a header line, then one line per gene\n"},
        {"column named as a node column", "gene\tdegree\ng1\t3\n",
         "\nAnnotations Error: the column \"degree\" of @ has the name of another column of the node table; rename it\n"},
        {"column named twice", "gene\tcog\tcog\ng1\tA\tB\n",
         "\nAnnotations Error: the column \"cog\" of @ has the name of another column of the node table; rename it\n"},
        {"a value XML cannot hold", "gene\tproduct\ng1\tbad\x01value\n",
         "\nOut file Error: GraphML cannot hold the annotation \"bad\\x01value\" of the gene \"g1\": its byte 4 "
         "(\\x01) is a character that XML 1.0 cannot hold, not even escaped. Annotations are never altered: mend "
         "the annotation, or give a result name that does not end in .graphml\n",
         "r.graphml"},
    };
    for (const BadAnnotations& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), kExample);
        write_file(dir.file("a.tsv"), c.text);
        // An earlier result is put in place first, so that a run which truncates or rewrites the
        // file before it refuses is caught by the comparison below.
        write_file(dir.file(c.result), kEarlier);
        const auto result = run_orvandel({"--annotations", dir.file("a.tsv"), "--nodes", dir.file("n.tsv"), dir.file("t.tsv"),
                                 dir.file(c.result), "0.3"});
        EXPECT_EQ(result.exit_status, 1);
        std::string expected = c.message;
        // Replacing the first @ is enough, as no message has two; the XML message has none and is
        // compared as it stands.
        if (const std::size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, dir.file("a.tsv"));
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(read_file(dir.file(c.result)), kEarlier);
        EXPECT_FALSE(testing::file_exists(dir.file("n.tsv")));
    }
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    // With no earlier result in the directory, the refusal must not create one either.
    const auto missing = run_orvandel({"--annotations", dir.file("none.tsv"), dir.file("t.tsv"), dir.file("r.tsv"), "0.3"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.out, "\nAnnotations Error: cannot open " + dir.file("none.tsv") + "\n");
    EXPECT_FALSE(testing::file_exists(dir.file("r.tsv")));
}

}  // namespace
}  // namespace orvandel
