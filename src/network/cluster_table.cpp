/*
 * Writes the clusters as tab-separated text, taking each row's numbers from the per-row vectors
 * and each size from the vector those numbers index.
 */
#include "network/cluster_table.h"

#include <string>

namespace orvandel {

bool write_cluster_table(ByteWriter& out, const ProfileMatrix& matrix, const GeneClusters& clusters, bool header) {
    if (header) out.write("gene\tcomponent\tcomponent_size\tcommunity\tcommunity_size\n");
    std::string line;
    for (std::int64_t row = 0; row < matrix.vector_count; ++row) {
        if (!clusters.has(row)) continue;
        const std::int64_t component = clusters.component[row];
        const std::int64_t community = clusters.community[row];
        line.assign(matrix.label(row));
        // Numbers start at 1 and sizes are stored by number - 1, so component 3 finds its size at
        // index 2; the has() check above keeps a 0 from becoming index -1.
        for (const std::int64_t value : {component, clusters.component_size[component - 1], community,
                                         clusters.community_size[community - 1]}) {
            line += '\t';
            line += std::to_string(value);
        }
        line += '\n';
        out.write(line);
    }
    return out.flush();
}

}  // namespace orvandel
