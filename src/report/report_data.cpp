/*
 * Prepares the data of the report page and writes it as one JSON object. best_pairs and degrees_of
 * reduce an edge list to its strongest pairs and to per-gene counts, lay_out_network gives the
 * genes of the network positions through igraph, and report_json turns the collected ReportData
 * into text. The network's rows are kept sorted without repeats, and a gene's position in that
 * list is its number both in the igraph graph and in the JSON edges. So lay_out_network has to run
 * before report_json whenever the network has pairs.
 */
#include "report/report_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <queue>

#include "network/igraph_library.h"
#include "output/json_text.h"
#include "run/run_messages.h"

namespace orvandel {

namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

// Shortest text that reads back to the same double; NaN and infinities,
// which JSON lacks, as null.
std::string real(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    // 17 significant digits always read back to the same double, so this text is the fallback when
    // no shorter one does.
    std::snprintf(text, sizeof text, "%.17g", value);
    double back = 0;
    // Tries 6 to 16 digits and takes the first that reads back exactly. 0.1 already passes at 6
    // and prints as 0.1, since %g drops trailing zeros; 1.0 / 3 needs 16.
    for (int digits = 6; digits < 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        if (std::sscanf(shorter, "%lf", &back) == 1 && back == value) return shorter;
    }
    return text;
}

std::string quoted(std::string_view bytes) {
    std::string text;
    append_json_string(text, bytes);
    return text;
}

// The quotes are part of the returned text, so callers append it to the JSON as it is.
const char* sign(PairDirection direction) {
    switch (direction) {
        case PairDirection::associated: return "\"+\"";
        case PairDirection::dissociated: return "\"-\"";
        default: return "\"0\"";
    }
}

std::int64_t present_count(const ProfileMatrix& matrix, std::int64_t row) {
    const std::uint64_t* bits = matrix.present_row(row);
    std::int64_t count = 0;
    for (std::int64_t w = 0; w < matrix.words_per_row; ++w) count += std::popcount(bits[w]);
    return count;
}

// Genes listed per community on the page, at most.
constexpr std::size_t kGenesShown = 500;
constexpr std::size_t kCommunitiesShown = 20;
// Degree against prevalence: one point per (present, degree) while there
// are at most this many; beyond, degrees are merged into log bins.
constexpr std::size_t kPrevalencePoints = 20000;

}  // namespace

// Higher score first, ties by row numbers, so the ranking does not depend on the order in which
// edges arrive. NaN would break the ordering, which is why best_pairs drops it first.
bool ranks_before(const RankedPair& x, const RankedPair& y) {
    if (x.wmi != y.wmi) return x.wmi > y.wmi;
    return x.row_a != y.row_a ? x.row_a < y.row_a : x.row_b < y.row_b;
}

std::vector<RankedPair> best_pairs(const EdgeList& edges, std::size_t k) {
    // A heap whose top is the worst kept pair.
    std::priority_queue<RankedPair, std::vector<RankedPair>, decltype(&ranks_before)> kept(&ranks_before);
    if (k == 0) return {};
    // Holds at most k pairs at a time, however many edges there are. With k = 2 and scores 0.5,
    // 0.9, 0.7, the third finds 0.5 on top and replaces it.
    edges.for_each([&](const CompactEdge& edge) {
        if (std::isnan(edge.wmi)) return;
        // Only the score, rows and direction come from the edge; the other fields of the pair keep
        // their initial values.
        RankedPair pair;
        pair.wmi = edge.wmi;
        pair.row_a = edge.row_a;
        pair.row_b = edge.row_b();
        pair.direction = edge.direction();
        if (kept.size() < k) {
            kept.push(pair);
        } else if (ranks_before(pair, kept.top())) {
            kept.pop();
            kept.push(pair);
        }
    });
    std::vector<RankedPair> best;
    best.reserve(kept.size());
    // The heap gives up its worst pair first, so the list comes out backwards and is reversed
    // below.
    for (; !kept.empty(); kept.pop()) best.push_back(kept.top());
    std::reverse(best.begin(), best.end());
    return best;
}

std::vector<std::int64_t> degrees_of(const EdgeList& edges, std::int64_t row_count) {
    std::vector<std::int64_t> degree(static_cast<std::size_t>(row_count), 0);
    // Each edge adds one to both of its genes, so the degrees sum to twice the number of edges.
    edges.for_each([&](const CompactEdge& edge) {
        ++degree[edge.row_a];
        ++degree[edge.row_b()];
    });
    return degree;
}

