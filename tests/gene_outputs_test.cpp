// Whole runs with --nodes, --groups and GraphML results: each table against
// values counted here from the table's text and the result's lines, the
// result itself unchanged by them, and every refusal before anything is
// written.
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::file_exists;
using testing::kEarlier;
using testing::kExample;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Keeps empty fields inside the text but gives none after a final separator: "a\t\tb" split at
// tabs is three fields, "a\t" is one. A final newline therefore adds no empty line, and an empty
// text gives no fields.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

struct Table {
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> cells;
};

Table parse(const std::string& text) {
    Table table;
    const std::vector<std::string> lines = split(text, '\n');
    // Starts at 1 to pass over the header. Each further line must hold at least a label, as its
    // first field is taken as one.
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::vector<std::string> fields = split(lines[k], '\t');
        table.labels.push_back(fields[0]);
        table.cells.emplace_back(fields.begin() + 1, fields.end());
    }
    return table;
}

// 1 present, 0 absent, 2 neither.
int state(const std::string& token) {
    // strtod gives 0 where it can read no number, so "NA" counts as absent, and "-0" compares
    // equal to 0. A nan equals neither 1 nor 0 and falls to 2, as do values such as 0.5.
    const double value = std::strtod(token.c_str(), nullptr);
    return value == 1.0 ? 1 : value == 0.0 ? 0 : 2;
}

// The tables are compared as text, so prevalence and entropy must agree with the program's output
// in all ten decimals.
std::string fixed10(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", value);
    return text;
}

// The node and group tables as they should be, from the table's text and
// the lines of the result.
struct Expected {
    // Both members hold the whole text of a file, header line included.
    std::string nodes;
    std::string groups;
};

// With `collapsed`, the node table has a line per representative only and
// a members column.
Expected expected_tables(const Table& table, const std::string& result_lines, bool collapsed) {
    const std::size_t n = table.labels.size();
    // The count comes from the first row, so every row must have as many cells. A table without
    // rows has no first row to ask and counts as 0.
    const std::size_t features = n == 0 ? 0 : table.cells[0].size();
    std::vector<long> ones(features, 0);
    long total_ones = 0;
    for (const auto& row : table.cells)
        for (std::size_t c = 0; c < features; ++c)
            if (state(row[c]) == 1) ++ones[c], ++total_ones;
    std::vector<long> weight(features);
    double total_weight = 0;
    for (std::size_t c = 0; c < features; ++c) {
        // A feature weighs the number of present cells in the whole table divided by its own,
        // rounded down by integer division: with 10 in all and 4 in the feature, 10 / 4 gives 2. A
        // feature present nowhere weighs 0, which avoids a division by zero.
        weight[c] = ones[c] == 0 ? 0 : total_ones / ones[c];
        total_weight += static_cast<double>(weight[c]);
    }
    // Each result line adds one to both genes it begins with. A gene on no line is not in the map,
    // and operator[] gives it 0 when its node line is written.
    std::map<std::string, long> degree;
    for (const std::string& line : split(result_lines, '\n')) {
        const std::vector<std::string> fields = split(line, '\t');
        ++degree[fields[0]];
        ++degree[fields[1]];
    }
    std::vector<std::size_t> representative(n);
    std::vector<long> members(n, 0);
    for (std::size_t r = 0; r < n; ++r) {
        // A row represents itself until an earlier row with the same states is found. The search
        // runs from row 0 and stops at the first match, so a representative is the earliest row of
        // its group. States are compared, not tokens: "1" and "1.0" are the same, and so are "0.5"
        // and "nan".
        representative[r] = r;
        for (std::size_t e = 0; e < r && representative[r] == r; ++e) {
            bool same = true;
            for (std::size_t c = 0; c < features && same; ++c)
                same = state(table.cells[e][c]) == state(table.cells[r][c]);
            if (same) representative[r] = e;
        }
        // The row itself is counted too, so a gene without a twin has 1 member.
        ++members[representative[r]];
    }
    Expected expected{std::string("gene\tpresent\tprevalence\tentropy\tdegree\trepresentative") +
                          (collapsed ? "\tmembers\n" : "\n"),
                      "representative\tgene\n"};
    for (std::size_t r = 0; r < n; ++r) {
        // Written before collapsed rows are skipped, so the group table has a line for each gene
        // in either mode.
        expected.groups += table.labels[representative[r]] + "\t" + table.labels[r] + "\n";
        if (collapsed && representative[r] != r) continue;
        // s1 sums the weights of the features where the gene is present. Values that are neither 0
        // nor 1 add nothing, so their weight falls to p0, as for absence.
        long present = 0, s1 = 0;
        for (std::size_t c = 0; c < features; ++c)
            if (state(table.cells[r][c]) == 1) ++present, s1 += weight[c];
        const double p1 = static_cast<double>(s1) / total_weight;
        const double p0 = (total_weight - static_cast<double>(s1)) / total_weight;
        const double ln2 = std::log(2.0);
        // Entropy in bits. If either share is 0 the result is set to 0, since log(0) times 0 would
        // be nan. With p1 = 0.25 and p0 = 0.75 it is 0.5 + 0.3113 = 0.8113.
        const double entropy = p0 != 0 && p1 != 0 ? -(std::log(p0) * p0 / ln2 + std::log(p1) * p1 / ln2) : 0;
        expected.nodes += table.labels[r] + "\t" + std::to_string(present) + "\t" +
                          fixed10(static_cast<double>(present) / static_cast<double>(features)) + "\t" +
                          fixed10(entropy) + "\t" + std::to_string(degree[table.labels[r]]) + "\t" +
                          table.labels[representative[r]] +
                          (collapsed ? "\t" + std::to_string(members[r]) : std::string()) + "\n";
    }
    return expected;
}

