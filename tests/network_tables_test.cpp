// Identical profiles, the node and group tables, and GraphML, each against
// answers counted here from the table's text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

#include "matrix/identical_profiles.h"
#include "output/xml_text.h"
#include "test_support.h"

namespace orvandel {
namespace {

// 1 present, 0 absent, 2 neither: as the scoring sees a cell.
int cell_state(const std::string& token) {
    const double value = std::strtod(token.c_str(), nullptr);
    return value == 1.0 ? 1 : value == 0.0 ? 0 : 2;
}

// A table of cells drawn from a few profiles, each copied exactly or with
// one cell changed (so that near misses sit next to true copies), the
// tokens varied within each state.
struct TokenTable {
    std::vector<std::vector<std::string>> cells;
    std::string text() const {
        std::string out = "gene";
        const std::size_t features = cells.empty() ? 0 : cells[0].size();
        for (std::size_t c = 0; c < features; ++c) out += "\tf" + std::to_string(c);
        out += "\n";
        for (std::size_t r = 0; r < cells.size(); ++r) {
            out += "g" + std::to_string(r);
            for (const std::string& cell : cells[r]) out += "\t" + cell;
            out += "\n";
        }
        return out;
    }
};

TokenTable random_token_table(int rows, int features, std::mt19937_64& random) {
    const std::vector<std::vector<std::string>> tokens = {
        {"0", "-0", "0.0"}, {"1", "1.0", "+1"}, {"0.5", "2", "nan"}};
    std::vector<std::vector<int>> profiles(4, std::vector<int>(static_cast<std::size_t>(features)));
    for (auto& profile : profiles)
        for (int& state : profile) state = random() % 10 == 0 ? 2 : static_cast<int>(random() % 2);
    TokenTable table;
    for (int r = 0; r < rows; ++r) {
        std::vector<int> states = profiles[random() % profiles.size()];
        if (features > 0 && random() % 3 == 0) states[random() % states.size()] = static_cast<int>(random() % 3);
        std::vector<std::string> row;
        for (const int state : states) row.push_back(tokens[state][random() % 3]);
        table.cells.push_back(row);
    }
    return table;
}

TEST(IdenticalProfiles, FirstRowWithTheSameCellsRepresentsThem) {
    std::mt19937_64 random(7);
    int copies = 0;
    for (const int features : {0, 1, 5, 63, 64, 65, 130}) {
        for (int round = 0; round < 4; ++round) {
            const TokenTable table = random_token_table(40, features, random);
            const ProfileMatrix matrix = testing::load_table_text(table.text());
            const std::vector<std::int64_t> representative = find_identical_profiles(matrix);
            ASSERT_EQ(representative.size(), table.cells.size());
            std::vector<std::int64_t> members(table.cells.size(), 0);
            for (std::size_t r = 0; r < table.cells.size(); ++r) {
                std::size_t expected = r;
                for (std::size_t earlier = 0; earlier < r && expected == r; ++earlier) {
                    bool same = true;
                    for (int c = 0; c < features && same; ++c)
                        same = cell_state(table.cells[earlier][c]) == cell_state(table.cells[r][c]);
                    if (same) expected = earlier;
                }
                EXPECT_EQ(representative[r], static_cast<std::int64_t>(expected))
                    << "row " << r << ", " << features << " features";
                ++members[expected];
            }
            EXPECT_EQ(count_group_members(representative), members);
            copies += static_cast<int>(std::count(members.begin(), members.end(), 0));
        }
    }
    EXPECT_GT(copies, 100);  // the tables do repeat profiles
}

// Where the first byte XML 1.0 cannot carry sits, and why; -1 for text
// it carries whole.
TEST(XmlText, FindsWhatXmlCannotCarry) {
    struct Case {
        std::string text;
        long offset;
        bool not_utf8;
    };
    const std::vector<Case> cases = {
        {"plain & <marked> \"up\" 'text'", -1, false},
        {"tab\tnewline\ncarriage\rreturn", -1, false},
        {"\x7f and C1 \xc2\x85", -1, false},              // DEL and NEL are XML 1.0 characters
        {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", -1, false},  // two, three and four bytes
        {"\xf4\x8f\xbf\xbf", -1, false},                   // U+10FFFF, the last code point
        {"\xef\xbf\xbd", -1, false},                        // U+FFFD
        {"a\x01", 1, false},
        {"\x1f", 0, false},
        {"ab\xef\xbf\xbe", 2, false},                       // U+FFFE
        {"\xef\xbf\xbf", 0, false},                         // U+FFFF
        {"x\x80", 1, true},                                  // a continuation byte alone
        {"\xc1\xbf", 0, true},                               // overlong two bytes
        {"\xe0\x9f\xbf", 0, true},                           // overlong three bytes
        {"\xf0\x8f\xbf\xbf", 0, true},                       // overlong four bytes
        {"\xed\xbf\xbf", 0, true},                           // a surrogate
        {"\xf4\x90\x80\x80", 0, true},                       // above U+10FFFF
        {"\xf5\x80\x80\x80", 0, true},
        {"ok\xe4\xb8", 2, true},                             // cut short at the end
        {"\xe4\xb8x", 0, true},                              // cut short inside
        {"\xff", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const auto problem = find_xml_text_problem(c.text);
        if (c.offset < 0) {
            EXPECT_FALSE(problem.has_value());
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->offset, static_cast<std::size_t>(c.offset));
        EXPECT_EQ(problem->not_utf8, c.not_utf8);
    }
}

TEST(XmlText, EscapesWhatParsersWouldChange) {
    std::string out;
    append_xml_escaped(out, "a&b<c>d\"e'f\tg\nh\ri \xc3\xa9]]>");
    EXPECT_EQ(out, "a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g&#10;h&#13;i \xc3\xa9]]&gt;");
}

}  // namespace
}  // namespace orvandel
