/*
 * Builds the matrix in two stages, because the number of columns is known only once the stream has
 * ended. While lines are read, each name is swapped for its first-seen number and the line kept as
 * a pair of numbers. The pairs are then grouped by gene and set as bits in PresenceRows, which
 * hands its rows to the matrix.
 */
#include "matrix/pair_list_reader.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "matrix/format_messages.h"
#include "matrix/format_reading.h"
#include "matrix/presence_rows.h"
#include "matrix/table_fields.h"

namespace orvandel {

namespace {

// Numbers names in the order they first come.
class FirstSeenOrder {
public:
    // The new number is the map's size before the insertion, which is also the name's index in
    // names_: a, b, a give 0, 1, 0.
    std::int64_t number(std::string_view name) {
        const auto found = numbers_.find(name);
        if (found != numbers_.end()) return found->second;
        names_.emplace_back(name);
        const std::int64_t number = static_cast<std::int64_t>(numbers_.size());
        numbers_.emplace(std::string(name), number);
        return number;
    }
    std::int64_t size() const { return static_cast<std::int64_t>(names_.size()); }
    const std::string& name(std::int64_t number) const { return names_[static_cast<std::size_t>(number)]; }

private:
    // Together with equal_to<>, lets find take a string_view without building a string for every
    // line.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> numbers_;
    std::vector<std::string> names_;
};

}  // namespace

Status read_pair_list(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                      std::vector<std::string>* genome_names) {
    matrix = ProfileMatrix{};
    FirstSeenOrder genes, genomes;
    std::vector<std::pair<std::int64_t, std::int64_t>> presences;
    std::string_view line;
    std::int64_t line_number = 0;
    while (stream.next_line(line)) {
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const char* pos = line.data();
        const char* const end = pos + line.size();
        std::string_view gene, genome;
        if (!next_field(pos, end, gene)) return empty_line_failure(display_path, line_number);
        if (!next_field(pos, end, genome) || skip_separators(pos, end) != end)
            return pair_line_failure(display_path, line_number, count_fields(line));
        if (breaks_a_line(gene)) return label_breaks_lines_failure(display_path, line_number, gene);
        // The fields view the current line; number() copies a new name, so nothing points into it
        // after the next read.
        presences.emplace_back(genes.number(gene), genomes.number(genome));
    }
    // Comes before the empty check, so a stream that fails on its first line is not reported as
    // empty.
    if (Status bad = stream_end_status(stream, display_path, line_number + 1)) return bad;
    if (line_number == 0) return empty_file_failure(display_path);
    // Rows in order of first appearance: gather each gene's genomes.
    std::vector<std::vector<std::int64_t>> genomes_of(static_cast<std::size_t>(genes.size()));
    // set_present reaches only the row added last, so a gene's genomes must be together before its
    // row begins.
    for (const auto& [gene, genome] : presences) genomes_of[static_cast<std::size_t>(gene)].push_back(genome);
    presences = {};
    PresenceRows rows(genomes.size());
    for (std::int64_t gene = 0; gene < genes.size(); ++gene) {
        rows.add_row(genes.name(gene));
        for (const std::int64_t genome : genomes_of[static_cast<std::size_t>(gene)]) rows.set_present(genome);
    }
    rows.finish(matrix);
    // Appended in column order after whatever the vector already holds.
    if (genome_names != nullptr)
        for (std::int64_t genome = 0; genome < genomes.size(); ++genome) genome_names->push_back(genomes.name(genome));
    return std::nullopt;
}

}  // namespace orvandel