// Random tables whose rows often repeat a profile exactly, with values
// other than 0 and 1 in some.
std::string repeating_table(int rows, int features, std::mt19937_64& random) {
    // The first index is the state as state() returns it, the second picks one of three spellings.
    // Rows with equal states can thus differ as text, and grouping has to go by value.
    const char* tokens[3][3] = {{"0", "-0", "NA"}, {"1", "1.0", "+1"}, {"0.5", "2", "nan"}};
    std::vector<std::vector<int>> profiles(5, std::vector<int>(static_cast<std::size_t>(features)));
    for (auto& profile : profiles)
        for (int& cell : profile) cell = random() % 12 == 0 ? 2 : static_cast<int>(random() % 2);
    std::string text = "gene";
    for (int c = 0; c < features; ++c) text += "\tf" + std::to_string(c);
    text += "\n";
    for (int r = 0; r < rows; ++r) {
        std::vector<int> cells = profiles[random() % profiles.size()];
        // On average a third of the rows get one cell drawn anew, which makes near twins that
        // differ in a single feature. The draw can also hit the value already there and change
        // nothing.
        if (random() % 3 == 0) cells[random() % cells.size()] = static_cast<int>(random() % 3);
        text += "gene " + std::to_string(r);
        for (const int cell : cells) text += std::string("\t") + tokens[cell][random() % 3];
        text += "\n";
    }
    return text;
}

// The single quotes keep a path with spaces in one piece for the shell; the path itself must hold
// no single quote.
std::string gunzip(const std::string& path) { return testing::shell("gzip -dc '" + path + "'").out; }

