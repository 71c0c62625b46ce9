/*
 * Opens the path a second time on a stream of its own, looks at the header line alone, and turns
 * commas without a tab into advice to name the CSV layout.
 */
#include "matrix/format_hint.h"

#include <string_view>
#include <sys/stat.h>

#include "matrix/table_stream.h"

namespace orvandel {

std::string other_format_hint(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    TableStream stream;
    std::string_view header;
    if (!stream.open(path) || stream.encoding() == TableEncoding::packed || !stream.next_line(header)) return "";
    // One tab is enough to withhold the hint, since a tab-separated header may hold commas inside
    // its names.
    if (header.find(',') != std::string_view::npos && header.find('\t') == std::string_view::npos)
        return "It looks like CSV: its header holds commas and no tab. A gene_presence_absence.csv of Roary or "
               "Panaroo is read with --format roary-csv\n";
    return "";
}

}  // namespace orvandel
