/*
 * Turns the edge list into component and community numbers per row. Rows with an edge are packed
 * into consecutive vertex numbers, the edges are drained into igraph vectors, igraph labels the
 * vertices, and the labels are renumbered and mapped back to rows. The session is declared before
 * the igraph objects, so it outlives them and its handlers cover every igraph call that builds or
 * destroys one.
 */
#include "network/gene_clusters.h"

#include <algorithm>
#include <numeric>

#include "network/igraph_library.h"
#include "run/run_messages.h"

namespace orvandel {

namespace {

// Every input is checked before igraph sees it; what igraph can still meet
// is a lack of memory.
Status igraph_failure(igraph_error_t) { return memory_failure(); }

// Renumbers `label` (one per vertex, 0 .. count - 1) by decreasing size,
// then by first vertex; vertices are in table order. Fills the sizes.
void number_by_size(std::vector<std::int64_t>& label, std::vector<std::int64_t>& sizes) {
    std::int64_t count = 0;
    for (const std::int64_t value : label) count = std::max(count, value + 1);
    std::vector<std::int64_t> size(static_cast<std::size_t>(count), 0);
    std::vector<std::int64_t> first(static_cast<std::size_t>(count), INT64_MAX);
    for (std::size_t v = 0; v < label.size(); ++v) {
        ++size[label[v]];
        first[label[v]] = std::min<std::int64_t>(first[label[v]], static_cast<std::int64_t>(v));
    }
    std::vector<std::int64_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // No two labels in use share a first vertex, so equal sizes are still strictly ordered and the
    // numbering does not depend on how std::sort treats ties.
    std::sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) {
        return size[x] != size[y] ? size[x] > size[y] : first[x] < first[y];
    });
    std::vector<std::int64_t> number(static_cast<std::size_t>(count));
    sizes.assign(static_cast<std::size_t>(count), 0);
    // Labels {0, 1, 1, 2} have sizes 1, 2, 1 and first vertices 0, 1, 3, so the order is 1, 0, 2;
    // the labels become {2, 1, 1, 3} and the sizes {2, 1, 1}.
    for (std::size_t k = 0; k < order.size(); ++k) {
        number[order[k]] = static_cast<std::int64_t>(k) + 1;
        sizes[k] = size[order[k]];
    }
    for (std::int64_t& value : label) value = number[value];
}

}  // namespace

Failure igraph_load_failure(const std::string& why) { return {"\nClusters Error: " + why + "\n"}; }