// Each combination gets a new random table and two runs, a plain one and one with --nodes and
// --groups. The second must leave console and result as in the first, and its tables must equal
// those that expected_tables counts from the same text and lines. The fixed seed makes a failure
// repeatable.
TEST(GeneTables, NodeAndGroupTablesMatchTheTableAndTheResult) {
    std::mt19937_64 random(11);
    for (const int features : {3, 17, 70}) {
        for (const char* threshold : {"0.2", "-1"}) {
            for (const bool collapse : {false, true}) {
                // Thread count and result name vary together: 3 threads go with the compressed
                // result where ORVANDEL_HAVE_ISAL is set, and with plain text otherwise.
                for (const auto& [threads, result_name] : {std::pair{"1", "pairs.tsv"}, std::pair{"3", ORVANDEL_HAVE_ISAL ? "pairs.tsv.gz" : "pairs.tsv"}}) {
                    SCOPED_TRACE(std::to_string(features) + " features, threshold " + threshold + ", " + threads +
                                 " threads, " + result_name + (collapse ? ", collapsed" : ""));
                    ScratchDir dir;
                    const std::string text = repeating_table(30, features, random);
                    write_file(dir.file("t.tsv"), text);
                    const std::string result = dir.file(result_name);
                    std::vector<std::string> options;
                    if (collapse) options.push_back("--collapse");
                    // Puts the shared options in front of both argument lists, so that either both
                    // runs collapse or neither does and their results can be compared.
                    const auto with = [&](std::vector<std::string> arguments) {
                        arguments.insert(arguments.begin(), options.begin(), options.end());
                        return arguments;
                    };
                    const auto plain =
                        testing::run_program(ORVANDEL_BINARY, with({dir.file("t.tsv"), dir.file("plain.tsv"), threshold}));
                    const auto run = testing::run_program(
                        ORVANDEL_BINARY, with({"-t", threads, "--nodes", dir.file("nodes.tsv"), "--groups",
                                               dir.file("groups.tsv"), dir.file("t.tsv"), result, threshold}));
                    ASSERT_EQ(run.exit_status, 0) << run.out;
                    EXPECT_EQ(run.out, plain.out);
                    // result_name is a char pointer, so one side is made a std::string to compare
                    // characters and not addresses.
                    const std::string lines =
                        result_name == std::string("pairs.tsv") ? read_file(result) : gunzip(result);
                    EXPECT_EQ(lines, read_file(dir.file("plain.tsv"))) << "the result does not change";
                    // The degrees are expected from the run's own lines, so the threshold needs no
                    // modelling here; the lines themselves were checked against the plain run just
                    // above.
                    const Expected expected = expected_tables(parse(text), lines, collapse);
                    EXPECT_EQ(read_file(dir.file("nodes.tsv")), expected.nodes);
                    EXPECT_EQ(read_file(dir.file("groups.tsv")), expected.groups);
                }
            }
        }
    }
}

// The example at 0.3 as GraphML: every gene a node with the node table's
// facts, one edge per result line, the nodes before the edges.
const std::string kExampleNodes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
    "  <key id=\"name\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>\n"
    "  <key id=\"present\" for=\"node\" attr.name=\"present\" attr.type=\"int\"/>\n"
    "  <key id=\"prevalence\" for=\"node\" attr.name=\"prevalence\" attr.type=\"double\"/>\n"
    "  <key id=\"entropy\" for=\"node\" attr.name=\"entropy\" attr.type=\"double\"/>\n"
    "  <key id=\"degree\" for=\"node\" attr.name=\"degree\" attr.type=\"int\"/>\n"
    "  <key id=\"representative\" for=\"node\" attr.name=\"representative\" attr.type=\"string\"/>\n"
    "  <key id=\"wmi\" for=\"edge\" attr.name=\"wmi\" attr.type=\"double\"/>\n"
    "  <graph id=\"G\" edgedefault=\"undirected\">\n"
    "    <node id=\"g1\"><data key=\"name\">g1</data><data key=\"present\">3</data><data key=\"prevalence\">0.6000000000</data><data key=\"entropy\">0.9963165196</data><data key=\"degree\">2</data><data key=\"representative\">g1</data></node>\n"
    "    <node id=\"g2\"><data key=\"name\">g2</data><data key=\"present\">2</data><data key=\"prevalence\">0.4000000000</data><data key=\"entropy\">0.8631205686</data><data key=\"degree\">2</data><data key=\"representative\">g2</data></node>\n"
    "    <node id=\"g3\"><data key=\"name\">g3</data><data key=\"present\">2</data><data key=\"prevalence\">0.4000000000</data><data key=\"entropy\">0.9963165196</data><data key=\"degree\">2</data><data key=\"representative\">g3</data></node>\n"
    "    <node id=\"g4\"><data key=\"name\">g4</data><data key=\"present\">3</data><data key=\"prevalence\">0.6000000000</data><data key=\"entropy\">0.9963165196</data><data key=\"degree\">0</data><data key=\"representative\">g4</data></node>\n";
