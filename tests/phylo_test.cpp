// Trees as files give them, their match to the table, parsimony counts,
// simulated null genes and neighbour joining.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <tuple>

#include "phylo/neighbour_joining.h"
#include "phylo/newick_reader.h"
#include "phylo/null_genes.h"
#include "phylo/parsimony.h"
#include "phylo/pure_pair_scores.h"
#include "phylo/tree_features.h"
#include "phylo/tree_null.h"
#include "output/memory_sink.h"
#include "phylo_simulation.h"
#include "scoring/pair_scan.h"
#include "significance/tree_pair_null.h"
#include "test_support.h"

namespace orvandel::testing {
namespace {

// Leaf names in node order, with their branch lengths ("-" when missing).
std::string leaves_text(const PhyloTree& tree) {
    std::string text;
    for (const std::int64_t v : tree_leaves(tree)) {
        char length[32] = "-";
        // A NaN branch length is how the tree marks a missing one, and it stays "-" here. %g drops
        // trailing zeros and exponents where it can, so the input "3e-2" comes back as "0.03".
        if (!std::isnan(tree.branch_length[v])) std::snprintf(length, sizeof length, "%g", tree.branch_length[v]);
        text += (text.empty() ? "" : " ") + tree.label[v] + ":" + length;
    }
    return text;
}

// Each case goes through parse_newick and is judged by its leaves in node order and by its node
// count. The count takes in the inner nodes and the root: "((A,B),C);" has 3 leaves, 1 inner node
// and the root, so 5.
TEST(NewickReader, ReadsTreesAsToolsWriteThem) {
    struct Case {
        const char* text;
        const char* leaves;
        std::int64_t nodes;
    } cases[] = {
        {"((A:0.1,B:0.2):0.05,C:0.3);", "A:0.1 B:0.2 C:0.3", 5},
        {"((A,B),C);", "A:- B:- C:-", 5},                           // no lengths, no final newline
        {"(A:0,B:0,C:0);\n", "A:0 B:0 C:0", 4},                      // zero lengths, unrooted
        {"[&R] ((A:1,B:1)95:0.5,(C:1,D:1)0.87:0.5);\r\n", "A:1 B:1 C:1 D:1", 7},  // support values
        {"('E. coli K-12':1,'it''s':2,'a,b(c)':3);", "E. coli K-12:1 it's:2 a,b(c):3", 4},
        {"(A[&height=1]:1[note],B : 2 , [x] C:3e-2) root ;", "A:1 B:2 C:0.03", 4},
        {"(GCA_000_1:1,GCA_000_2:1,(x,y,z,w):1);", "GCA_000_1:1 GCA_000_2:1 x:- y:- z:- w:-", 8},  // multifurcation
        {"((((A,B),C),D),E);", "A:- B:- C:- D:- E:-", 9},
        {"A;", "A:-", 1},
    };
    for (const Case& c : cases) {
        PhyloTree tree;
        // A Status converts to true when it holds a failure, so ASSERT_FALSE means that the parse
        // went well. The assertion stops the test at once, because the checks below need a filled
        // tree.
        ASSERT_FALSE(parse_newick(c.text, "t.nwk", tree)) << c.text;
        EXPECT_EQ(leaves_text(tree), c.leaves) << c.text;
        EXPECT_EQ(tree.node_count(), c.nodes) << c.text;
        // Parents are numbered before their children and the root is node 0. A walk up from a node
        // therefore ends at 0, and a loop over the branches can start at 1; the parsimony and
        // neighbour-joining tests below rely on both.
        for (std::int64_t v = 1; v < tree.node_count(); ++v) EXPECT_LT(tree.parent[v], v);
    }
}

// Offsets count bytes from 0 and point at the first byte that can't be accepted, or one past the
// end when the text runs out: "((A,B),C)" is 9 bytes long, so the missing ';' is reported at 9. An
// unclosed quote or comment is reported where it was opened instead, since the reader only notices
// it at the end.
TEST(NewickReader, MalformedTreesNameOffsetAndExpectation) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "at byte offset 0: expected '(' or a leaf name"},
        {"((A,B),C)", "at byte offset 9: expected ';' to end the tree"},
        {"((A,B),C;", "at byte offset 8: expected ',' or ')'"},
        {"((A,B),);", "at byte offset 7: expected a leaf name or '('"},
        {"((A:x,B),C);", "at byte offset 4: expected a branch length"},
        {"(('A,B),C);", "expected a closing quote for the label opened at byte offset 2"},
        {"((A,B)[oops,C);", "expected ']' to close the comment opened at byte offset 6"},
        {"(A,B);(C,D);", "at byte offset 6: expected the end of the file after the tree's ';'"},
    };
    for (const Case& c : cases) {
        PhyloTree tree;
        const Status failure = parse_newick(c.text, "t.nwk", tree);
        ASSERT_TRUE(failure) << c.text;
        // The message is checked in two pieces, the file's name and the expectation, so the words
        // between them may change without breaking the test.
        EXPECT_NE(failure->message.find("t.nwk is malformed"), std::string::npos) << failure->message;
        EXPECT_NE(failure->message.find(c.message), std::string::npos) << failure->message;
    }
}

TEST(NewickReader, MissingFileIsAnError) {
    PhyloTree tree;
    const Status failure = read_newick_file("/nonexistent/tree.nwk", tree);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->message.find("cannot open /nonexistent/tree.nwk"), std::string::npos);
}

TEST(TreeFeatures, LeavesAndFeaturesMatchOneToOne) {
    PhyloTree tree;
    ASSERT_FALSE(parse_newick("((f3,f1),(f2,f4));", "t", tree));
    LeafFeatures leaves;
    ASSERT_FALSE(match_leaves_to_features(tree, "t", {"f1", "f2", "f3", "f4"}, leaves));
    // The leaves come in node order f3, f1, f2, f4 while the features are listed f1 to f4, so the
    // matched indices are 2, 0, 1, 3. A match that simply numbered the leaves as they came would
    // give 0, 1, 2, 3 and fail.
    std::vector<std::int64_t> matched;
    for (const std::int64_t v : tree_leaves(tree)) matched.push_back(leaves.feature_of_node[v]);
    EXPECT_EQ(matched, (std::vector<std::int64_t>{2, 0, 1, 3}));

    std::vector<std::string> many;
    std::string newick = "(";
    // Twelve unknown leaves, x0 to x11, are more than the ten names that the message spells out,
    // so the last two must be summed up as "and 2 more". The leaf f1 does match, which leaves the
    // unknown leaves as the only reason to fail.
    for (int k = 0; k < 12; ++k) newick += (k ? ",x" : "x") + std::to_string(k);
    newick += ",f1);";
    ASSERT_FALSE(parse_newick(newick, "t", tree));
    Status failure = match_leaves_to_features(tree, "t", {"f1"}, leaves);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->message.find("12 leaves of t are not a profile feature of the table: x0, x1, x2, x3, x4, x5, "
                                    "x6, x7, x8, x9 and 2 more"),
              std::string::npos)
        << failure->message;

    // The other direction: every leaf has a feature, but the feature f3 has no leaf. The singular
    // wording for a count of one is checked as well.
    ASSERT_FALSE(parse_newick("(f1,f2);", "t", tree));
    failure = match_leaves_to_features(tree, "t", {"f1", "f2", "f3"}, leaves);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->message.find("1 profile feature of the table is not a leaf of t: f3"), std::string::npos)
        << failure->message;

    // All names are known on both sides here, so only the repeated f1 can cause the failure. Two
    // leaves for one feature would break the one-to-one match.
    ASSERT_FALSE(parse_newick("(f1,f2,f1);", "t", tree));
    failure = match_leaves_to_features(tree, "t", {"f1", "f2"}, leaves);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->message.find("stand for a second leaf: f1"), std::string::npos) << failure->message;
}