Status find_gene_clusters(EdgeList&& edges, std::int64_t row_count, std::uint64_t seed, GeneClusters& clusters) {
    // Nothing of an earlier result survives, and has() is false for every row until the numbers
    // are written at the very end.
    clusters = GeneClusters{};
    clusters.seed = seed;
    clusters.component.assign(static_cast<std::size_t>(row_count), 0);
    clusters.community.assign(static_cast<std::size_t>(row_count), 0);

    // Vertices are the rows with a pair, in table order.
    std::vector<std::int64_t> vertex_of(static_cast<std::size_t>(row_count), -1);
    // This pass only marks rows with 0; the loop below then numbers them in row order, whatever
    // order the edges come in. Edges 2-9 and 2-5 make rows 2, 5, 9 the vertices 0, 1, 2.
    edges.for_each([&](const CompactEdge& edge) { vertex_of[edge.row_a] = vertex_of[edge.row_b()] = 0; });
    std::vector<std::int64_t> row_of;
    for (std::int64_t row = 0; row < row_count; ++row)
        if (vertex_of[row] == 0) {
            vertex_of[row] = static_cast<std::int64_t>(row_of.size());
            row_of.push_back(row);
        }
    clusters.genes = static_cast<std::int64_t>(row_of.size());
    // Without edges the function succeeds here, before igraph is loaded, so such a run does not
    // need the library.
    if (row_of.empty()) return std::nullopt;

    std::string why;
    const IgraphLibrary* library = igraph_library(why);
    if (library == nullptr) return igraph_load_failure(why);
    const IgraphLibrary& lib = *library;
    IgraphSession session(lib, seed);
    if (session.status() != IGRAPH_SUCCESS) return igraph_failure(session.status());

    // Read before the drain below, which sets the size to 0.
    const auto edge_count = static_cast<igraph_integer_t>(edges.size());
    IgraphRealVector weight(lib);
    IgraphIntVector ends(lib);
    if (igraph_error_t code = weight.init(edge_count)) return igraph_failure(code);
    if (igraph_error_t code = ends.init(2 * edge_count)) return igraph_failure(code);
    double total_weight = 0;
    igraph_integer_t e = 0;
    // Edge e fills entries 2e and 2e + 1, the flat layout igraph_create reads. igraph numbers
    // edges in that order, so weight e belongs to edge e.
    edges.drain([&](const CompactEdge& edge) {
        VECTOR(ends.v)[2 * e] = vertex_of[edge.row_a];
        VECTOR(ends.v)[2 * e + 1] = vertex_of[edge.row_b()];
        const double w = edge.wmi > 0 ? edge.wmi : 0;
        VECTOR(weight.v)[e] = w;
        total_weight += w;
        ++e;
    });
    // From here row_of alone is enough to get back from vertices to rows.
    std::vector<std::int64_t>().swap(vertex_of);

    IgraphGraph graph(lib);
    const auto vertex_count = static_cast<igraph_integer_t>(row_of.size());
    if (igraph_error_t code = graph.create(ends.v, vertex_count)) return igraph_failure(code);
    // The graph keeps its own copy of the edges, so this memory can go before the clustering
    // starts.
    ends.destroy();

    IgraphIntVector membership(lib);
    if (igraph_error_t code = membership.init(vertex_count)) return igraph_failure(code);
    igraph_integer_t component_count = 0;
    if (igraph_error_t code =
            lib.igraph_connected_components(&graph.g, &membership.v, nullptr, &component_count, IGRAPH_WEAK))
        return igraph_failure(code);
    // Copied out because membership is reused: Leiden writes its labels over these, and does not
    // start from them, as its start flag is false.
    std::vector<std::int64_t> component(VECTOR(membership.v), VECTOR(membership.v) + vertex_count);

    std::vector<std::int64_t> community;
    // The test also keeps the resolution below from dividing by zero.
    if (total_weight > 0) {
        IgraphRealVector strength(lib);
        if (igraph_error_t code = strength.init(vertex_count)) return igraph_failure(code);
        // A vertex's strength is the sum of its edges' weights. Each edge counts at both ends, so
        // the strengths add up to 2 * total_weight, the 2m of the resolution.
        if (igraph_error_t code =
                lib.igraph_strength(&graph.g, &strength.v, lib.igraph_vss_all(), IGRAPH_ALL, true, &weight.v))
            return igraph_failure(code);
        igraph_integer_t community_count = 0;
        igraph_real_t quality = 0;
        // Modularity: node weights are the strengths, the resolution 1/2m;
        // a negative number of iterations runs until the partition is stable.
        if (igraph_error_t code =
                lib.igraph_community_leiden(&graph.g, &weight.v, &strength.v, 1.0 / (2 * total_weight), 0.01, false,
                                            -1, &membership.v, &community_count, &quality))
            return igraph_failure(code);
        community.assign(VECTOR(membership.v), VECTOR(membership.v) + vertex_count);
        igraph_real_t modularity = 0;
        // The resolution is a plain 1.0 here, since igraph_modularity does the division by 2m
        // itself.
        if (igraph_error_t code =
                lib.igraph_modularity(&graph.g, &membership.v, &weight.v, 1.0, false, &modularity))
            return igraph_failure(code);
        clusters.modularity = modularity;
    } else {
        // No positive weight to weigh a partition by: each component is
        // one community.
        community = component;
    }

    // Both go through the same numbering, so when communities were copied from components their
    // numbers agree too.
    number_by_size(component, clusters.component_size);
    number_by_size(community, clusters.community_size);
    for (std::size_t v = 0; v < row_of.size(); ++v) {
        clusters.component[row_of[v]] = component[v];
        clusters.community[row_of[v]] = community[v];
    }
    return std::nullopt;
}

}  // namespace orvandel
