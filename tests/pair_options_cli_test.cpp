// The pair options on the command line: exact bytes on the worked example,
// their errors, and on random tables the filtered result as the matching
// lines of the unfiltered one, plain or gzip, on any thread count.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "test_support.h"

namespace orvandel {
namespace {

using testing::kEarlier;
using testing::kExample;
using testing::kUsage;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Builds the console text a successful run on a five-column table must print, compared byte for
// byte. {T} stays in as a placeholder, because the table's path is known only once a case has its
// scratch directory. The threshold is passed as text in the form the program prints, six decimals,
// such as 0.300000 for an argument of 0.3.
std::string report(int vectors, long pairs, const std::string& threshold, long below, long above,
                   long written = -1) {
    std::string text = "row is " + std::to_string(vectors) +
                       "; col is 5\n\nArray complete, Calculation starts\n\n"
                       "Weighted mutual infomation calculation for the ProfileMatrix: {T}\nNumber of gene vectors = " +
                       std::to_string(vectors) + "\nNumber of profile features = 5\nNumber of pairs = " +
                       std::to_string(pairs) + "\nNumber of pairs with WMI < " + threshold + " = " +
                       std::to_string(below) + "\nNumber of pairs with WMI > " + threshold + " = " +
                       std::to_string(above) + "\n";
    // -1 stands for a run without a filter, whose report has no such line. Zero is a real count:
    // the case with no gene between the bounds passes 0 and expects "Pairs written = 0".
    if (written >= 0) text += "Pairs written = " + std::to_string(written) + "\n";
    return text;
}

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty: an empty one is found at every position,
// and the loop would keep inserting.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// One command line with all that it must leave behind. The strings may hold the placeholders,
// except for the result, the gene list and the table, which the test uses as they stand.
struct OptionRun {
    const char* name;
    std::vector<std::string> arguments;  // {T} table, {O} result, {G} gene list, {D} scratch dir
    // The file is written for every case, empty if the case has no list, but the program hears of
    // it only through {G} in the arguments.
    std::string genes;                   // written to {G}
    int exit_status;
    std::string console;
    std::string result;  // the earlier result when the run fails
    // Kept last with a default, so that a case names a table only when the worked example does not
    // serve, as for the two collapse cases.
    std::string table = kExample;
};

// Weights 3, 5, 5, 10, 5. g1 and g2: both f1 f2, only g1 f5, neither f3
// f4; s11 s00 = 8 * 15 against s10 s01 = 5 * 0, so +. g1 and g3 are
// complements (-); g2 and g3 share only their absence at f5 (-); g2 and
// g4 have 3 * 10 against 5 * 10 (-). In the collapse table a2 is a (-0 is
// 0) and b2 is b (NA reads as 0), while c's nan makes it a profile of its
// own.
TEST(PairOptions, WorkedExample) {
    // Result lines without their line end, so that a case can append either the detail columns or
    // just a newline. These three lie above 0.3 and the next three below it, hence the 3 and 3 in
    // the reports for that threshold.
    const std::string g1g2 = "g1\tg2\t0.4168321449", g1g3 = "g1\tg3\t0.9963165196", g2g3 = "g2\tg3\t0.4168321449";
    // g4 has f1, f3 and f5. With g1 that gives 8 * 10 against 5 * 5, so +; with g3 it gives 5 * 5
    // against 10 * 8, so -. The sign comes from the weights, while the four detail columns are
    // plain feature counts, 2 1 1 1 for g1 and g4.
    const std::string g1g4 = "g1\tg4\t0.0580838991", g2g4 = "g2\tg4\t0.0093353759", g3g4 = "g3\tg4\t0.0580838991";
    const std::string details_header = "gene_a\tgene_b\twmi\tdirection\tboth\tonly_first\tonly_second\tneither\n";
    // g1 does match and sits in the middle on purpose: the expected error counts 12 labels, not
    // 13, goes from x6 straight to x7, and names ten before "and 2 more".
    const std::string twelve = "x1\nx2\nx3\nx4\nx5\nx6\ng1\nx7\nx8\nx9\nx10\nx11\nx12\n";
    // Prevalence, gene list and collapse lower the number of pairs in the report, since those
    // pairs are not scored; direction and top leave it at 6 and lower only the written count. The
    // number of gene vectors stays that of the table throughout. With g3 listed, for example, 3
    // pairs are scored, g3-g4 falls below 0.3 and 2 are written. The failing cases expect exit
    // status 1, their message followed by the usage text for option errors alone, and the earlier
    // result.
    const std::vector<OptionRun> cases = {
        {"details and header", {"--details", "--header", "{T}", "{O}", "0.3"}, "", 0, report(4, 6, "0.300000", 3, 3),
         details_header + g1g2 + "\t+\t2\t1\t0\t2\n" + g1g3 + "\t-\t0\t3\t2\t0\n" + g2g3 + "\t-\t0\t2\t2\t1\n"},
        {"header alone", {"--header", "{T}", "{O}", "0.3"}, "", 0, report(4, 6, "0.300000", 3, 3),
         "gene_a\tgene_b\twmi\n" + g1g2 + "\n" + g1g3 + "\n" + g2g3 + "\n"},
        {"details of every pair", {"--details", "{T}", "{O}", "-1"}, "", 0, report(4, 6, "-1.000000", 0, 6),
         g1g2 + "\t+\t2\t1\t0\t2\n" + g1g3 + "\t-\t0\t3\t2\t0\n" + g1g4 + "\t+\t2\t1\t1\t1\n" + g2g3 +
             "\t-\t0\t2\t2\t1\n" + g2g4 + "\t-\t1\t1\t2\t1\n" + g3g4 + "\t-\t1\t1\t2\t1\n"},
        {"associated", {"--only", "associated", "{T}", "{O}", "0.3"}, "", 0, report(4, 6, "0.300000", 3, 3, 1),
         g1g2 + "\n"},
        {"dissociated", {"--only=dissociated", "{T}", "{O}", "0.3"}, "", 0, report(4, 6, "0.300000", 3, 3, 2),
         g1g3 + "\n" + g2g3 + "\n"},
        // Shares of ones: g1 0.6, g2 0.4, g3 0.4, g4 0.6.
        {"min prevalence", {"--min-prevalence", "0.6", "{T}", "{O}", "0"}, "", 0, report(4, 1, "0.000000", 0, 1, 1),
         g1g4 + "\n"},
        {"max prevalence", {"--max-prevalence", "0.4", "{T}", "{O}", "0.3"}, "", 0,
         report(4, 1, "0.300000", 0, 1, 1), g2g3 + "\n"},
        {"prevalence bounds with no gene between", {"--min-prevalence", "0.45", "--max-prevalence", "0.55", "{T}", "{O}", "-1"},
         "", 0, report(4, 0, "-1.000000", 0, 0, 0), ""},
        {"genes", {"--genes", "{G}", "{T}", "{O}", "0.3"}, "g3\n", 0, report(4, 3, "0.300000", 1, 2, 2),
         g1g3 + "\n" + g2g3 + "\n"},
        {"genes with CRLF and blank lines", {"--genes", "{G}", "{T}", "{O}", "-1"}, "\r\ng4\r\n\r\ng1\r\n", 0,
         report(4, 5, "-1.000000", 0, 5, 5), g1g2 + "\n" + g1g3 + "\n" + g1g4 + "\n" + g2g4 + "\n" + g3g4 + "\n"},
        // g2 ties between g1 and g3; g4 ties between g1 and g3; only g2-g4
        // is no gene's best.
        {"top 1", {"--top", "1", "{T}", "{O}", "0"}, "", 0, report(4, 6, "0.000000", 0, 6, 5),
         g1g2 + "\n" + g1g3 + "\n" + g1g4 + "\n" + g2g3 + "\n" + g3g4 + "\n"},
        {"top 1 of the associated", {"--top", "1", "--only", "associated", "{T}", "{O}", "0"}, "", 0,
         report(4, 6, "0.000000", 0, 6, 2), g1g2 + "\n" + g1g4 + "\n"},
        {"collapse", {"--collapse", "--details", "{T}", "{O}", "-1"}, "", 0,
         "row is 5; col is 5\n\nArray complete, Calculation starts\n\nWeighted mutual infomation calculation for the "
         "ProfileMatrix: {T}\nNumber of gene vectors = 5\nNumber of profile features = 5\nNumber of pairs = 3\n"
         "Number of pairs with WMI < -1.000000 = 0\nNumber of pairs with WMI > -1.000000 = 3\nPairs written = 3\n",
         "a\tb\t0.9321115676\t-\t0\t3\t2\t0\na\tc\t0.7052683857\t-\t0\t3\t1\t0\nb\tc\t0.7052683857\t+\t1\t0\t0\t3\n",
         "gene\tf1\tf2\tf3\tf4\tf5\na\t1\t1\t0\t0\t1\nb\t0\t0\t1\t1\t0\na2\t1\t1\t0\t-0\t1\nc\t0\t0\t1\tnan\t0\n"
         "b2\t0\t0\t1\t1\tNA\n"},
        {"collapse and genes: a listed copy stands for its representative",
         {"--collapse", "--genes", "{G}", "{T}", "{O}", "-1"}, "b2\n", 0,
         "row is 5; col is 5\n\nArray complete, Calculation starts\n\nWeighted mutual infomation calculation for the "
         "ProfileMatrix: {T}\nNumber of gene vectors = 5\nNumber of profile features = 5\nNumber of pairs = 2\n"
         "Number of pairs with WMI < -1.000000 = 0\nNumber of pairs with WMI > -1.000000 = 2\nPairs written = 2\n",
         "a\tb\t0.9321115676\nb\tc\t0.7052683857\n",
         "gene\tf1\tf2\tf3\tf4\tf5\na\t1\t1\t0\t0\t1\nb\t0\t0\t1\t1\t0\na2\t1\t1\t0\t-0\t1\nc\t0\t0\t1\tnan\t0\n"
         "b2\t0\t0\t1\t1\tNA\n"},

        {"unknown direction", {"--only", "both", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --only takes associated or dissociated, not \"both\"\n" + kUsage, kEarlier},
        {"prevalence above 1", {"--min-prevalence", "1.5", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --min-prevalence needs a number from 0 to 1, not \"1.5\"\n" + kUsage, kEarlier},
        {"prevalence that is no number", {"--max-prevalence", "nan", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --max-prevalence needs a number from 0 to 1, not \"nan\"\n" + kUsage, kEarlier},
        {"prevalence with trailing text", {"--max-prevalence", "0.5x", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --max-prevalence needs a number from 0 to 1, not \"0.5x\"\n" + kUsage, kEarlier},
        {"crossed prevalence bounds", {"--min-prevalence", "0.8", "--max-prevalence", "0.2", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --min-prevalence is above --max-prevalence, so no gene would take part\n" + kUsage, kEarlier},
        {"top 0", {"--top", "0", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --top needs a whole number from 1 to 1000000000, not \"0\"\n" + kUsage, kEarlier},
        {"top that is no number", {"--top", "2.5", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: --top needs a whole number from 1 to 1000000000, not \"2.5\"\n" + kUsage, kEarlier},
        {"a flag given a value", {"--details=yes", "{T}", "{O}", "0.3"}, "", 1,
         "\nOption Error: unknown option \"--details=yes\"\n" + kUsage, kEarlier},
        {"missing gene list", {"--genes", "{D}/none.txt", "{T}", "{O}", "0.3"}, "", 1,
         "\nGene list Error: cannot open {D}/none.txt\n", kEarlier},
        {"empty gene list", {"--genes", "{G}", "{T}", "{O}", "0.3"}, "\n\n", 1,
         "\nGene list Error: {G} lists no gene\n", kEarlier},
        {"one unmatched label", {"--genes", "{G}", "{T}", "{O}", "0.3"}, "g1\nG2\n", 1,
         "\nGene list Error: 1 label of {G} matches no gene of the table: G2\n", kEarlier},
        {"twelve unmatched labels", {"--genes", "{G}", "{T}", "{O}", "0.3"}, twelve, 1,
         "\nGene list Error: 12 labels of {G} match no gene of the table: x1, x2, x3, x4, x5, x6, x7, x8, x9, x10 "
         "and 2 more\n",
         kEarlier},
    };
    for (const OptionRun& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string table = dir.file("table.tsv"), out = dir.file("out.tsv"), genes = dir.file("genes.txt");
        write_file(table, c.table);
        // The output exists before the run, so a failing case shows that the earlier result
        // survives and a successful one that it is replaced in full, even by an empty result.
        write_file(out, kEarlier);
        write_file(genes, c.genes);
        // Turns placeholders into this case's paths, in the arguments and in the expected console
        // text alike, since reports and errors quote the paths they were given.
        const auto fill = [&](const std::string& text) {
            return replace_all(replace_all(replace_all(replace_all(text, "{T}", table), "{O}", out), "{G}", genes), "{D}",
                               dir.path());
        };
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(fill(a));
        const auto run = testing::run_program(ORVANDEL_BINARY, arguments);
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.out, fill(c.console));
        // Errors too are expected in the captured standard output, so the error stream must stay
        // empty for the failing cases as well.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(out), c.result);
    }
}

// Columns and header change only the result; without a filter the report
// is the default one, with no count of written pairs.
TEST(PairOptions, ColumnsLeaveTheReportAsItIs) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), kExample);
    const auto plain = testing::run_program(ORVANDEL_BINARY, {dir.file("t.tsv"), dir.file("o.tsv"), "0.3"});
    // The same table path as in the plain run is needed here, because the report quotes it and the
    // two texts are compared whole.
    const auto detailed =
        testing::run_program(ORVANDEL_BINARY, {"--details", "--header", dir.file("t.tsv"), dir.file("o.tsv"), "0.3"});
    EXPECT_EQ(detailed.out, plain.out);
    // Checking the plain run is enough: the detailed report has just been compared with it.
    EXPECT_EQ(plain.out.find("Pairs written"), std::string::npos);
}

// Core genes (all ones) first: with them left out, the first ten rows
// score no pair, and the first progress line projects none.
TEST(PairOptions, ProgressBeforeAnyScoredPairProjectsNone) {
    std::string table = "g\ta\tb\tc\n";
    // Twelve rows with a share of 1, above the bound of 0.9, cover the first progress line at 10
    // rows completely. With fewer than ten of them, some scored pairs could enter that line.
    for (int r = 0; r < 12; ++r) table += "core" + std::to_string(r) + "\t1\t1\t1\n";
    // The rows alternate between two complementary profiles with shares of 2/3 and 1/3, both
    // within the bound. Thirteen of them make 13 * 12 / 2 = 78 pairs, and the second progress line
    // must project that all of them pass the threshold 0.
    for (int r = 0; r < 13; ++r) table += "x" + std::to_string(r) + (r % 2 ? "\t1\t0\t0\n" : "\t0\t1\t1\n");
    ScratchDir dir;
    write_file(dir.file("t.tsv"), table);
    const auto run = testing::run_program(ORVANDEL_BINARY, {"--max-prevalence", "0.9", dir.file("t.tsv"), dir.file("o.tsv"), "0"});
    EXPECT_EQ(run.exit_status, 0);
    // Both lines are searched as one string, so they must also follow each other directly.
    EXPECT_NE(run.out.find("10 / 25 complete\texpected_total_answer=0\n20 / 25 complete\texpected_total_answer=78\n"),
              std::string::npos)
        << run.out;
}

// Splits without the line ends. A last line with and without its newline gives the same list, so
// comparing lists does not check the final newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An empty field at the very end of a line would be lost, as getline yields nothing after the last
// tab. The caller reads fields 0, 1 and 3 of detailed lines, which have eight columns.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Cuts the line before its count-th tab. After the first round the search starts one past the tab
// just found, or it would find the same one again: for "a\tb\tc\td" and 3 it stops at 1, 3 and 5
// and returns "a\tb\tc". A line with no such tab comes back whole.
std::string first_columns(const std::string& line, int count) {
    std::size_t at = 0;
    for (int k = 0; k < count && at != std::string::npos; ++k) at = line.find('\t', at + (k > 0));
    return line.substr(0, at);
}

// Returns the digits as text, so that a missing line (empty) stays distinct from a count of "0".
// 16 is the length of "Pairs written = ".
std::string written_count(const std::string& console) {
    const std::size_t at = console.find("Pairs written = ");
    return at == std::string::npos ? "" : console.substr(at + 16, console.find('\n', at) - at - 16);
}

// Every filter but --top picks lines of the unfiltered result by facts of
// the table and of the line itself; the filtered result must be exactly
// those lines, in order and byte for byte, on 1 or 4 threads, plain or
// gzip. --top (ranked by exact scores) is checked against the reference
// in the engine tests; here its bytes must not depend on threads or gzip.
TEST(PairOptions, FilteredResultIsTheMatchingPartOfTheWholeOne) {
    // The seed is fixed so that a failing round can be run again. All rounds draw from this one
    // generator, so an added or removed draw changes every table and option set after it.
    std::mt19937_64 random(321);
    int compared = 0;
    for (int round = 0; round < 25; ++round) {
        const testing::StateTable t = testing::random_state_table(3 + static_cast<int>(random() % 60),
                                                                  1 + static_cast<int>(random() % 90), random);
        // Labels of their own, so that each line names its two rows.
        std::vector<std::string> labels;
        // Leads from a label in a result line back to the row of the table, and so to its state
        // string.
        std::map<std::string, std::size_t> row_of;
        std::string text;
        for (const std::string& line : lines_of(t.text)) {
            // Only the first line, the column header, meets an empty text and is taken over
            // unchanged. In each later line the label before the first tab gives way to u0, u1 and
            // so on, in the order of t.states.
            if (text.empty()) {
                text = line + "\n";
                continue;
            }
            labels.push_back("u" + std::to_string(labels.size()));
            row_of[labels.back()] = labels.size() - 1;
            text += labels.back() + line.substr(line.find('\t')) + "\n";
        }
        ScratchDir dir;
        write_file(dir.file("t.tsv"), text);
        // -1 lets every pair through, so that the filters alone decide; 0.05 makes them work
        // together with a threshold.
        const std::string threshold = random() % 2 ? "0.05" : "-1";
        // The reference run always asks for details, even if the filtered one will not, because
        // the expected lines are chosen by the direction column.
        const auto whole = testing::run_program(ORVANDEL_BINARY, {"--details", dir.file("t.tsv"), dir.file("whole.tsv"), threshold});
        ASSERT_EQ(whole.exit_status, 0);
        const std::vector<std::string> whole_lines = lines_of(read_file(dir.file("whole.tsv")));

        std::vector<std::string> options;
        const bool details = random() % 2;
        if (details) options.push_back("--details");
        std::string only;
        // The assignment inside the list passes the drawn direction to the program and keeps it
        // for choosing the expected lines.
        if (random() % 2) options.insert(options.end(), {"--only", only = random() % 2 ? "associated" : "dissociated"});
        double low = 0, high = 1;
        // The lower bound is at most 0.4 and the upper one at least 0.5, so they never cross,
        // which the program would reject as an option error.
        if (random() % 2) options.insert(options.end(), {"--min-prevalence", std::to_string(low = 0.1 * static_cast<double>(random() % 5))});
        if (random() % 2) options.insert(options.end(), {"--max-prevalence", std::to_string(high = 0.5 + 0.1 * static_cast<double>(random() % 6))});
        // A set, since the three draws may repeat a label; the list then holds one to three. Left
        // empty it means that no --genes was given.
        std::set<std::string> listed;
        if (random() % 2) {
            std::string list;
            for (int k = 0; k < 3; ++k) listed.insert(labels[random() % labels.size()]);
            for (const std::string& label : listed) list += label + "\n";
            write_file(dir.file("genes.txt"), list);
            options.insert(options.end(), {"--genes", dir.file("genes.txt")});
        }
        const bool collapse = random() % 2;
        if (collapse) options.push_back("--collapse");
        const bool top = random() % 3 == 0;
        if (top) options.insert(options.end(), {"--top", std::to_string(1 + random() % 3)});

        // Maps each state string to the first row that has it, the representative of its copies
        // under --collapse.
        std::map<std::string, std::size_t> first_of_profile;
        std::vector<bool> part(labels.size()), is_listed(labels.size());
        for (std::size_t r = 0; r < labels.size(); ++r) {
            const std::string& state = t.states[r];
            const double share = static_cast<double>(std::count(state.begin(), state.end(), '1')) / static_cast<double>(state.size());
            // Both bounds are inclusive, as in the worked example, where a minimum of 0.6 keeps
            // the genes with a share of exactly 0.6.
            part[r] = share >= low && share <= high;
            is_listed[r] = listed.empty() || listed.count(labels[r]) > 0;
            // emplace leaves an existing entry alone and returns it, so for a repeated profile
            // first points to the earliest row and fresh is false.
            const auto [first, fresh] = first_of_profile.emplace(state, r);
            if (collapse && !fresh) {
                part[r] = false;
                // A listed copy hands its listing to the representative: if rows 0 and 4 are alike
                // and only u4 is listed, row 4 drops out and row 0 counts as listed. The
                // representative comes earlier in this loop, so its flag is not overwritten
                // afterwards.
                if (is_listed[r]) is_listed[first->second] = true;
            }
        }
        std::vector<std::string> expected;
        for (const std::string& line : whole_lines) {
            const std::vector<std::string> f = fields_of(line);
            const std::size_t i = row_of.at(f[0]), j = row_of.at(f[1]);
            // Both genes must take part, but one listed gene is enough for the pair.
            if (!part[i] || !part[j] || !(is_listed[i] || is_listed[j])) continue;
            if (only == "associated" && f[3] != "+") continue;
            if (only == "dissociated" && f[3] != "-") continue;
            // The first three columns are the same with and without --details, so a plain line can
            // be cut from the detailed one.
            expected.push_back(details ? line : first_columns(line, 3));
        }
        std::string first_bytes;
        for (const char* threads : {"1", "4"}) {
            for (const bool gzip : {false, true}) {
                if (gzip && !ORVANDEL_HAVE_ISAL) continue;
                SCOPED_TRACE("round " + std::to_string(round) + " threads " + threads + (gzip ? " gzip" : ""));
                // The output name alone asks for gzip; no option for it is passed.
                const std::string out = dir.file(gzip ? "part.tsv.gz" : "part.tsv");
                std::vector<std::string> arguments = {"--threads", threads};
                arguments.insert(arguments.end(), options.begin(), options.end());
                arguments.insert(arguments.end(), {dir.file("t.tsv"), out, threshold});
                const auto run = testing::run_program(ORVANDEL_BINARY, arguments);
                ASSERT_EQ(run.exit_status, 0) << run.out;
                // Unpacked first, so that the content is compared and not the compressed bytes.
                const std::string result = gzip ? testing::shell("zcat " + out).out : read_file(out);
                // The bar keeps an empty result from looking like "not set yet". Without it, an
                // empty first result would be replaced by that of the next run, and a difference
                // between the two would pass unnoticed.
                if (first_bytes.empty()) first_bytes = result + "|";
                EXPECT_EQ(result + "|", first_bytes);
                const std::vector<std::string> got = lines_of(result);
                if (!top) {
                    EXPECT_EQ(got, expected);
                }
                // --top keeps a subset of what the other filters pass.
                for (const std::string& line : got)
                    EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end()) << line;
                // Goes by the options given, not by their effect: a drawn minimum of 0.000000
                // excludes no gene, yet the report must still count the written pairs. --details
                // alone is no filter and adds no count.
                const bool counts_written = !only.empty() || !listed.empty() || collapse || top ||
                                            std::find(options.begin(), options.end(), "--min-prevalence") != options.end() ||
                                            std::find(options.begin(), options.end(), "--max-prevalence") != options.end();
                EXPECT_EQ(written_count(run.out), counts_written ? std::to_string(got.size()) : "");
            }
        }
        ++compared;
    }
    // Has to change together with the number of rounds in the loop above.
    EXPECT_EQ(compared, 25);
}

// A gene's top partners may sit in another shard: the shards rank over the
// whole table, so that joined they are the whole run's result.
TEST(PairOptions, ShardsOfAFilteredRunJoinIntoTheWholeRun) {
    std::mt19937_64 random(17);
    const testing::StateTable t = testing::random_state_table(80, 40, random);
    ScratchDir dir;
    write_file(dir.file("t.tsv"), t.text);
    // The sets put --top beside details, collapse and direction, and add one run with a prevalence
    // bound alone.
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--top", "2", "--details"}, {"--collapse", "--only", "associated", "--top", "1"}, {"--max-prevalence", "0.5"}}) {
        std::vector<std::string> whole = options;
        whole.insert(whole.end(), {dir.file("t.tsv"), dir.file("whole.tsv"), "0"});
        ASSERT_EQ(testing::run_program(ORVANDEL_BINARY, whole).exit_status, 0);
        std::string joined;
        // The shards are joined in this order without sorting, so each must hold a contiguous
        // stretch of the whole result. They share one output file, which is therefore read before
        // the next shard writes it.
        for (const char* shard : {"1/3", "2/3", "3/3"}) {
            std::vector<std::string> part = options;
            part.insert(part.end(), {"--shard", shard, dir.file("t.tsv"), dir.file("part.tsv"), "0"});
            ASSERT_EQ(testing::run_program(ORVANDEL_BINARY, part).exit_status, 0);
            joined += read_file(dir.file("part.tsv"));
        }
        // Two empty results would also be equal, so the comparison below means something only if
        // there are lines to compare.
        EXPECT_FALSE(joined.empty());
        EXPECT_EQ(joined, read_file(dir.file("whole.tsv"))) << options[0];
    }
}

}  // namespace
}  // namespace orvandel