ProfileMatrix table_from(const std::string& text) { return load_table_text(text); }

TEST(Parsimony, CountsTheLeastChanges) {
    // ((f1,f2),(f3,f4),f5): a multifurcating root.
    PhyloTree tree;
    ASSERT_FALSE(parse_newick("((f1,f2),(f3,f4),f5);", "t", tree));
    LeafFeatures leaves;
    ASSERT_FALSE(match_leaves_to_features(tree, "t", {"f1", "f2", "f3", "f4", "f5"}, leaves));
    const ProfileMatrix table = table_from(
        "g\tf1\tf2\tf3\tf4\tf5\n"
        "same\t1\t1\t1\t1\t1\n"
        "clade\t1\t1\t0\t0\t0\n"
        "two_clades\t1\t1\t1\t1\t0\n"
        "scattered\t1\t0\t1\t0\t1\n"
        "unknown\t1\t0.5\t0\t0\tnan\n"
        "lone\t0\t0\t0\t0\t1\n");
    // Worked counts: "scattered" has one present and one absent leaf in each of the two pairs,
    // which costs a change in each, and f5 agrees with a present root, so 2. "two_clades" needs a
    // single change on the branch to f5. In "unknown" the cells 0.5 and nan fit either state, so
    // only the split between f1 and the pair f3, f4 costs a change.
    const GeneChanges changes = count_changes(tree, leaves, table, 2);
    EXPECT_EQ(changes.change_count, (std::vector<std::int32_t>{0, 1, 1, 2, 1, 1}));
    // The root states are those that reach the least count. In the row "lone" an absent root needs
    // one change, above f5, while a present root needs one above each of the two pairs, so only
    // absent is left.
    EXPECT_EQ(changes.root_states[0], kCanBePresent);
    EXPECT_EQ(changes.root_states[5], kCanBeAbsent);
    // Against an exhaustive search over every labelling of the inner nodes.
    std::mt19937_64 random(5);
    PhyloTree big;
    LeafFeatures big_leaves;
    // The tree must stay small, as the search below tries 2 to the power of the number of inner
    // nodes. With 9 leaves and at least two children under each inner node there are at most 8 of
    // those, so 256 labellings for each gene.
    random_tree(9, 0.1, random, big, big_leaves);
    std::vector<std::vector<std::uint8_t>> genes;
    for (int g = 0; g < 60; ++g) {
        std::vector<std::uint8_t> row(9);
        for (auto& cell : row) cell = static_cast<std::uint8_t>(random() & 1);
        genes.push_back(row);
    }
    const ProfileMatrix random_table = table_of_genes(genes);
    const GeneChanges fitch = count_changes(big, big_leaves, random_table, 3);
    std::vector<std::int64_t> inner;
    for (std::int64_t v = 0; v < big.node_count(); ++v)
        if (!big.is_leaf(v)) inner.push_back(v);
    for (int g = 0; g < 60; ++g) {
        // The start value is far above any cost this tree can have, so the first labelling
        // replaces it.
        int best = 1 << 30;
        // Bit k of the mask is the state of the k-th inner node, so counting the mask up visits
        // each labelling once. The shift by inner.size() holds only while there are fewer than 32
        // inner nodes.
        for (std::uint32_t mask = 0; mask < (1u << inner.size()); ++mask) {
            std::vector<std::uint8_t> state(static_cast<std::size_t>(big.node_count()));
            for (std::size_t k = 0; k < inner.size(); ++k) state[inner[k]] = (mask >> k) & 1;
            // Leaves take the gene's observed cell, looked up through the feature matched to the
            // leaf, because node numbers and table columns are ordered differently.
            for (std::int64_t v = 0; v < big.node_count(); ++v)
                if (big.is_leaf(v)) state[v] = genes[g][big_leaves.feature_of_node[v]];
            int cost = 0;
            // Each node below the root stands for the branch to its parent, and a branch costs 1
            // when the states at its ends differ. Node 0 is left out because no branch leads to
            // it.
            for (std::int64_t v = 1; v < big.node_count(); ++v) cost += state[v] != state[big.parent[v]];
            best = std::min(best, cost);
        }
        EXPECT_EQ(fitch.change_count[g], best) << "gene " << g;
    }
}

// 64 genes at a time against one at a time, unknown cells and a batch cut
// short included, on a binary tree and on one with a node of many children.
TEST(Parsimony, SixtyFourAtATimeMatchesOneAtATime) {
    std::mt19937_64 random(17);
    PhyloTree binary;
    LeafFeatures binary_leaves;
    random_tree(70, 0.1, random, binary, binary_leaves);
    PhyloTree star;
    // Only f0 and f1 share an inner node; the other 68 leaves hang from the root, which so has 69
    // children, more than a 64-bit word has bits.
    std::string newick = "((f0,f1)";
    for (int f = 2; f < 70; ++f) newick += ",f" + std::to_string(f);
    ASSERT_FALSE(parse_newick(newick + ");", "t", star));
    std::vector<std::string> labels;
    // The labels are listed in the same order as the table's header below, so a feature index from
    // the match is also the column of the table.
    for (int f = 0; f < 70; ++f) labels.push_back("f" + std::to_string(f));
    LeafFeatures star_leaves;
    ASSERT_FALSE(match_leaves_to_features(star, "t", labels, star_leaves));
    std::string text = "g";
    for (const std::string& label : labels) text += "\t" + label;
    text += "\n";
    // With 64 genes to a batch, 150 rows make two full batches and one of 22.
    for (int g = 0; g < 150; ++g) {
        text += "r" + std::to_string(g);
        const unsigned odd_share = g % 3 == 0 ? 10 : 0;  // a third of the rows have unknown cells
        // The share of ones is drawn once for a row, so the rows run from nearly all absent to
        // nearly all present and the change counts vary widely.
        const unsigned ones = static_cast<unsigned>(random() % 100);
        for (int f = 0; f < 70; ++f) {
            const unsigned draw = static_cast<unsigned>(random() % 100);
            // The unknown share is tested first and is taken out of the ones. In a row with ones
            // at 30, draws 0 to 9 give an unknown cell, 10 to 29 a present one and the rest an
            // absent one.
            text += draw < odd_share ? "\t0.5" : draw < ones ? "\t1" : "\t0";
        }
        text += "\n";
    }
    const ProfileMatrix table = table_from(text);
    for (const auto& [tree, leaves] : {std::pair{&binary, &binary_leaves}, std::pair{&star, &star_leaves}}) {
        const GeneChanges fast = count_changes(*tree, *leaves, table, 3);
        // The oracle runs on one thread and the fast count on three, so a difference would also
        // show up an error in how the genes are shared among threads.
        const GeneChanges oracle = count_changes_one_at_a_time(*tree, *leaves, table, 1);
        EXPECT_EQ(fast.change_count, oracle.change_count);
        EXPECT_EQ(fast.root_states, oracle.root_states);
    }
}

