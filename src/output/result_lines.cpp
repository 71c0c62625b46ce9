#include "output/result_lines.h"

#include <cstring>

namespace orvandel {

namespace {

// Copies `length` bytes of the labels' text from `from` to `at`. Short
// labels take one fixed 16-byte copy where 16 bytes of the text lie there;
// the bytes past the label are written over by the line's next bytes, and
// each line's room (its labels, the tabs and kFixed10Room) has 16 to
// spare past either label.
char* copy_label(char* at, const std::string& text, std::uint64_t from, std::uint64_t length) {
    if (length <= 16 && from + 16 <= text.size()) {
        std::memcpy(at, text.data() + from, 16);
    } else {
        std::memcpy(at, text.data() + from, length);
    }
    return at + length;
}

}  // namespace

void append_plain_result_lines(const ProfileMatrix& matrix, std::span<const PairRecord> records, std::string& out) {
    const std::string& text = matrix.label_text;
    const std::uint64_t* const offsets = matrix.label_offsets.data();
    const auto length_of = [offsets](std::int64_t row) { return offsets[row + 1] - offsets[row]; };
    while (!records.empty()) {
        std::size_t room = 0;
        for (const PairRecord& pair : records) room += length_of(pair.row_a) + length_of(pair.row_b) + 3 + kFixed10Room;
        const std::size_t used = out.size();
        out.resize(used + room);
        char* const start = out.data() + used;
        char* at = start;
        std::size_t done = 0;
        for (; done < records.size(); ++done) {
            const PairRecord& pair = records[done];
            if (!fixed10_writes(pair.wmi)) break;
            at = copy_label(at, text, offsets[pair.row_a], length_of(pair.row_a));
            *at++ = '\t';
            at = copy_label(at, text, offsets[pair.row_b], length_of(pair.row_b));
            *at++ = '\t';
            at = write_fixed10(at, pair.wmi);
            *at++ = '\n';
        }
        out.resize(used + static_cast<std::size_t>(at - start));
        if (done == records.size()) return;
        // A score the digits above do not take (not finite, or huge).
        const PairRecord& pair = records[done];
        append_result_line(out, matrix.label(pair.row_a), matrix.label(pair.row_b), pair.wmi);
        records = records.subspan(done + 1);
    }
}

}  // namespace orvandel
