// --tree on the command line: the same bytes for every thread count,
// kernel and shard, errors before any file is written, and the summary's
// account of the null.
#include <gtest/gtest.h>

#include <random>

#include "phylo_simulation.h"
#include "test_support.h"

namespace orvandel::testing {
namespace {

// A table of genes evolved along a random tree, and that tree's Newick.
struct TreeTable {
    std::string table;
    std::string newick;
};

// One engine draws the tree and then the genes in row order, so a seed fixes the whole table. The
// columns g0, g1 and so on have to carry the names of the tree's leaves, because orvandel refuses
// a mismatch.
TreeTable tree_table(int leaves, int genes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    PhyloTree tree;
    LeafFeatures features;
    random_tree(leaves, 0.1, random, tree, features);
    TreeTable out;
    out.newick = newick_text(tree);
    out.table = "gene";
    for (int f = 0; f < leaves; ++f) out.table += "\tg" + std::to_string(f);
    out.table += "\n";
    for (int g = 0; g < genes; ++g) {
        const std::vector<std::uint8_t> cells = evolve_gene(tree, features, GeneModel{}, random);
        out.table += "r" + std::to_string(g);
        for (const std::uint8_t c : cells) out.table += c ? "\t1" : "\t0";
        out.table += "\n";
    }
    return out;
}

// tree_table written to t.tsv and t.nwk in `dir`.
TreeTable write_tree_table(const ScratchDir& dir, int leaves, int genes, std::uint64_t seed) {
    // The texts are also returned, so a test can check the summary's byte count against the Newick
    // itself.
    TreeTable t = tree_table(leaves, genes, seed);
    write_file(dir.file("t.tsv"), t.table);
    write_file(dir.file("t.nwk"), t.newick);
    return t;
}

// Takes one thread with the portable kernel as the reference and compares the other runs with it,
// first for a null from the tree file, then with the word profiles in its place.
TEST(TreeCommandLine, SameBytesForEveryThreadCountKernelAndShard) {
    ScratchDir dir;
    write_tree_table(dir, 40, 150, 8);
    for (const std::string& tree : {dir.file("t.nwk"), std::string("profiles")}) {
        const std::vector<std::string> common = {"--pvalues", "--tree", tree, "--null-pairs", "2000000"};
        auto args = [&](std::vector<std::string> extra, const std::string& out) {
            std::vector<std::string> a = common;
            a.insert(a.end(), extra.begin(), extra.end());
            a.insert(a.end(), {dir.file("t.tsv"), dir.file(out), "0.2"});
            return a;
        };
        // The output names are reused in the second round. Stopping on a nonzero exit keeps a file
        // left by the first round from being read as this run's.
        ASSERT_EQ(run_program(ORVANDEL_BINARY, args({"-t", "1", "--kernel", "portable"}, "one.tsv")).exit_status, 0);
        ASSERT_EQ(run_program(ORVANDEL_BINARY, args({"-t", "6"}, "six.tsv")).exit_status, 0);
        const std::string one = read_file(dir.file("one.tsv"));
        // read_file gives an empty string for a missing file, so two absent results would
        // otherwise compare equal.
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(read_file(dir.file("six.tsv")), one) << tree;
        std::string joined;
        // Joined in order, the shards have to make the whole file, so none may add or repeat a
        // line. They share part.tsv, so each is read before the next run.
        for (const char* shard : {"1/3", "2/3", "3/3"}) {
            ASSERT_EQ(run_program(ORVANDEL_BINARY, args({"--shard", shard}, "part.tsv")).exit_status, 0);
            joined += read_file(dir.file("part.tsv"));
        }
        EXPECT_EQ(joined, one) << tree;
        // Another seed draws another null.
        ASSERT_EQ(run_program(ORVANDEL_BINARY, args({"--seed", "5"}, "seed.tsv")).exit_status, 0);
        // Shows that the seed reaches the result; a null that ignored it would pass the checks
        // above.
        EXPECT_NE(read_file(dir.file("seed.tsv")), one) << tree;
    }
}

TEST(TreeCommandLine, SummaryNamesTheNull) {
    ScratchDir dir;
    const TreeTable t = write_tree_table(dir, 30, 60, 2);
    const auto run = run_program(ORVANDEL_BINARY, {"--pvalues", "--tree", dir.file("t.nwk"), "--null-pairs", "100000",
                                                   "--seed", "9", "--summary", dir.file("s.json"), dir.file("t.tsv"),
                                                   dir.file("o.tsv"), "0.3"});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::string summary = read_file(dir.file("s.json"));
    // 100000 pairs were asked for: 448 null genes make 448 * 447 / 2 = 100128 pairs, while 447
    // would make only 99681. The single search string also fixes the order of the keys.
    EXPECT_NE(summary.find("\"null\": \"tree\", \"kind\": \"tree\", \"tree\": \"" + dir.file("t.nwk") +
                           "\", \"size\": 100128, \"null_genes\": 448, \"seed\": 9"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("--pvalues --tree " + dir.file("t.nwk") + " --null-pairs 100000 --seed 9"),
              std::string::npos)
        << summary;
    // The tree is an input of the run, with its size and checksum.
    EXPECT_NE(summary.find("\"--tree\": {\"path\": \"" + dir.file("t.nwk") + "\", \"checksum\": \""),
              std::string::npos)
        << summary;
    // The closing brace pins the end of the number: a size of 50 does not match a recorded 500.
    EXPECT_NE(summary.find("\"bytes\": " + std::to_string(t.newick.size()) + "}"), std::string::npos) << summary;
}

// The tree is read once, before any output is opened: a file rewritten
// later in the run cannot give the null another tree than the one checked
// and named in the summary, and a tree from a pipe works.
TEST(TreeCommandLine, TreeIsReadOnce) {
    ScratchDir dir;
    write_tree_table(dir, 30, 60, 4);
    // Joined into shell commands, hence the space at both ends; the table is already in here, so
    // only the output and threshold follow.
    const std::string options = " --pvalues --null-pairs 20000 " + dir.file("t.tsv") + " ";
    // LeakSanitizer cannot run under ptrace; the other checks stay on.
    const auto traced = shell("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o " + dir.file("trace") + " -e trace=open,openat -P " + dir.file("t.nwk") +
                              " " + ORVANDEL_BINARY + " --tree " + dir.file("t.nwk") + options + dir.file("file.tsv") +
                              " 0.2 >/dev/null && grep -c 'open' " + dir.file("trace"));
    // The && chain gives 0 only if the traced run succeeds and grep finds a line, so a failing
    // orvandel stops the test here too.
    ASSERT_EQ(traced.exit_status, 0) << "strace is needed for this test";
    // -P limits the trace to the tree's path, so grep counts the opens of that file. The program's
    // own output went to /dev/null and cannot mix with the count.
    EXPECT_EQ(traced.out, "1\n");
    const auto piped = shell("mkfifo " + dir.file("fifo") + " && (cat " + dir.file("t.nwk") + " > " +
                             dir.file("fifo") + " &) && timeout 60 " + ORVANDEL_BINARY + " --tree " + dir.file("fifo") +
                             options + dir.file("fifo.tsv") + " 0.2");
    // cat runs in the background because opening a fifo for writing waits for a reader. A second
    // open by orvandel could wait for a writer that has gone; timeout turns that hang into a
    // nonzero exit.
    ASSERT_EQ(piped.exit_status, 0) << piped.out;
    EXPECT_EQ(read_file(dir.file("fifo.tsv")), read_file(dir.file("file.tsv")));
    EXPECT_FALSE(read_file(dir.file("file.tsv")).empty());
}

// The leaves are matched to the header of the table's one read: a table
// from a pipe has no second read to give.
TEST(TreeCommandLine, TableFromAPipeIsMatchedToTheTree) {
    ScratchDir dir;
    write_tree_table(dir, 30, 60, 4);
    const std::string options = " --pvalues --null-pairs 20000 --tree " + dir.file("t.nwk") + " ";
    ASSERT_EQ(shell(std::string(ORVANDEL_BINARY) + options + dir.file("t.tsv") + " " + dir.file("file.tsv") + " 0.2")
                  .exit_status,
              0);
    // Here the fifo carries the table and the tree is a plain file, the reverse of the test above.
    const auto piped = shell("mkfifo " + dir.file("fifo") + " && (cat " + dir.file("t.tsv") + " > " + dir.file("fifo") +
                             " &) && timeout 60 " + ORVANDEL_BINARY + options + dir.file("fifo") + " " +
                             dir.file("fifo.tsv") + " 0.2");
    ASSERT_EQ(piped.exit_status, 0) << piped.out;
    EXPECT_FALSE(read_file(dir.file("file.tsv")).empty());
    EXPECT_EQ(read_file(dir.file("fifo.tsv")), read_file(dir.file("file.tsv")));
}

// The table has features a, b and c. Each case has to exit 1 with its message on standard output
// and leave no result file.
TEST(TreeCommandLine, BadTreesFailBeforeAnyResult) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), "gene\ta\tb\tc\nr1\t1\t0\t1\nr2\t0\t1\t1\n");
    struct Case {
        std::vector<std::string> options;
        const char* tree;
        // Part of the expected output. TREE stands for the tree's path, which is known only at run
        // time and put in below; the lowercase --tree does not match it.
        const char* message;
    } cases[] = {
        {{"--pvalues"}, "(a,b,(c,d));", "1 leaf of TREE is not a profile feature of the table: d"},
        {{"--pvalues"}, "(a,b);", "1 profile feature of the table is not a leaf of TREE: c"},
        {{"--pvalues"}, "(a,b,c", "TREE is malformed at byte offset 6: expected ',' or ')'"},
        {{}, "(a,b,c);", "--tree gives the p-values of --pvalues: give it with --pvalues"},
        {{"--pvalues", "--null-pairs", "0"}, "(a,b,c);", "--null-pairs needs a whole number"},
        {{"--pvalues", "--seed", "-1"}, "(a,b,c);", "--seed needs a whole number"},
    };
    // In the malformed case the text (a,b,c fills offsets 0 to 5, so offset 6 is its end, where a
    // comma or bracket was still due.
    for (const Case& c : cases) {
        write_file(dir.file("t.nwk"), c.tree);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--tree", dir.file("t.nwk"), dir.file("t.tsv"), dir.file("o.tsv"), "0"});
        const auto run = run_program(ORVANDEL_BINARY, args);
        EXPECT_EQ(run.exit_status, 1) << c.tree;
        std::string message = c.message;
        const std::size_t at = message.find("TREE");
        if (at != std::string::npos) message.replace(at, 4, dir.file("t.nwk"));
        EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
        EXPECT_FALSE(file_exists(dir.file("o.tsv"))) << c.tree;
    }
    // A packed table keeps no feature labels; profiles needs none.
    ASSERT_EQ(run_program(ORVANDEL_BINARY, {"--pack", dir.file("t.orvpack"), dir.file("t.tsv")}).exit_status, 0);
    // This tree fits the features of the table, so the refusal has to come from the packed form.
    write_file(dir.file("t.nwk"), "(a,b,c);");
    auto run = run_program(ORVANDEL_BINARY,
                           {"--pvalues", "--tree", dir.file("t.nwk"), dir.file("t.orvpack"), dir.file("o.tsv"), "0"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("packed table"), std::string::npos) << run.out;
    run = run_program(ORVANDEL_BINARY, {"--pvalues", "--tree", "profiles", "--null-pairs", "1000", dir.file("t.orvpack"),
                                        dir.file("o.tsv"), "0"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
}

}  // namespace
}  // namespace orvandel::testing