TEST(NullGenes, MatchTheDrawnCountsAndDoNotDependOnThreads) {
    std::mt19937_64 random(3);
    PhyloTree tree;
    LeafFeatures leaves;
    random_tree(40, 0.1, random, tree, leaves);
    GeneChanges observed;
    // Entry k of change_count goes with entry k of root_states; together they describe one
    // observed gene. The third gene allows either root state, the others just one.
    observed.change_count = {0, 1, 3, 7};
    observed.root_states = {kCanBePresent, kCanBeAbsent, kCanBeAbsent | kCanBePresent, kCanBeAbsent};
    NullGeneSettings settings;
    settings.gene_count = 2000;
    settings.seed = 99;
    settings.threads = 1;
    std::vector<std::int32_t> counted;
    // Only this first run asks for the drawn counts. They can be used for the checks further down
    // because the same matrix, "one", is the one recounted there.
    const ProfileMatrix one = simulate_null_genes(tree, leaves, 40, observed, settings, &counted);
    settings.threads = 7;
    const ProfileMatrix seven = simulate_null_genes(tree, leaves, 40, observed, settings);
    EXPECT_EQ(one.present_bits, seven.present_bits);
    settings.seed = 100;
    // Another seed must give other genes; otherwise the equality above could hold merely because
    // the seed was ignored.
    EXPECT_NE(simulate_null_genes(tree, leaves, 40, observed, settings).present_bits, one.present_bits);
    // Each null gene's own parsimony count is one of the drawn counts, and
    // each count turns up about as often as the others.
    const GeneChanges recount = count_changes(tree, leaves, one, 4);
    // The equality holds gene by gene. A simulated gene must therefore really need as many changes
    // as were drawn for it, and changes that undo one another along a path would make the recount
    // smaller.
    EXPECT_EQ(recount.change_count, counted);
    std::vector<int> seen(8, 0);
    for (const std::int32_t c : counted) {
        // This also guards the index below: "seen" has 8 slots, enough for counts up to 7.
        ASSERT_TRUE(c == 0 || c == 1 || c == 3 || c == 7) << c;
        ++seen[c];
    }
    // Four observed genes drawn equally often over 2000 null genes give 500 each. The standard
    // deviation is about 19, so a margin of 90 leaves out only very unlikely draws, and the fixed
    // seed makes the outcome repeatable.
    for (const int c : {0, 1, 3, 7}) EXPECT_NEAR(seen[c], 500, 90) << c;
    // A gene with no change keeps its root state everywhere.
    for (std::int64_t g = 0; g < one.vector_count; ++g) {
        // Only the first observed gene has a count of 0, and its root can only be present, so all
        // 40 cells of such a null gene must be present.
        if (counted[g] != 0) continue;
        for (std::int64_t f = 0; f < 40; ++f) EXPECT_EQ(one.cell(g, f), CellState::present);
    }
}

// The 64-gene simulation makes the very genes of the one-at-a-time oracle:
// binary and multifurcating trees (a node of 70 children, as a tree of
// clades has), a node with one child, lengths or none, batches cut short.
TEST(NullGenes, SixtyFourAtATimeMatchesOneAtATime) {
    std::mt19937_64 random(11);
    PhyloTree binary;
    LeafFeatures binary_leaves;
    random_tree(90, 0.1, random, binary, binary_leaves);
    std::string clades = "(";
    for (int c = 0; c < 70; ++c) {
        clades += c ? ",(" : "(";
        // Clade c holds c % 5 + 1 leaves, so from 1 to 5, and clades 0, 5, 10 and so on give nodes
        // with one child. The names start at c * 5 and k stays below 5, so no name turns up twice.
        for (int k = 0; k < c % 5 + 1; ++k) clades += (k ? ",f" : "f") + std::to_string(c * 5 + k) + ":0." + std::to_string(k + 1);
        clades += "):1";
    }
    clades += ");";
    struct Case {
        std::string newick;  // empty: the random binary tree
        // The gene counts cut the last batch at different places: 777 is 12 batches of 64 and 9
        // more, 130 leaves 2 over, 64 fills one batch exactly and 5 doesn't fill even the first.
        std::int64_t genes;
    } cases[] = {{"", 1000}, {clades, 777}, {"((A,B):1,(C),((D,E,F)));", 130}, {"(A,B,C,D,E,F,G,H);", 64},
                 {"((A:0,B:2):0,(C:1,D:0):3,E:0);", 200}, {"A;", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newick.empty() ? "random binary tree" : c.newick.substr(0, 40));
        PhyloTree tree = binary;
        LeafFeatures leaves = binary_leaves;
        if (!c.newick.empty()) {
            ASSERT_FALSE(parse_newick(c.newick, "t", tree));
            std::vector<std::string> labels;
            // The labels are taken from the tree itself in node order, so the match always
            // succeeds and feature f is the f-th leaf.
            for (const std::int64_t v : tree_leaves(tree)) labels.push_back(tree.label[v]);
            ASSERT_FALSE(match_leaves_to_features(tree, "t", labels, leaves));
        }
        const std::int64_t features = static_cast<std::int64_t>(tree_leaves(tree).size());
        GeneChanges observed;
        for (int k = 0; k < 40; ++k) {
            // A quarter of the genes are fixed at no change. The others may ask for more changes
            // than the tree can show: for "A;" the draw runs from 0 to 4, though a single leaf
            // never needs a change.
            observed.change_count.push_back(k % 4 == 0 ? 0 : static_cast<std::int32_t>(random() % (features + 4)));
            // The value runs from 1 to 3 and never 0, as a gene with no possible root state would
            // leave nothing to start from.
            observed.root_states.push_back(static_cast<std::uint8_t>(1 + random() % 3));
        }
        for (const int threads : {1, 5}) {
            NullGeneSettings settings{c.genes, 42, threads};
            std::vector<std::int32_t> fast_changes, oracle_changes;
            const ProfileMatrix fast = simulate_null_genes(tree, leaves, features, observed, settings, &fast_changes);
            const ProfileMatrix oracle =
                simulate_null_genes_one_at_a_time(tree, leaves, features, observed, settings, &oracle_changes);
            EXPECT_EQ(fast.present_bits, oracle.present_bits);
            // The totals of ones are stored beside the bits, so they are compared on their own:
            // equal bits don't prove that the sums were kept in step with them.
            EXPECT_EQ(fast.feature_ones, oracle.feature_ones);
            EXPECT_EQ(fast.total_ones, oracle.total_ones);
            EXPECT_EQ(fast_changes, oracle_changes);
            // The reported change counts must be those the finished genes really need. This
            // matters where more changes were drawn than the tree can hold, as the reported count
            // then has to be the lower one.
            EXPECT_EQ(count_changes(tree, leaves, fast, 2).change_count, fast_changes);
        }
    }
}

