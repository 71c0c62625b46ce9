// Newick trees as tree-building tools write them: quoted labels ('' for a
// quote inside), comments in square brackets anywhere between tokens,
// internal labels (support values), missing or zero branch lengths,
// multifurcations, rooted or unrooted, with or without a final newline.
#pragma once

#include <string>
#include <string_view>

#include "matrix/failure.h"
#include "phylo/phylo_tree.h"

namespace orvandel {

// Reads one tree from `text`; `source` names it in messages. A malformed
// tree fails with the byte offset (from 0) and what was expected there.
// Unquoted labels are kept as written: underscores stay underscores, so
// that they match table headers that have them.
Status parse_newick(std::string_view text, const std::string& source, PhyloTree& tree);

// Reads the file at `path` and parses it; its bytes go to `text` when
// given.
Status read_newick_file(const std::string& path, PhyloTree& tree, std::string* text = nullptr);

}  // namespace orvandel
