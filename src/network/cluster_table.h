// The clusters file: one line per gene with a written pair.
#pragma once

#include "matrix/profile_matrix.h"
#include "network/gene_clusters.h"
#include "output/byte_writer.h"

namespace orvandel {

// "gene\tcomponent\tcomponent_size\tcommunity\tcommunity_size\n" first
// when `header`, then one line per row with a pair, in table order. False
// when the writer failed (its error number says why).
bool write_cluster_table(ByteWriter& out, const ProfileMatrix& matrix, const GeneClusters& clusters, bool header);

}  // namespace orvandel