TEST(NullGenes, ChangesFallOnBranchesByLength) {
    // One long branch above A takes nearly every single change.
    PhyloTree tree;
    ASSERT_FALSE(parse_newick("(A:100,B:0.001,C:0.001,D:0.001);", "t", tree));
    LeafFeatures leaves;
    ASSERT_FALSE(match_leaves_to_features(tree, "t", {"A", "B", "C", "D"}, leaves));
    // One change from an absent root turns exactly one part of the tree present. On this star each
    // branch ends in a leaf, so the present leaf tells which branch took the change.
    GeneChanges observed{{1}, {kCanBeAbsent}};
    NullGeneSettings settings{1000, 1, 2};
    const ProfileMatrix genes = simulate_null_genes(tree, leaves, 4, observed, settings);
    int a_alone = 0;
    for (std::int64_t g = 0; g < 1000; ++g) a_alone += genes.cell(g, 0) == CellState::present;
    // Branch A holds 100 of a total length of 100.003, so by length about 0.03 of the 1000 changes
    // are expected elsewhere. The bound of 990 is far from that, yet fails at once if the lengths
    // are ignored.
    EXPECT_GT(a_alone, 990);
    // Without lengths every branch is alike.
    ASSERT_FALSE(parse_newick("(A,B,C,D);", "t", tree));
    // The earlier match of leaves still fits, because the new tree has the same shape and the same
    // leaf order and so the same node numbers.
    const ProfileMatrix even = simulate_null_genes(tree, leaves, 4, observed, settings);
    a_alone = 0;
    for (std::int64_t g = 0; g < 1000; ++g) a_alone += even.cell(g, 0) == CellState::present;
    // Four equal branches share 1000 changes, so 250 are expected above A. The standard deviation
    // is about 14, which puts the margin of 60 at more than four of them.
    EXPECT_NEAR(a_alone, 250, 60);
}

TEST(NeighbourJoining, RecoversAnAdditiveTree) {
    // Distances of the tree ((A:1,B:2):1,C:3,(D:1,E:1):2): every split is
    // recovered, with its lengths.
    const char* names[] = {"A", "B", "C", "D", "E"};
    // Each entry is a path length in the tree above. From A to D it is 1 + 1 + 2 + 1 = 5, and from
    // B to C it is 2 + 1 + 3 = 6.
    const double d[5][5] = {{0, 3, 5, 5, 5}, {3, 0, 6, 6, 6}, {5, 6, 0, 6, 6}, {5, 6, 6, 0, 2}, {5, 6, 6, 2, 0}};
    std::vector<double> distances;
    for (auto& row : d) distances.insert(distances.end(), row, row + 5);
    PhyloTree tree;
    LeafFeatures leaves;
    neighbour_joining(distances, 5, 3, tree, leaves);
    // An unrooted tree of 5 leaves with three branches at each inner node has 3 inner nodes, so 8
    // nodes in all. Node 0, the root, is one of these and not an extra node on a branch.
    ASSERT_EQ(tree.node_count(), 8);
    // The path length between every two leaves is the distance.
    std::vector<std::int64_t> node_of(5);
    // Inner nodes carry a negative feature index, so the test picks the leaves alone and node_of
    // turns the match round, from feature to node.
    for (std::int64_t v = 0; v < tree.node_count(); ++v)
        if (leaves.feature_of_node[v] >= 0) node_of[leaves.feature_of_node[v]] = v;
    // Sums the branch lengths from v up to the root. The loop stops at node 0 before its branch
    // length is read, since the root has no branch above it.
    auto depth = [&](std::int64_t v) {
        double total = 0;
        for (; v > 0; v = tree.parent[v]) total += tree.branch_length[v];
        return total;
    };
    // Marks a and all its ancestors, then climbs from b to the first marked node. The root is
    // always marked, so the climb ends, and the -1 ends the marking without reading a parent of
    // the root.
    auto ancestor = [&](std::int64_t a, std::int64_t b) {
        std::vector<std::uint8_t> up(static_cast<std::size_t>(tree.node_count()), 0);
        for (; a >= 0; a = a > 0 ? tree.parent[a] : -1) up[a] = 1;
        while (!up[b]) b = tree.parent[b];
        return b;
    };
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) {
            // Both depths contain the stretch from the root to the common ancestor, so it is taken
            // off twice. The result doesn't depend on where the tree is rooted or how its nodes
            // are numbered, which the method is free to choose.
            const double path = depth(node_of[a]) + depth(node_of[b]) - 2 * depth(ancestor(node_of[a], node_of[b]));
            EXPECT_NEAR(path, d[a][b], 1e-9) << names[a] << names[b];
        }
}

