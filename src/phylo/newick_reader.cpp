/*
 * Turns Newick text into a PhyloTree in one left-to-right pass, keeping open parentheses on an
 * explicit stack instead of recursing, so deep nesting costs heap and not call stack. The reading
 * steps share one cursor: each starts where the last one stopped, and a failure usually reports
 * the cursor as its offset. A node is appended when its subtree begins, so the root is node 0 and
 * a parent's number is below those of its children. Child links are made only after the whole text
 * has been accepted; after a failure the tree holds whatever had been read by then.
 */
#include "phylo/newick_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "output/echoed_text.h"

namespace orvandel {

namespace {

Failure tree_failure(const std::string& source, std::size_t offset, const std::string& expected) {
    return {"\nTree Error: " + echoed_text(source) + " is malformed at byte offset " + std::to_string(offset) +
            ": expected " + expected + "\n"};
}

// A quote ends an unquoted label as well: in (ab'c',d); the leaf is ab, and the parse then fails
// at the quote, where a comma or ')' had to come.
bool ends_unquoted_label(char c) {
    return c == '(' || c == ')' || c == '[' || c == ']' || c == '\'' || c == ':' || c == ';' || c == ',' ||
           c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class NewickParser {
public:
    NewickParser(std::string_view text, const std::string& source, PhyloTree& tree)
        : text_(text), source_(source), tree_(tree) {}

    Status parse() {
        tree_ = PhyloTree{};
        std::vector<std::int64_t> open;  // internal nodes whose ')' is still to come
        if (auto failure = skip_space()) return failure;
        if (at_end()) return fail("'(' or a leaf name");
        if (text_[pos_] != '(') {
            // A tree of one leaf.
            new_node(-1);
            if (auto failure = read_leaf_label(0)) return failure;
            if (auto failure = read_length(0)) return failure;
            return finish();
        }
        // The root is opened before the loop, and the loop returns as soon as the stack empties,
        // so open.back() is valid on every pass.
        new_node(-1);
        open.push_back(0);
        ++pos_;
        // True after '(' or ',', false once a subtree is complete. For (A,B)C; the root is node 0,
        // A is 1 and B is 2, and C becomes the label of node 0 when its ')' is met.
        bool want_subtree = true;
        while (true) {
            if (auto failure = skip_space()) return failure;
            if (want_subtree) {
                if (at_end()) return fail("'(' or a leaf name");
                const std::int64_t node = new_node(open.back());
                if (text_[pos_] == '(') {
                    open.push_back(node);
                    ++pos_;
                    // The flag stays true, since a node just opened needs a first child: () fails
                    // at its ')'.
                    continue;
                }
                if (auto failure = read_leaf_label(node)) return failure;
                if (auto failure = read_length(node)) return failure;
                want_subtree = false;
                continue;
            }
            if (at_end()) return fail("',' or ')'");
            if (text_[pos_] == ',') {
                ++pos_;
                want_subtree = true;
                continue;
            }
            if (text_[pos_] != ')') return fail("',' or ')'");
            ++pos_;
            const std::int64_t closed = open.back();
            open.pop_back();
            // An internal node may go without a label, so this calls read_label and not the
            // stricter read_leaf_label.
            if (auto failure = read_label(closed)) return failure;
            if (auto failure = read_length(closed)) return failure;
            if (open.empty()) return finish();
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }

    Failure fail(const std::string& expected) const { return tree_failure(source_, pos_, expected); }

    // Grows the three arrays together, so that one index means the same node in each of them. NaN
    // marks a length that was not given, which keeps it apart from a written 0.
    std::int64_t new_node(std::int64_t parent) {
        tree_.parent.push_back(parent);
        tree_.branch_length.push_back(std::numeric_limits<double>::quiet_NaN());
        tree_.label.emplace_back();
        return tree_.node_count() - 1;
    }

    // White space and [comments], nested or not.
    Status skip_space() {
        while (!at_end()) {
            const char c = text_[pos_];
            if (c == '[') {
                const std::size_t opened = pos_;
                int depth = 0;
                for (; !at_end(); ++pos_) {
                    if (text_[pos_] == '[') ++depth;
                    // The test for ']' comes first, so only a closing bracket lowers the depth. In
                    // [a[b]c] it goes 1, 2, 1, 0, and the cursor is left on the last bracket for
                    // the step below to pass.
                    if (text_[pos_] == ']' && --depth == 0) break;
                }
                if (at_end())
                    return tree_failure(source_, pos_,
                                        "']' to close the comment opened at byte offset " + std::to_string(opened));
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else {
                break;
            }
        }
        return std::nullopt;
    }

    Status read_label(std::int64_t node) {
        if (auto failure = skip_space()) return failure;
        // Running out of text is no failure here; finish() reports the missing ';'.
        if (at_end()) return std::nullopt;
        std::string& label = tree_.label[node];
        if (text_[pos_] == '\'') {
            const std::size_t opened = pos_++;
            while (true) {
                if (at_end())
                    return tree_failure(source_, pos_,
                                        "a closing quote for the label opened at byte offset " + std::to_string(opened));
                if (text_[pos_] == '\'') {
                    // Two quotes in a row stand for one quote inside the label, so 'it''s' gives
                    // it's; a single one closes it.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                        label += '\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                label += text_[pos_++];
            }
            return std::nullopt;
        }
        const std::size_t begin = pos_;
        while (!at_end() && !ends_unquoted_label(text_[pos_])) ++pos_;
        label.assign(text_.substr(begin, pos_ - begin));
        return std::nullopt;
    }

    Status read_leaf_label(std::int64_t node) {
        const std::size_t before = pos_;
        if (auto failure = read_label(node)) return failure;
        // Both callers have already skipped white space, so an unmoved cursor means there was no
        // label at all. A quoted empty name '' moves it and is accepted.
        if (tree_.label[node].empty() && pos_ == before) return fail("a leaf name or '('");
        return std::nullopt;
    }

    Status read_length(std::int64_t node) {
        if (auto failure = skip_space()) return failure;
        if (at_end() || text_[pos_] != ':') return std::nullopt;
        ++pos_;
        if (auto failure = skip_space()) return failure;
        double value = 0;
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        const auto [stop, error] = std::from_chars(begin, end, value);
        // from_chars also reads inf and nan, which isfinite turns away, and it takes no leading
        // '+'. Negative lengths pass. The cursor has not moved past the number yet, so the error
        // points at its start.
        if (error != std::errc{} || stop == begin || !std::isfinite(value)) return fail("a branch length");
        pos_ += static_cast<std::size_t>(stop - begin);
        tree_.branch_length[node] = value;
        return std::nullopt;
    }

    Status finish() {
        if (auto failure = skip_space()) return failure;
        if (at_end() || text_[pos_] != ';') return fail("';' to end the tree");
        ++pos_;
        if (auto failure = skip_space()) return failure;
        if (!at_end()) return fail("the end of the file after the tree's ';' (one tree per file)");
        link_children(tree_);
        return std::nullopt;
    }

    // The parser borrows the text, the source name and the tree, so it must not outlive the call
    // that supplied them.
    std::string_view text_;
    const std::string& source_;
    PhyloTree& tree_;
    std::size_t pos_ = 0;
};

}  // namespace

Status parse_newick(std::string_view text, const std::string& source, PhyloTree& tree) {
    NewickParser parser(text, source, tree);
    return parser.parse();
}

Status read_newick_file(const std::string& path, PhyloTree& tree, std::string* text) {
    // Binary mode keeps line ends as they are, so byte offsets in messages match the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Copied at once, because building the message could change errno.
        const int error = errno;
        return Failure{"\nTree Error: cannot open " + echoed_text(path) + ": " + std::strerror(error) + "\n"};
    }
    std::ostringstream content;
    // An empty file puts nothing in here and fails in the parser, at offset 0.
    content << in.rdbuf();
    if (in.bad()) return Failure{"\nTree Error: cannot read " + echoed_text(path) + "\n"};
    const std::string bytes = content.str();
    // Handed over before parsing, so the caller has the bytes even when the tree is malformed.
    if (text != nullptr) *text = bytes;
    return parse_newick(bytes, path, tree);
}

}  // namespace orvandel