// These join g1, g2 and g3 to each other, which is why the nodes above have degree 2 for those
// three and 0 for g4. A change to one text needs the matching change in the other.
const std::string kExampleEdges =
    "    <edge source=\"g1\" target=\"g2\"><data key=\"wmi\">0.4168321449</data></edge>\n"
    "    <edge source=\"g1\" target=\"g3\"><data key=\"wmi\">0.9963165196</data></edge>\n"
    "    <edge source=\"g2\" target=\"g3\"><data key=\"wmi\">0.4168321449</data></edge>\n";
const std::string kGraphEnd = "  </graph>\n</graphml>\n";

// The document is compared byte for byte, so the order of nodes and edges must not depend on the
// number of threads. At the threshold inf no edge is written, yet the document still holds every
// node and its closing tags.
TEST(GraphmlResult, ExampleAsADocument) {
    for (const char* threads : {"1", "4"}) {
        ScratchDir dir;
        write_file(dir.file("t.tsv"), kExample);
        for (const auto& [threshold, edges] : {std::pair{"0.3", kExampleEdges}, std::pair{"inf", std::string()}}) {
            for (const char* name : {"g.graphml", ORVANDEL_HAVE_ISAL ? "g.graphml.gz" : "g.graphml"}) {
                SCOPED_TRACE(std::string(name) + " at " + threshold + ", " + threads + " threads");
                const auto run = testing::run_program(ORVANDEL_BINARY, {"-t", threads, dir.file("t.tsv"), dir.file(name), threshold});
                ASSERT_EQ(run.exit_status, 0) << run.out;
                const std::string text = std::string(name).ends_with(".gz") ? gunzip(dir.file(name)) : read_file(dir.file(name));
                // With no edge the degrees are 0.
                std::string nodes = kExampleNodes;
                // The text searched for, quotes and bracket included, is 9 characters long, so at
                // + 9 is the digit behind it and the search resumes at at + 10. That works for
                // degrees of one digit. The key line for degree does not match, as a space follows
                // its closing quote.
                if (edges.empty())
                    for (std::size_t at = 0; (at = nodes.find("\"degree\">", at)) != std::string::npos; at += 10)
                        nodes[at + 9] = '0';
                EXPECT_EQ(text, nodes + edges + kGraphEnd);
            }
        }
    }
}

// One refused run. arguments and console are templates that go through with_paths, as the scratch
// directory is known only at run time.
struct Refusal {
    const char* name;
    std::string table;
    std::vector<std::string> arguments;  // {T} table, {O} result, {D} scratch dir
    std::string console;                 // {D} for the scratch dir
};

std::string with_paths(std::string text, const ScratchDir& dir) {
    // The first pair spells out its type so that the bare braces after it can become pairs too.
    // The search goes on behind each inserted path, so a path is not searched for the placeholder
    // it replaced.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{T}", dir.file("t.tsv")},
                                   {"{O}", dir.file("out.graphml")}, {"{D}", dir.path()}})
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    return text;
}

