// Connected components and Leiden communities of the written network,
// through the igraph C library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "network/edge_list.h"

namespace orvandel {

// Per row of the table; 0 for a row without a written pair. Components
// and communities are numbered from 1 by decreasing size, then by their
// first row in table order.
struct GeneClusters {
    std::vector<std::int64_t> component;
    std::vector<std::int64_t> community;
    std::vector<std::int64_t> component_size;  // by number - 1
    std::vector<std::int64_t> community_size;  // by number - 1
    std::int64_t genes = 0;                    // rows with a written pair
    std::uint64_t seed = 0;
    double modularity = 0;  // of the communities, with WMI as edge weight

    bool has(std::int64_t row) const { return component[row] != 0; }
};

constexpr std::uint64_t kDefaultClusterSeed = 1;

// Communities maximise modularity with each edge weighted by its WMI
// (weights that are not above 0, NaN included, count as 0), by igraph's
// Leiden run until the partition is stable, from igraph's generator
// seeded with `seed`: the same edges and seed give the same communities.
// Consumes `edges` to keep the peak memory down. Fails for lack of memory,
// or when the igraph library cannot be loaded.
Status find_gene_clusters(EdgeList&& edges, std::int64_t row_count, std::uint64_t seed, GeneClusters& clusters);

// "Clusters Error: WHY", for the console.
Failure igraph_load_failure(const std::string& why);

}  // namespace orvandel