TEST(NeighbourJoining, FeatureDistancesSkipUnknownCells) {
    const ProfileMatrix table = table_from(
        "g\tf1\tf2\tf3\n"
        "a\t1\t0\t1\n"
        "b\t1\t0.5\t0\n"
        "c\t0\t0\t1\n");
    // The result is a square matrix stored row by row, so the distance of features i and j among
    // three is at i * 3 + j. Each distance is the share of differing genes among those known in
    // both features.
    const std::vector<double> d = feature_distances(table, 2);
    EXPECT_DOUBLE_EQ(d[0 * 3 + 1], 1.0 / 2.0);  // b is unknown in f2
    // All three genes are known in f1 and f3: gene a agrees, b and c differ, so 2 of 3. For f2 and
    // f3 gene b drops out and both genes left differ, so 2 of 2.
    EXPECT_DOUBLE_EQ(d[0 * 3 + 2], 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(d[1 * 3 + 2], 2.0 / 2.0);
    EXPECT_DOUBLE_EQ(d[2 * 3 + 1], d[1 * 3 + 2]);
}

// The distances against a count cell by cell over genes in several words
// (unknown cells among them), and the vector search of each join against
// the one-at-a-time one, above the size where joins go to threads and with
// many tied distances: the same tree to the bit.
TEST(NeighbourJoining, FastPathsMatchTheirOracles) {
    std::mt19937_64 random(8);
    // Columns cut at odd places among the genes' words: unknown cells in
    // some genes, or every cell 0 or 1 (another way of counting).
    for (const bool unknown_cells : {true, false}) {
        SCOPED_TRACE(unknown_cells ? "with unknown cells" : "every cell 0 or 1");
        std::string text = "g";
        // Neither gene count is a multiple of 64: 150 leaves 22 over and 200 leaves 8, so the last
        // word of a column is only partly filled in both rounds.
        const int features = unknown_cells ? 300 : 130, genes = unknown_cells ? 150 : 200;
        for (int f = 0; f < features; ++f) text += "\tf" + std::to_string(f);
        text += "\n";
        for (int g = 0; g < genes; ++g) {
            text += "r" + std::to_string(g);
            for (int f = 0; f < features; ++f) {
                const unsigned draw = static_cast<unsigned>(random() % 100);
                // Unknown cells come only in every fourth row, so rows with and without them are
                // mixed. There they take 8 of 100 draws out of the 40 that would otherwise be
                // present.
                text += unknown_cells && g % 4 == 0 && draw < 8 ? "\t0.5" : draw < 40 ? "\t1" : "\t0";
            }
            text += "\n";
        }
        const ProfileMatrix table = table_from(text);
        const std::vector<double> d = feature_distances(table, 4);
        // The whole square is checked, not just one half, so the symmetry and the zero diagonal
        // are tested too.
        for (int a = 0; a < features; ++a)
            for (int b = 0; b < features; ++b) {
                int differ = 0, known = 0;
                for (int g = 0; g < genes; ++g) {
                    const CellState x = table.cell(g, a), y = table.cell(g, b);
                    if (x == CellState::other || y == CellState::other) continue;
                    ++known;
                    differ += x != y;
                }
                // Two features with no gene known in both are given distance 0 instead of 0 / 0,
                // which would be NaN. Exact equality can be asked for because both sides should be
                // one division of the same two whole numbers.
                ASSERT_EQ(d[a * features + b], a == b || known == 0 ? 0.0 : static_cast<double>(differ) / known)
                    << a << " " << b;
            }
        std::vector<double> tied = d;
        // Rounding to quarters makes the ties. Independent columns with 40 in 100 ones differ in
        // about 0.48 of the genes, and most such distances become 0.5, so the choice among equal
        // joins decides the tree and both searches have to make it alike.
        for (double& x : tied) x = std::round(x * 4) / 4;
        // The cast gives both pointers the same type. Without it the list would mix a pointer to
        // const with a plain one and its type couldn't be deduced.
        for (const std::vector<double>* distances : {&d, static_cast<const std::vector<double>*>(&tied)}) {
            PhyloTree fast, oracle;
            LeafFeatures fast_leaves, oracle_leaves;
            neighbour_joining(*distances, features, 5, fast, fast_leaves);
            neighbour_joining(*distances, features, 1, oracle, oracle_leaves, JoinSearch::one_at_a_time);
            EXPECT_EQ(fast.parent, oracle.parent);
            EXPECT_EQ(fast_leaves.feature_of_node, oracle_leaves.feature_of_node);
            ASSERT_EQ(fast.branch_length.size(), oracle.branch_length.size());
            // Comparing bits is stricter than ==: it tells 0.0 from -0.0. The root, node 0, is
            // skipped as no branch leads to it.
            for (std::size_t v = 1; v < fast.branch_length.size(); ++v)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.branch_length[v]),
                          std::bit_cast<std::uint64_t>(oracle.branch_length[v]));
        }
    }
}

// A table of independent genes evolved along a random tree of `leaf_count`
// leaves, with what the tree null is built from.
struct EvolvedTable {
    PhyloTree tree;
    LeafFeatures leaves;
    ProfileMatrix table;
    FeatureWeights weights;
    GeneChanges changes;
};

EvolvedTable evolved_table(std::uint64_t seed, int leaf_count, int gene_count) {
    std::mt19937_64 random(seed);
    EvolvedTable evolved;
    // Tree and genes draw from one generator, the tree first, so the seed fixes both. A different
    // order or an extra draw in between would change the tables of all tests that call this.
    random_tree(leaf_count, 0.1, random, evolved.tree, evolved.leaves);
    std::vector<std::vector<std::uint8_t>> genes;
    for (int g = 0; g < gene_count; ++g) genes.push_back(evolve_gene(evolved.tree, evolved.leaves, GeneModel{}, random));
    evolved.table = table_of_genes(genes);
    evolved.weights = compute_feature_weights(evolved.table);
    // The changes are counted on the same tree and match that the genes evolved along, so row g of
    // the table and entry g of the changes belong to the same gene.
    evolved.changes = count_changes(evolved.tree, evolved.leaves, evolved.table, 2);
    return evolved;
}

TEST(TreeNull, SameNullForEveryThreadCountAndPValuesByDefinition) {
    const auto [tree, leaves, table, weights, changes] = evolved_table(21, 50, 80);
    TreeNullSettings settings;
    settings.null_genes = 600;
    settings.seed = 4;
    settings.score_floor = 0.05;
    std::vector<double> first;
    for (const int threads : {1, 5}) {
        settings.threads = threads;
        TreeNull null;
        ASSERT_FALSE(null.build(tree, leaves, table, weights, changes, settings));
        // 600 null genes give 600 * 599 / 2 = 179700 unordered pairs.
        EXPECT_EQ(null.null_pair_count(), 600 * 599 / 2);
        std::int64_t strata_total = 0;
        // A stratum is an unordered pair of classes, so b starts at a. Starting at 0 would count
        // the mixed strata twice and the sum would pass the number of pairs.
        for (int a = 0; a < null.class_count(); ++a)
            for (int b = a; b < null.class_count(); ++b) strata_total += null.stratum_pairs(a, b);
        EXPECT_EQ(strata_total, null.null_pair_count());
        std::vector<double> p;
        for (int a = 0; a < null.class_count(); ++a)
            for (const double s : {0.05, 0.1, 0.2, 0.4, 0.8}) p.push_back(null.p_value(a, a, s));
        // The first round, on one thread, sets the p-values that the round on five threads must
        // repeat exactly. In the first round the comparison is with itself.
        if (first.empty()) first = p;
        EXPECT_EQ(p, first);
        // Null scores below the floor of 0.05 aren't all known, so no p-value can be given for
        // 0.01 and NaN says so. A score that is itself NaN is another case: it gets 1, the weakest
        // p-value.
        EXPECT_TRUE(std::isnan(null.p_value(0, 0, 0.01)));  // below the floor
        EXPECT_EQ(null.p_value(1, 2, NAN), 1.0);
        // A score above every null pair gets the least p of its stratum.
        EXPECT_EQ(null.p_value(3, 5, 2.0), 1.0 / (1.0 + static_cast<double>(null.stratum_pairs(3, 5))));
    }
}