// Labels GraphML cannot hold exactly, labels two nodes share, and outputs
// that would overwrite each other or the table: refused before any file
// changes.
TEST(GraphmlResult, RefusalsLeaveEveryFileAsItWas) {
    const std::string one_row = "\t1\t0\t1\n";
    const std::string header = "gene\ta\tb\tc\ng1\t1\t1\t0\n";
    const std::string start = "row is 2; col is 3\n\nArray complete, Calculation starts\n\n";
    const std::string tail = ". Labels are never altered: rename the gene, or give a result name that does not end in .graphml\n";
    // Byte numbers count from 1 and name the start of the bad sequence: for "s" followed by ed a0
    // 80 it is byte 2, and e4 b8 without its third byte is reported at e4. U+FFFE is well-formed
    // UTF-8, so it gets the XML message instead. {D}/./n.tsv must be recognised as {D}/n.tsv
    // although no such file exists before the run, and the message shows the name as it was given.
    const std::vector<Refusal> cases = {
        {"control character", header + "g\x01x" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"g\\x01x\" (line 3 of the table): its byte 2 (\\x01) is a "
         "character that XML 1.0 cannot hold, not even escaped" + tail},
        {"byte that is no UTF-8", header + "ab\xff" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"ab\\xff\" (line 3 of the table): its byte 3 (\\xff) is not "
         "UTF-8, and GraphML is UTF-8 text" + tail},
        {"overlong form", header + "\xc0\xaf" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"\\xc0\\xaf\" (line 3 of the table): its byte 1 (\\xc0) is "
         "not UTF-8, and GraphML is UTF-8 text" + tail},
        {"surrogate", header + "s\xed\xa0\x80" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"s\\xed\\xa0\\x80\" (line 3 of the table): its byte 2 "
         "(\\xed) is not UTF-8, and GraphML is UTF-8 text" + tail},
        {"sequence cut short", header + "\xe4\xb8" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"\\xe4\\xb8\" (line 3 of the table): its byte 1 (\\xe4) is "
         "not UTF-8, and GraphML is UTF-8 text" + tail},
        {"noncharacter U+FFFE", header + "n\xef\xbf\xbe" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML cannot hold the label \"n\\xef\\xbf\\xbe\" (line 3 of the table): its byte 2 "
         "(\\xef) is a character that XML 1.0 cannot hold, not even escaped" + tail},
        {"label two genes share", header + "g1" + one_row, {"{T}", "{O}", "0.3"},
         "\nOut file Error: GraphML names each node by its label, and the label \"g1\" is on line 2 of the table and on "
         "line 3 of the table; rename one of them, or give a result name that does not end in .graphml\n"},
        {"nodes file is the result", kExample, {"--nodes", "{O}", "{T}", "{O}", "0.3"},
         "\nOut file Error: --nodes and the result name the same file, {O}\n"},
        {"groups file is the nodes file by another name", kExample,
         {"--nodes", "{D}/n.tsv", "--groups", "{D}/./n.tsv", "{T}", "{O}", "0.3"},
         "\nOut file Error: --nodes and --groups name the same file, {D}/./n.tsv\n"},
        {"groups file is the table", kExample, {"--groups", "{T}", "{T}", "{O}", "0.3"},
         "\nOut file Error: --groups {T} is the table itself; it would be overwritten before it is read\n"},
        {"nodes file in a missing directory", kExample, {"--nodes", "{D}/no/n.tsv", "{T}", "{O}", "0.3"},
         "\nNodes file open Error: No such file or directory\n"},
        {"GraphML from shards", kExample, {"--shard", "1/2", "{T}", "{O}", "0.3"},
         "\nOption Error: --shard gives slices of result lines to join; a GraphML result ({O}) cannot be joined from "
         "slices\nUsage: orvandel [ProfileMatrix][output_file][WMI threshold]\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("t.tsv"), c.table);
        // The earlier content makes a truncated or rewritten result visible, which a missing file
        // could not.
        write_file(dir.file("out.graphml"), kEarlier);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(with_paths(argument, dir));
        const auto run = testing::run_program(ORVANDEL_BINARY, arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, with_paths(c.console, dir));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir.file("out.graphml")), kEarlier);
        // Matters most where --groups names the table: opening that output would empty the input.
        EXPECT_EQ(read_file(dir.file("t.tsv")), c.table);
        // No case creates n.tsv beforehand, so finding it would mean that an output was opened
        // before all checks were done.
        EXPECT_FALSE(file_exists(dir.file("n.tsv")));
    }
}

}  // namespace
}  // namespace orvandel