Status lay_out_network(ReportData& data, std::uint64_t seed) {
    data.network_rows.clear();
    for (const RankedPair& pair : data.network) {
        data.network_rows.push_back(pair.row_a);
        data.network_rows.push_back(pair.row_b);
    }
    // Sorting and removing repeats makes the position in network_rows a dense vertex number from
    // 0, as igraph needs, and lets it be found by binary search.
    std::sort(data.network_rows.begin(), data.network_rows.end());
    data.network_rows.erase(std::unique(data.network_rows.begin(), data.network_rows.end()), data.network_rows.end());
    // Without pairs there is nothing to place, so igraph is not even loaded.
    if (data.network_rows.empty()) return std::nullopt;
    std::string why;
    const IgraphLibrary* library = igraph_library(why);
    if (library == nullptr) return igraph_load_failure(why);
    const IgraphLibrary& lib = *library;
    // Set up with the seed before any igraph object is made, as the layout draws random numbers.
    IgraphSession session(lib, seed);
    if (session.status() != IGRAPH_SUCCESS) return memory_failure();
    // Expects a row that is in network_rows: for rows 3, 7 and 12, row 7 is vertex 1. lower_bound
    // would return a neighbour's position for a row that is missing.
    const auto vertex = [&](std::int64_t row) {
        return static_cast<igraph_integer_t>(
            std::lower_bound(data.network_rows.begin(), data.network_rows.end(), row) - data.network_rows.begin());
    };
    const auto edge_count = static_cast<igraph_integer_t>(data.network.size());
    const auto vertex_count = static_cast<igraph_integer_t>(data.network_rows.size());
    IgraphIntVector ends(lib);
    IgraphRealVector weight(lib);
    // The init calls return a nonzero code on failure. `ends` holds two entries per edge, so edge
    // e takes places 2e and 2e + 1.
    if (ends.init(2 * edge_count) || weight.init(edge_count)) return memory_failure();
    for (igraph_integer_t e = 0; e < edge_count; ++e) {
        const RankedPair& pair = data.network[static_cast<std::size_t>(e)];
        VECTOR(ends.v)[2 * e] = vertex(pair.row_a);
        VECTOR(ends.v)[2 * e + 1] = vertex(pair.row_b);
        // Stronger pairs pull harder; weights must be positive.
        VECTOR(weight.v)[e] = pair.wmi > 0 ? pair.wmi : 1e-6;
    }
    IgraphGraph graph(lib);
    if (graph.create(ends.v, vertex_count)) return memory_failure();
    IgraphMatrix positions(lib);
    if (positions.init(vertex_count, 2)) return memory_failure();
    // Runs 500 iterations from a start that igraph picks itself, as `false` says that `positions`
    // holds none. The starting temperature, the largest move in one step, grows with the root of
    // the vertex count: 1 for 100 vertices. The null pointers leave the coordinates unbounded.
    if (lib.igraph_layout_fruchterman_reingold(&graph.g, &positions.m, false, 500,
                                               std::sqrt(static_cast<double>(vertex_count)) / 10,
                                               IGRAPH_LAYOUT_AUTOGRID, &weight.v, nullptr, nullptr, nullptr, nullptr))
        return memory_failure();
    data.network_x.resize(static_cast<std::size_t>(vertex_count));
    data.network_y.resize(static_cast<std::size_t>(vertex_count));
    for (igraph_integer_t v = 0; v < vertex_count; ++v) {
        data.network_x[static_cast<std::size_t>(v)] = MATRIX(positions.m, v, 0);
        data.network_y[static_cast<std::size_t>(v)] = MATRIX(positions.m, v, 1);
    }
    return std::nullopt;
}