class QuietProgress final : public ScanProgress {
public:
    // An empty Status reports no failure, so the scan carries on to its end.
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

TEST(TreeNull, NeededStrataGiveTheWholeNullsPValues) {
    // Scoring only the strata that the passing pairs fall in, each from its
    // least passing score up, gives every passing pair the p-value of the
    // whole null scored from the threshold up.
    const auto [tree, leaves, table, weights, changes] = evolved_table(33, 60, 150);
    const RowWeights rows = compute_row_weights(table, weights);
    const std::vector<double> entropy = compute_vector_entropy(rows, weights);
    const double threshold = 0.15;
    TreeNullSettings settings;
    settings.null_genes = 3000;
    settings.seed = 12;
    // The floor equals the scan's threshold, so the whole null can answer for each score that
    // passes.
    settings.score_floor = threshold;
    settings.threads = 3;
    TreeNull whole;
    ASSERT_FALSE(whole.build(tree, leaves, table, weights, changes, settings));
    TreeNull needed;
    // simulate() makes the null genes without scoring them. The scoring is left to
    // score_needed_strata(), which first has to learn from the table's own pairs which strata are
    // needed and from which score up.
    ASSERT_FALSE(needed.simulate(tree, leaves, table, weights, changes, settings));
    const ScanInput input{table, weights, rows, entropy, threshold};
    PassingPairs passing;
    ASSERT_FALSE(
        score_needed_strata(needed, input, ScanRequest{}, changes.change_count, 3, KernelChoice{}, &passing));
    ASSERT_TRUE(passing.kept);
    // All 11175 pairs of the 150 genes are visited, although only those that pass are kept.
    EXPECT_EQ(passing.visited, 150 * 149 / 2);
    // The null and the kept pairs are moved in here, so the checks on "passing" have to come
    // before this line and "needed" can't be used after it.
    const TreePairNull pair_null(std::move(needed), entropy, changes.change_count, "tree", std::move(passing));
    // Counting from the kept pairs and from a second scan agree.
    TreeNull again;
    ASSERT_FALSE(again.simulate(tree, leaves, table, weights, changes, settings));
    // No place for the passing pairs is given this time, so the object built from this null has
    // none and must scan the table again to count. It has the same settings and thus the same null
    // genes.
    ASSERT_FALSE(score_needed_strata(again, input, ScanRequest{}, changes.change_count, 2, KernelChoice{}));
    const TreePairNull rescanning(std::move(again), entropy, changes.change_count, "tree");
    std::vector<PValueCount> from_kept, from_scan;
    ASSERT_FALSE(pair_null.count_p_values(input, ScanRequest{}, 3, from_kept));
    ASSERT_FALSE(rescanning.count_p_values(input, ScanRequest{}, 3, from_scan));
    ASSERT_EQ(from_kept.size(), from_scan.size());
    for (std::size_t k = 0; k < from_kept.size(); ++k) {
        EXPECT_EQ(from_kept[k].p, from_scan[k].p);
        EXPECT_EQ(from_kept[k].pairs, from_scan[k].pairs);
    }

    MemorySink sink(false);
    QuietProgress quiet;
    PairTally tally;
    // A separate scan lists the passing pairs, so the p-values are checked against pairs that
    // don't come from the objects under test.
    ASSERT_FALSE(scan_pairs(input, ScanRequest{}, sink, quiet, tally, ScanSettings{}));
    const auto count = static_cast<std::size_t>(sink.pair_count());
    // Without enough passing pairs the loop below would check little or nothing and still succeed.
    ASSERT_GT(count, 50u);
    std::vector<std::int64_t> a(count), b(count);
    std::vector<double> wmi(count);
    PairColumnSpans columns;
    // The columns are views of these vectors, which is why they are given their full size first:
    // the sink writes into them and can't make them grow.
    columns.row_a = a;
    columns.row_b = b;
    columns.wmi = wmi;
    sink.move_to_columns(columns, 1);
    int small_p = 0;
    for (std::size_t k = 0; k < count; ++k) {
        PairRecord record;
        record.row_a = a[k];
        record.row_b = b[k];
        record.wmi = wmi[k];
        // A gene's class depends on its entropy and its number of changes, and the two classes
        // pick the stratum. The expected value so comes from the whole null, without the shortcut
        // under test.
        const double expected = whole.p_value(whole.class_of(entropy[a[k]], changes.change_count[a[k]]),
                                              whole.class_of(entropy[b[k]], changes.change_count[b[k]]), wmi[k]);
        EXPECT_EQ(pair_null.p_value(record), expected) << k;
        small_p += expected < 0.01;
    }
    // Makes sure that the comparison also reached the far tail, where a null cut off too high
    // would go wrong first.
    EXPECT_GT(small_p, 0);
}

// Scores as bits, sorted, so that lists found in other orders compare.
std::vector<std::uint64_t> sorted_bits(const std::vector<double>& scores) {
    // The order of bit patterns isn't the numeric order for negative scores. That does no harm, as
    // both lists in a comparison are sorted the same way.
    std::vector<std::uint64_t> bits;
    for (const double s : scores) bits.push_back(std::bit_cast<std::uint64_t>(s));
    std::sort(bits.begin(), bits.end());
    return bits;
}

TEST(PurePairScores, CountFirstKeepsTheScansScores) {
    // Genes along a tree, so that some pairs agree by descent and pass.
    std::mt19937_64 random(8);
    PhyloTree tree;
    LeafFeatures leaves;
    random_tree(150, 0.05, random, tree, leaves);
    std::vector<std::vector<std::uint8_t>> genes;
    for (int g = 0; g < 120; ++g) genes.push_back(evolve_gene(tree, leaves, GeneModel{0.3, 3.0, 0.2, 0.8}, random));
    const ProfileMatrix table = table_of_genes(genes);
    const auto weights_of = [&](const std::string& kind) {
        if (kind == "the table's") return compute_feature_weights(table);
        FeatureWeights weights;
        // Each kind puts a different spread on the weights: "close together" runs from 1000 to
        // 1089, "far apart" from 1 to at most 4000, and "many weigh nothing" leaves only every
        // third feature a weight, from 50 to 56.
        for (std::int64_t c = 0; c < table.feature_count; ++c) {
            std::int64_t w = 0;
            if (kind == "close together") w = 1000 + (c * 37) % 90;
            // Features that weigh nothing are shared too, but add nothing:
            // counted, they would raise the least s11 a pair can have.
            if (kind == "many weigh nothing") w = c % 3 == 0 ? 50 + c % 7 : 0;
            if (kind == "far apart") w = 1 + (c * c) % 4000;
            // W past 2^30: the bounds' products need more than 64 bits.
            if (kind == "huge") w = (std::int64_t{1} << 24) + c * 977;
            weights.feature_weight.push_back(w);
            // The total has to be the sum of the single weights, so it grows in the same step that
            // adds each one.
            weights.total_weight += static_cast<std::uint64_t>(w);
        }
        return weights;
    };
    for (const std::string kind : {"the table's", "close together", "many weigh nothing", "far apart", "huge"}) {
        const FeatureWeights weights = weights_of(kind);
        const RowWeights rows = compute_row_weights(table, weights);
        const std::vector<double> entropy = compute_vector_entropy(rows, weights);
        // The automatic choice (the first look in AVX-512 where the CPU has
        // it) and every kernel forced.
        std::vector<KernelChoice> kernels{KernelChoice{}};
        for (const KernelEntry& entry : kernel_table())
            if (entry.available()) kernels.push_back(KernelChoice{&entry});
        // The oracle uses the first kernel of the table without asking available(), so that entry
        // has to run on each machine that runs this test.
        const PurePairScorer oracle(table, weights, rows, entropy, KernelChoice{&kernel_table()[0]});
        // A floor of minus infinity lets each pair through, so nothing may be dropped early. The
        // higher floors let more and more pairs be ruled out after the first count.
        for (const double floor_score : {-HUGE_VAL, 0.0, 0.02, 0.1, 0.25, 0.5}) {
            SCOPED_TRACE(kind + " weights, floor " + std::to_string(floor_score));
            const PurePairScorer::Floor floor = PurePairScorer::floor_of(floor_score);
            std::vector<double> full;
            std::vector<std::int64_t> partners;
            for (std::int64_t i = 0; i < table.vector_count; ++i) {
                partners.clear();
                // The partners start after i, so each pair is scored once and no row meets itself.
                // "partners" is emptied for each row while "full" keeps growing over all rows.
                for (std::int64_t j = i + 1; j < table.vector_count; ++j) partners.push_back(j);
                oracle.score_row_in_full(i, partners.data(), static_cast<std::int64_t>(partners.size()), floor, full);
            }
            // The scan's pairs: rows and score bits.
            const ScanInput input{table, weights, rows, entropy, floor_score};
            MemorySink sink(false);
            QuietProgress quiet;
            PairTally tally;
            ASSERT_FALSE(scan_pairs(input, ScanRequest{}, sink, quiet, tally, ScanSettings{}));
            std::vector<double> scanned(static_cast<std::size_t>(sink.pair_count()));
            std::vector<std::int64_t> a(scanned.size()), b(scanned.size());
            PairColumnSpans columns;
            columns.row_a = a;
            columns.row_b = b;
            columns.wmi = scanned;
            sink.move_to_columns(columns, 1);
            // First the oracle is held against the ordinary scan, so that the scorers below are
            // compared with scores that two ways of working agree on.
            EXPECT_EQ(sorted_bits(full), sorted_bits(scanned));
            using Pair = std::tuple<std::int64_t, std::int64_t, std::uint64_t>;
            std::vector<Pair> scan_pairs_found;
            for (std::size_t k = 0; k < scanned.size(); ++k)
                scan_pairs_found.emplace_back(a[k], b[k], std::bit_cast<std::uint64_t>(scanned[k]));
            std::sort(scan_pairs_found.begin(), scan_pairs_found.end());
            // At this floor more than 20 pairs must pass, so that equal lists aren't just empty
            // lists. The other floors aren't held to a number.
            if (floor_score == 0.1) {
                EXPECT_GT(full.size(), 20u);
            }
            for (const KernelChoice kernel : kernels) {
                SCOPED_TRACE(kernel.forced ? kernel.forced->name : "automatic");
                const PurePairScorer scorer(table, weights, rows, entropy, kernel);
                std::vector<std::int64_t> all(static_cast<std::size_t>(table.vector_count));
                std::iota(all.begin(), all.end(), 0);
                const PurePairScorer::Partners every = scorer.partners_of(all);
                PurePairScorer::Scratch scratch;
                // Every pair once: one list cut at odd places, or a list of
                // the first rows and one of the rest, within each and across.
                PurePairScorer::Kept cut{true, {}, {}, {}};
                // A range names the rows to score, but each of them meets all later members of the
                // list, also beyond the range's end. Otherwise pairs across the cuts at 5 and 6
                // would be missing from the comparison.
                for (const auto& [begin, end] : {std::pair<std::int64_t, std::int64_t>{0, 5}, {5, 6}, {6, every.size()}})
                    scorer.score_list(every, begin, end, nullptr, floor, scratch, cut);
                std::vector<Pair> found;
                for (std::size_t k = 0; k < cut.wmi.size(); ++k)
                    found.emplace_back(cut.row_a[k], cut.row_b[k], std::bit_cast<std::uint64_t>(cut.wmi[k]));
                std::sort(found.begin(), found.end());
                EXPECT_EQ(found, scan_pairs_found);
                // With 120 rows the cut falls at 41. The lists of 41 and 79 rows hold 820 and 3081
                // pairs within them and 3239 across, together the 7140 pairs of all rows, so the
                // three calls below miss none and repeat none.
                const auto middle = static_cast<std::ptrdiff_t>(all.size() / 3 + 1);
                const PurePairScorer::Partners low = scorer.partners_of({all.begin(), all.begin() + middle});
                const PurePairScorer::Partners high = scorer.partners_of({all.begin() + middle, all.end()});
                PurePairScorer::Kept split;
                scorer.score_list(low, 0, low.size(), nullptr, floor, scratch, split);
                scorer.score_list(low, 0, low.size(), &high, floor, scratch, split);
                scorer.score_list(high, 0, high.size(), nullptr, floor, scratch, split);
                EXPECT_EQ(sorted_bits(split.wmi), sorted_bits(full));
                // Unlike "cut", which was created with its first member true, "split" is left at
                // its defaults and must keep scores without row numbers. That is why only the
                // scores are compared here.
                EXPECT_TRUE(split.row_a.empty());
            }
        }
    }
}

TEST(TreeNull, CountFirstScoringMatchesTheScanInEveryStratum) {
    const auto [tree, leaves, table, weights, changes] = evolved_table(5, 70, 100);
    TreeNullSettings settings;
    settings.null_genes = 2500;
    settings.seed = 9;
    // Floors that differ by stratum, some strata skipped.
    std::vector<TreeNull> nulls;
    // The scan comes first as the oracle, then count-first scoring twice. The size is read before
    // the new null is added, so it is 2 only for the third one, which runs on one thread while the
    // others run on four.
    for (const NullScoring how : {NullScoring::by_scan, NullScoring::count_first, NullScoring::count_first}) {
        settings.threads = nulls.size() == 2 ? 1 : 4;
        // The reference is good only within this round: adding the next null can move the earlier
        // ones in memory.
        TreeNull& null = nulls.emplace_back();
        ASSERT_FALSE(null.simulate(tree, leaves, table, weights, changes, settings));
        std::vector<double> floors(static_cast<std::size_t>(null.stratum_count()));
        for (std::size_t s = 0; s < floors.size(); ++s) {
            // The floors repeat every five strata. An infinite floor marks a stratum to skip, a
            // floor of 0 keeps all scores from 0 up, and neighbouring strata never share a floor.
            const double choices[] = {0.05, 0.2, INFINITY, 0.0, 0.4};
            floors[s] = choices[s % 5];
        }
        ASSERT_FALSE(null.score(floors, settings.threads, KernelChoice{}, how));
    }
    std::int64_t kept = 0;
    for (int a = 0; a < nulls[0].class_count(); ++a)
        for (int b = a; b < nulls[0].class_count(); ++b) {
            const std::vector<double>& oracle = nulls[0].kept_scores(a, b);
            kept += static_cast<std::int64_t>(oracle.size());
            for (std::size_t k = 1; k < nulls.size(); ++k)
                EXPECT_EQ(sorted_bits(nulls[k].kept_scores(a, b)), sorted_bits(oracle)) << a << " " << b;
        }
    // Over 1000 kept scores show that the strata compared weren't mostly empty.
    EXPECT_GT(kept, 1000);
}

TEST(TreeNull, NeededStrataCountFirstMatchTheScan) {
    // The table's own pairs found count first give the floors and the kept
    // pairs of the scan, so the null is the same; past 2^20 passing pairs
    // neither keeps them.
    std::mt19937_64 random(17);
    PhyloTree tree;
    LeafFeatures leaves;
    random_tree(80, 0.1, random, tree, leaves);
    std::vector<std::vector<std::uint8_t>> genes;
    for (int g = 0; g < 1500; ++g) genes.push_back(evolve_gene(tree, leaves, GeneModel{}, random));
    // The short table is the first 160 of the 1500 genes, so its 12720 pairs stay far below the
    // limit on kept pairs whatever the threshold.
    const std::vector<std::vector<std::uint8_t>> few(genes.begin(), genes.begin() + 160);
    using Pair = std::tuple<std::int64_t, std::int64_t, std::uint64_t>;
    struct Case {
        const std::vector<std::vector<std::uint8_t>>* genes;
        double threshold;
        std::int64_t null_genes;
        bool kept;
    } cases[] = {{&few, 0.12, 1500, true}, {&few, 0.3, 1500, true}, {&few, 0.0, 1500, true},
                 {&genes, -HUGE_VAL, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.genes->size()) + " genes at " + std::to_string(c.threshold));
        const ProfileMatrix table = table_of_genes(*c.genes);
        const FeatureWeights weights = compute_feature_weights(table);
        const RowWeights rows = compute_row_weights(table, weights);
        const std::vector<double> entropy = compute_vector_entropy(rows, weights);
        const GeneChanges changes = count_changes(tree, leaves, table, 2);
        TreeNullSettings settings;
        settings.null_genes = c.null_genes;
        settings.seed = 3;
        const ScanInput input{table, weights, rows, entropy, c.threshold};
        std::vector<TreeNull> nulls(2);
        std::vector<PassingPairs> passing(2);
        std::vector<std::vector<Pair>> pairs(2);
        for (int k = 0; k < 2; ++k) {
            ASSERT_FALSE(nulls[k].simulate(tree, leaves, table, weights, changes, settings));
            // Both nulls start from the same settings and so from the same null genes. Index 0 is
            // scored by the scan and serves as the oracle for index 1.
            ASSERT_FALSE(score_needed_strata(nulls[k], input, ScanRequest{}, changes.change_count, 3, KernelChoice{},
                                             &passing[k], k == 0 ? NullScoring::by_scan : NullScoring::count_first));
            EXPECT_EQ(passing[k].kept, c.kept);
            for (std::size_t p = 0; p < passing[k].wmi.size(); ++p)
                pairs[k].emplace_back(passing[k].row_a[p], passing[k].row_b[p],
                                      std::bit_cast<std::uint64_t>(passing[k].wmi[p]));
            // The two ways find the pairs in different orders, so both lists are sorted by rows
            // before they are compared.
            std::sort(pairs[k].begin(), pairs[k].end());
        }
        EXPECT_EQ(pairs[1], pairs[0]);
        if (c.kept) {
            EXPECT_GT(pairs[0].size(), 10u);
        }
        // The number of pairs looked at has to agree even when the pairs themselves weren't kept.
        EXPECT_EQ(passing[1].visited, passing[0].visited);
        std::int64_t null_kept = 0;
        for (int a = 0; a < nulls[0].class_count(); ++a)
            for (int b = a; b < nulls[0].class_count(); ++b) {
                EXPECT_EQ(sorted_bits(nulls[1].kept_scores(a, b)), sorted_bits(nulls[0].kept_scores(a, b)));
                null_kept += static_cast<std::int64_t>(nulls[0].kept_scores(a, b).size());
            }
        EXPECT_GT(null_kept, 0);
    }
}

// The result is the least number of genes n whose n * (n - 1) / 2 pairs reach the number asked
// for. Three genes give just 3 pairs, so asking for 4 takes a fourth gene. For 1000000000 pairs,
// 44721 genes give 999961560, too few, and 44722 give 1000006281.
TEST(TreeNull, NullGenesForPairs) {
    EXPECT_EQ(null_genes_for_pairs(1), 2);
    EXPECT_EQ(null_genes_for_pairs(3), 3);
    EXPECT_EQ(null_genes_for_pairs(4), 4);
    EXPECT_EQ(null_genes_for_pairs(1000000000), 44722);
}

}  // namespace
}  // namespace orvandel::testing