std::string report_json(const ReportData& data, const ProfileMatrix& matrix) {
    const ReportRun& run = data.run;
    std::string json = "{";
    json += "\"version\":" + quoted(run.version);
    json += ",\"table\":{\"path\":" + quoted(run.table_path) + ",\"genes\":" + number(run.genes) +
            ",\"features\":" + number(run.features) + "}";
    json += ",\"result\":" + quoted(run.result_path);
    char printed[64];
    // The threshold is given twice: as a number that reads back exactly, and as text with six
    // decimals, so 0.12345678 is printed as 0.123457.
    std::snprintf(printed, sizeof printed, "%.6f", run.threshold);
    json += ",\"threshold\":{\"value\":" + real(run.threshold) + ",\"printed\":" + quoted(printed) + "}";
    json += ",\"options\":" + quoted(run.options);
    json += ",\"shard\":{\"index\":" + number(run.shard_index) + ",\"count\":" + number(run.shard_count) + "}";
    json += ",\"pairs\":{\"scored\":" + number(run.pairs_scored) + ",\"below\":" + number(run.pairs_below) +
            ",\"above\":" + number(run.pairs_above) + ",\"written\":" + number(run.pairs_written) + "}";

    json += ",\"histogram\":{\"bin_width\":0.01,\"counts\":[";
    const std::vector<std::int64_t>& counts = data.scored.counts();
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (k > 0) json += ',';
        json += number(counts[k]);
    }
    json += "],\"negative\":" + number(data.scored.negative()) + ",\"nan\":" + number(data.scored.not_a_number()) +
            "}";

    // Degrees of the genes that can have a pair.
    std::map<std::int64_t, std::int64_t> genes_by_degree;
    // Genes that share both present count and degree fall on one point, and the value counts them.
    // The ordered maps also fix the order of the output.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> by_present_and_degree;
    for (std::int64_t row = 0; row < matrix.vector_count; ++row) {
        if (!data.in_network[row]) continue;
        const std::int64_t degree = data.degree[row];
        ++genes_by_degree[degree];
        ++by_present_and_degree[{present_count(matrix, row), degree}];
    }
    json += ",\"degrees\":{\"distribution\":[";
    bool first = true;
    for (const auto& [degree, genes] : genes_by_degree) {
        json += (first ? "[" : ",[");
        json += number(degree) + "," + number(genes) + "]";
        first = false;
    }
    json += "],\"prevalence\":[";
    // The limit applies to distinct points, not to genes, so a large table with many repeats may
    // still be shown exactly.
    bool binned = by_present_and_degree.size() > kPrevalencePoints;
    if (binned) {
        // Degrees to 20 bins a decade, each shown at its geometric middle.
        std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> merged;
        for (const auto& [key, genes] : by_present_and_degree) {
            // Degree 0 has no logarithm and gets bin -1, which is shown as 0 again below. Degree
            // 100 gives log10 * 20 = 40, and bin 40 is shown as 10^(40.5 / 20), rounded to 106.
            const std::int64_t bin = key.second == 0 ? -1 : static_cast<std::int64_t>(std::floor(std::log10(key.second) * 20));
            merged[{key.first, bin}] += genes;
        }
        // Refills the same map with the merged points, so one loop below writes both the exact and
        // the binned form.
        by_present_and_degree.clear();
        for (const auto& [key, genes] : merged) {
            const std::int64_t shown =
                key.second < 0 ? 0 : std::llround(std::pow(10.0, (static_cast<double>(key.second) + 0.5) / 20));
            by_present_and_degree[{key.first, shown}] += genes;
        }
    }
    first = true;
    for (const auto& [key, genes] : by_present_and_degree) {
        // A table without features would divide by zero, so its prevalence is 0.
        const double prevalence =
            run.features == 0 ? 0 : static_cast<double>(key.first) / static_cast<double>(run.features);
        json += (first ? "[" : ",[");
        json += real(prevalence) + "," + number(key.second) + "," + number(genes) + "]";
        first = false;
    }
    // Tells the page whether the degrees above are exact or the middles of bins.
    json += std::string("],\"prevalence_binned\":") + (binned ? "true" : "false") + "}";

    json += ",\"top_pairs\":[";
    // Each pair is an array read by position: two labels, score, sign and four counts, 8 entries
    // in all. With significance results, p and q follow as entries 9 and 10.
    for (std::size_t k = 0; k < data.top_pairs.size(); ++k) {
        const RankedPair& pair = data.top_pairs[k];
        json += (k == 0 ? "[" : ",[");
        json += quoted(matrix.label(pair.row_a)) + "," + quoted(matrix.label(pair.row_b)) +
                "," + real(pair.wmi) + "," + sign(pair.direction) + "," + number(pair.both) + "," +
                number(pair.only_first) + "," + number(pair.only_second) + "," + number(pair.neither);
        if (data.significance != nullptr) {
            json += ',';
            json += real(pair.p_value);
            json += ',';
            json += real(pair.q_value);
        }
        json += "]";
    }
    json += "]";
    json += ",\"significance\":";
    if (data.significance == nullptr) {
        json += "null";
    } else {
        json += "{\"tested\":" + std::to_string(data.significance->tested) +
                ",\"q_at_most_005\":" + std::to_string(data.significance->q_at_most_005) + "}";
    }
    // Annotations of the genes the communities list: their columns' values.
    std::string annotated;

    const GeneClusters* clusters = data.clusters;
    json += ",\"clusters\":";
    if (clusters == nullptr) {
        json += "null";
    } else {
        json += "{\"genes\":" + number(clusters->genes) +
                ",\"components\":" + number(static_cast<std::int64_t>(clusters->component_size.size())) +
                ",\"communities\":" + number(static_cast<std::int64_t>(clusters->community_size.size())) +
                ",\"modularity\":" + real(clusters->modularity) + ",\"seed\":" + std::to_string(clusters->seed) +
                ",\"largest\":[";
        const std::size_t shown = std::min(kCommunitiesShown, clusters->community_size.size());
        std::vector<std::vector<std::int64_t>> members(shown);
        std::vector<std::int64_t> component_of(shown, 0);
        for (std::int64_t row = 0; row < matrix.vector_count; ++row) {
            const std::int64_t community = clusters->community[row];
            // Community numbers start at 1 and 0 means none, hence the - 1 in the indexes below.
            // Only the first 20 numbers are listed.
            if (community == 0 || static_cast<std::size_t>(community) > shown) continue;
            component_of[community - 1] = clusters->component[row];
            // Stops listing at 500 genes, while "size" below still gives the whole community. Rows
            // are visited in rising order, so the genes listed are those with the lowest row
            // numbers.
            if (members[community - 1].size() < kGenesShown) members[community - 1].push_back(row);
        }
        for (std::size_t c = 0; c < shown; ++c) {
            json += (c == 0 ? "{" : ",{");
        json += std::string("\"number\":") + number(static_cast<std::int64_t>(c) + 1) +
                    ",\"size\":" + number(clusters->community_size[c]) + ",\"component\":" + number(component_of[c]) +
                    ",\"genes\":[";
            for (std::size_t g = 0; g < members[c].size(); ++g) {
                const std::int64_t row = members[c][g];
                json += (g == 0 ? "" : ",");
        json += quoted(matrix.label(row));
                const GeneAnnotations* notes = data.annotations;
                // Skips only the annotation; the gene's label is already in the community's list.
                if (notes == nullptr || !notes->annotates(row)) continue;
                std::string joined;
                // Joins the values that are not empty, so "a", "" and "b" become "a; b". The text
                // is collected in `annotated` and written near the end, because the clusters
                // object is still open here.
                for (std::size_t k = 0; k < notes->columns.size(); ++k) {
                    if (notes->value(row, k).empty()) continue;
                    if (!joined.empty()) joined += "; ";
                    joined += notes->value(row, k);
                }
                if (joined.empty()) continue;
                if (!annotated.empty()) annotated += ',';
                annotated += quoted(matrix.label(row));
                annotated += ':';
                annotated += quoted(joined);
            }
            json += "]}";
        }
        json += "]}";
    }

    json += ",\"network\":{\"limit\":" + number(data.network_limit) + ",\"nodes\":[";
    // Nodes are written in network_rows order, so the edges below can name them by position. Where
    // no coordinates exist the node is put at 0, and without clusters its community is 0.
    for (std::size_t v = 0; v < data.network_rows.size(); ++v) {
        const std::int64_t row = data.network_rows[v];
        json += (v == 0 ? "[" : ",[");
        json += quoted(matrix.label(row)) + "," +
                number(clusters == nullptr ? 0 : clusters->community[row]) + "," + number(data.degree[row]) + "," +
                real(v < data.network_x.size() ? data.network_x[v] : 0) + "," +
                real(v < data.network_y.size() ? data.network_y[v] : 0) + "]";
    }
    json += "],\"edges\":[";
    for (std::size_t e = 0; e < data.network.size(); ++e) {
        const RankedPair& pair = data.network[e];
        // The same search as in lay_out_network, so it needs network_rows sorted and holding both
        // rows of each pair.
        const auto index = [&](std::int64_t row) {
            return number(std::lower_bound(data.network_rows.begin(), data.network_rows.end(), row) -
                          data.network_rows.begin());
        };
        json += (e == 0 ? "[" : ",[");
        json += index(pair.row_a) + "," + index(pair.row_b) + "," + real(pair.wmi) + "," +
                sign(pair.direction) + "]";
    }
    json += "]}";
    // null means that no annotations were given; an empty object means that none belong to a
    // listed gene.
    json += ",\"annotations\":" + (data.annotations == nullptr ? std::string("null") : "{" + annotated + "}");
    json += "}";

    // Safe inside a script element: "<" occurs only within JSON strings.
    std::string safe;
    safe.reserve(json.size());
    // Replaces each "<" with its JSON escape, so a label holding a closing script tag cannot end
    // the element early. A JSON parser turns it back, and "a<b" reads the same as before.
    for (const char c : json) {
        if (c == '<') {
            safe += "\\u003c";
        } else {
            safe += c;
        }
    }
    return safe;
}

}  // namespace orvandel
