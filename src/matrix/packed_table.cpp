#include "matrix/packed_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "matrix/content_hash.h"
#include "matrix/hash_pipeline.h"
#include "matrix/huge_pages.h"
#include "matrix/table_messages.h"
#include "matrix/table_stream.h"

namespace orvandel {

namespace {

constexpr std::size_t kHeaderSize = 96;
constexpr std::uint32_t kByteOrderTag = 0x0A0B0C0D;

struct PackedHeader {
    std::uint32_t version = kPackedTableVersion;
    std::uint32_t byte_order = kByteOrderTag;
    std::int64_t vector_count = 0;
    std::int64_t feature_count = 0;
    std::int64_t words_per_row = 0;
    std::int64_t impure_rows = 0;
    std::int64_t total_ones = 0;
    std::uint64_t label_text_size = 0;
    std::uint64_t file_size = 0;
    std::uint64_t checksum = 0;
};

// Byte sizes of the sections, without their padding, in file order.
struct Sections {
    std::uint64_t present = 0, absent = 0, slots = 0, purity = 0, ones = 0, offsets = 0, text = 0;
    std::uint64_t padded_total() const {
        std::uint64_t total = 0;
        for (const std::uint64_t size : {present, absent, slots, purity, ones, offsets, text}) total += padded(size);
        return total;
    }
    static std::uint64_t padded(std::uint64_t size) { return (size + 7) & ~std::uint64_t{7}; }
};

// False when the counts are negative or their sections would not fit a
// 64-bit file size.
bool sections_of(const PackedHeader& header, Sections& sections) {
    // Every count below 2^56, so no product of two of them times 8 can
    // wrap; anything larger is no table that memory could hold anyway.
    // (Checked first: the word count of a larger feature count would wrap.)
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 56;
    if (header.vector_count < 0 || header.feature_count < 0 || header.impure_rows < 0 ||
        static_cast<std::uint64_t>(header.vector_count) >= kLimit ||
        static_cast<std::uint64_t>(header.feature_count) >= kLimit || header.label_text_size >= kLimit)
        return false;
    if (header.impure_rows > header.vector_count || header.words_per_row != words_for_features(header.feature_count) ||
        (header.words_per_row == 0 && header.impure_rows > 0))
        return false;
    const auto vectors = static_cast<std::uint64_t>(header.vector_count);
    const auto words = static_cast<std::uint64_t>(header.words_per_row);
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(vectors, words, &cells) || cells >= kLimit) return false;
    sections.present = cells * 8;
    sections.absent = static_cast<std::uint64_t>(header.impure_rows) * words * 8;
    sections.slots = vectors * 8;
    sections.purity = vectors;
    sections.ones = static_cast<std::uint64_t>(header.feature_count) * 8;
    sections.offsets = (vectors + 1) * 8;
    sections.text = header.label_text_size;
    return true;
}

void put64(unsigned char* at, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}
void put32(unsigned char* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}
std::uint64_t get64(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | at[k];
    return value;
}
std::uint32_t get32(const unsigned char* at) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = value << 8 | at[k];
    return value;
}

void encode_header(const PackedHeader& header, unsigned char* bytes) {
    std::memset(bytes, 0, kHeaderSize);
    std::memcpy(bytes, kPackedTableMagic, sizeof kPackedTableMagic);
    put32(bytes + 8, header.version);
    put32(bytes + 12, header.byte_order);
    put64(bytes + 16, static_cast<std::uint64_t>(header.vector_count));
    put64(bytes + 24, static_cast<std::uint64_t>(header.feature_count));
    put64(bytes + 32, static_cast<std::uint64_t>(header.words_per_row));
    put64(bytes + 40, static_cast<std::uint64_t>(header.impure_rows));
    put64(bytes + 48, static_cast<std::uint64_t>(header.total_ones));
    put64(bytes + 56, header.label_text_size);
    put64(bytes + 64, header.file_size);
    put64(bytes + 72, header.checksum);
}

PackedHeader decode_header(const unsigned char* bytes) {
    PackedHeader header;
    header.version = get32(bytes + 8);
    header.byte_order = get32(bytes + 12);
    header.vector_count = static_cast<std::int64_t>(get64(bytes + 16));
    header.feature_count = static_cast<std::int64_t>(get64(bytes + 24));
    header.words_per_row = static_cast<std::int64_t>(get64(bytes + 32));
    header.impure_rows = static_cast<std::int64_t>(get64(bytes + 40));
    header.total_ones = static_cast<std::int64_t>(get64(bytes + 48));
    header.label_text_size = get64(bytes + 56);
    header.file_size = get64(bytes + 64);
    header.checksum = get64(bytes + 72);
    return header;
}

std::int64_t impure_row_count(const ProfileMatrix& matrix) {
    std::int64_t impure = 0;
    for (const std::uint8_t pure : matrix.row_is_pure) impure += pure == 0;
    return impure;
}

PackedHeader header_of(const ProfileMatrix& matrix) {
    PackedHeader header;
    header.vector_count = matrix.vector_count;
    header.feature_count = matrix.feature_count;
    header.words_per_row = matrix.words_per_row;
    header.impure_rows = impure_row_count(matrix);
    header.total_ones = matrix.total_ones;
    header.label_text_size = matrix.label_text.size();
    return header;
}

// The header fields the checksum covers, before the sections.
void add_header_fields(ContentHash& hash, const PackedHeader& header) {
    for (const std::int64_t field : {header.vector_count, header.feature_count, header.words_per_row,
                                     header.impure_rows, header.total_ones})
        hash.add_word(static_cast<std::uint64_t>(field));
    hash.add_word(header.label_text_size);
}

std::uint64_t content_checksum(const ProfileMatrix& matrix, const PackedHeader& header) {
    ContentHash hash;
    add_header_fields(hash, header);
    hash.add_words(matrix.present_bits.data(), matrix.present_bits.size());
    hash.add_words(matrix.absent_bits.data(), matrix.absent_bits.size());
    hash.add_words(reinterpret_cast<const std::uint64_t*>(matrix.absent_slot.data()), matrix.absent_slot.size());
    hash.add(matrix.row_is_pure.data(), matrix.row_is_pure.size());
    hash.add_words(reinterpret_cast<const std::uint64_t*>(matrix.feature_ones.data()), matrix.feature_ones.size());
    hash.add_words(matrix.label_offsets.data(), matrix.label_offsets.size());
    hash.add(matrix.label_text.data(), matrix.label_text.size());
    return hash.digest();
}

Failure packed_failure(const std::string& path, const std::string& why) {
    return corrupt_data_failure(path, why);
}

// The ProfileMatrix's invariants and the packed layout's own, on a matrix
// just read; empty when they hold.
std::string broken_invariant(const ProfileMatrix& m, std::int64_t impure) {
    const std::size_t rows = static_cast<std::size_t>(m.vector_count);
    std::vector<std::uint8_t> slot_taken(static_cast<std::size_t>(impure), 0);
    std::int64_t impure_seen = 0;
    const std::uint64_t padding = m.words_per_row > 0 ? ~tail_mask(m.feature_count) : 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t row = static_cast<std::int64_t>(r);
        const std::uint8_t pure = m.row_is_pure[r];
        const std::int64_t slot = m.absent_slot[r];
        if (pure > 1) return "a purity flag is neither 0 nor 1";
        if (pure ? slot != -1 : (slot < 0 || slot >= impure || slot_taken[static_cast<std::size_t>(slot)]))
            return "its absent-bits slots do not match its impure rows";
        if (m.words_per_row > 0 && (m.present_row(row)[m.words_per_row - 1] & padding) != 0)
            return "bits are set past the last feature";
        if (pure) continue;
        slot_taken[static_cast<std::size_t>(slot)] = 1;
        ++impure_seen;
        const std::uint64_t* present = m.present_row(row);
        const std::uint64_t* absent = m.absent_row(row);
        bool every_cell_known = true;
        for (std::int64_t w = 0; w < m.words_per_row; ++w) {
            if ((present[w] & absent[w]) != 0) return "a cell is both present and absent";
            const std::uint64_t valid = w + 1 == m.words_per_row ? tail_mask(m.feature_count) : ~0ull;
            every_cell_known = every_cell_known && (present[w] | absent[w]) == valid;
        }
        if ((absent[m.words_per_row - 1] & padding) != 0) return "bits are set past the last feature";
        // The engine takes the fast path only for rows marked pure, so a row
        // of only 0 and 1 cells marked impure is not a table the reader makes.
        if (every_cell_known) return "a row of only 0 and 1 cells is marked impure";
    }
    if (impure_seen != impure) return "its absent-bits slots do not match its impure rows";
    if (m.label_offsets.front() != 0 || m.label_offsets.back() != m.label_text.size())
        return "its label offsets do not span its label text";
    for (std::size_t r = 0; r < rows; ++r)
        if (m.label_offsets[r + 1] <= m.label_offsets[r]) return "its label offsets do not run upwards";
    for (const char forbidden : {'\t', '\n'})
        if (std::memchr(m.label_text.data(), forbidden, m.label_text.size()) != nullptr)
            return "a label holds a tab or a newline";
    // No text table holds one, and a label must read back as it was written.
    if (std::memchr(m.label_text.data(), '\0', m.label_text.size()) != nullptr) return "a label holds a NUL byte";
    std::int64_t ones = 0;
    for (const std::int64_t count : m.feature_ones) {
        if (count < 0 || count > m.vector_count) return "a feature's count of ones is out of range";
        ones += count;
    }
    if (ones != m.total_ones) return "its counts of ones do not add up";
    return "";
}

bool write_section(const PackedBytesOut& out, const void* data, std::size_t size) {
    static constexpr char kZeros[8] = {};
    return out(std::string_view(static_cast<const char*>(data), size)) &&
           out(std::string_view(kZeros, Sections::padded(size) - size));
}

// Reads the padding after a section of `size` bytes and checks that it is
// zero. Gives the reason when it cannot.
std::string read_padding(TableStream& stream, std::size_t size) {
    unsigned char padding[8] = {};
    const std::size_t padding_size = Sections::padded(size) - size;
    if (stream.read_bytes(padding, padding_size) != padding_size) return stream.failed() ? "read" : "truncated";
    for (std::size_t k = 0; k < padding_size; ++k)
        if (padding[k] != 0) return "padding";
    return "";
}

// The first piece of a section read from a stream of unknown size.
constexpr std::size_t kFirstGrowingPiece = std::size_t{1} << 20;

// A section of known size is read in pieces of this many bytes, each
// hashed while it is still in the cache (or behind the read, on a thread
// of its own).
constexpr std::size_t kHashedPiece = std::size_t{256} << 10;

// From this size on, a table read on several threads has its checksum
// computed on a thread of its own behind the read; below it, starting the
// thread costs more than it gives.
constexpr std::uint64_t kHashBehindFromBytes = std::uint64_t{8} << 20;

// Reads a section of `size` bytes into `section` and checks its padding.
// Gives the reason when it cannot. With `grow` (a stream whose size is not
// known in advance, such as a pipe) the section grows as its bytes arrive,
// doubling from 1 MiB, so a header that claims more than comes costs at
// most about twice what came. Else its room is taken whole at once, and it
// grows into that room a piece at a time: each piece is zeroed, read and
// handed to `hash` while it is in the cache, rather than each of the three
// passing over the whole section in memory.
template <class Section>
std::string read_section(TableStream& stream, Section& section, std::size_t size, bool grow, HashPipeline& hash) {
    using Element = typename Section::value_type;
    const std::size_t count = size / sizeof(Element);
    const auto bytes_at = [&](std::size_t element) { return reinterpret_cast<char*>(section.data()) + element * sizeof(Element); };
    if (!grow) {
        reserve_whole_on_huge_pages(section, count);
        constexpr std::size_t kPiece = kHashedPiece / sizeof(Element);
        for (std::size_t have = 0; have < count;) {
            const std::size_t next = std::min(count, have + kPiece);
            section.resize(next);  // within the room reserved: nothing moves
            const std::size_t wanted = (next - have) * sizeof(Element);
            if (stream.read_bytes(bytes_at(have), wanted) != wanted) return stream.failed() ? "read" : "truncated";
            hash.add(bytes_at(have), wanted);
            have = next;
        }
        return read_padding(stream, size);
    }
    std::size_t have = 0;
    while (have < count) {
        const std::size_t next = std::min(count, std::max(have * 2, kFirstGrowingPiece / sizeof(Element)));
        section.resize(next);
        const std::size_t wanted = (next - have) * sizeof(Element);
        if (stream.read_bytes(bytes_at(have), wanted) != wanted) return stream.failed() ? "read" : "truncated";
        have = next;
    }
    return read_padding(stream, size);
}

// Reads the sections in file order, each after the one before it read
// whole, and hashes them in that order after `header`'s fields: into
// `checksum` when their size is known, else (`grow`) after the last. Gives
// the reason when it cannot. The hashing is over when this returns.
std::string read_sections(TableStream& stream, const PackedHeader& header, const Sections& sections, bool grow,
                          int threads, ProfileMatrix& matrix, std::uint64_t& checksum) {
    ContentHash hash;
    add_header_fields(hash, header);
    std::string why;
    {
        HashPipeline pipeline(hash, !grow && threads > 1 && header.file_size >= kHashBehindFromBytes);
        why = read_section(stream, matrix.present_bits, sections.present, grow, pipeline);
        if (why.empty()) why = read_section(stream, matrix.absent_bits, sections.absent, grow, pipeline);
        if (why.empty()) why = read_section(stream, matrix.absent_slot, sections.slots, grow, pipeline);
        if (why.empty()) why = read_section(stream, matrix.row_is_pure, sections.purity, grow, pipeline);
        if (why.empty()) why = read_section(stream, matrix.feature_ones, sections.ones, grow, pipeline);
        if (why.empty()) why = read_section(stream, matrix.label_offsets, sections.offsets, grow, pipeline);
        if (why.empty()) why = read_section(stream, matrix.label_text, sections.text, grow, pipeline);
        pipeline.finish();
    }
    checksum = grow ? content_checksum(matrix, header) : hash.digest();
    return why;
}

Failure stream_read_failure(const TableStream& stream, const std::string& path) {
    if (!stream.corruption().empty()) return corrupt_data_failure(path, stream.corruption());
    if (stream.copy_failed()) return copy_failure(path, stream.read_errno());
    return read_failure(path, stream.read_errno());
}

const char* const kTruncated = "the packed table is truncated";

}  // namespace

bool starts_packed_table(const unsigned char* bytes, std::size_t size, bool whole_file) {
    if (whole_file && size > 0 && size < 4) return std::memcmp(bytes, kPackedTableMagic, size) == 0;
    return size >= 4 && std::memcmp(bytes, kPackedTableMagic, 4) == 0;
}

std::string table_checksum(const ProfileMatrix& matrix) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(content_checksum(matrix, header_of(matrix))));
    return text;
}

Status read_packed_table(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix, int threads) {
    matrix = ProfileMatrix{};
    if constexpr (!kPackedTablesNative)
        return packed_failure(display_path, "packed tables are read on little-endian machines only");
    unsigned char bytes[kHeaderSize];
    const std::size_t got = stream.read_bytes(bytes, kHeaderSize);
    if (stream.failed()) return stream_read_failure(stream, display_path);
    if (std::memcmp(bytes, kPackedTableMagic, std::min(got, sizeof kPackedTableMagic)) != 0)
        return packed_failure(display_path, "the file starts like a packed table, but its magic number is not orvandel's");
    if (got < kHeaderSize) return packed_failure(display_path, kTruncated);
    const PackedHeader header = decode_header(bytes);
    if (header.byte_order == 0x0D0C0B0Au)
        return packed_failure(display_path, "the packed table was written on a machine of the other byte order");
    if (header.version != kPackedTableVersion)
        return packed_failure(display_path, "the packed table has format version " + std::to_string(header.version) +
                                                "; this orvandel reads version " + std::to_string(kPackedTableVersion));
    Sections sections;
    bool reserved_zero = true;
    for (std::size_t k = 80; k < kHeaderSize; ++k) reserved_zero = reserved_zero && bytes[k] == 0;
    if (header.byte_order != kByteOrderTag || !reserved_zero || !sections_of(header, sections) ||
        header.file_size != kHeaderSize + sections.padded_total())
        return packed_failure(display_path, "the packed table is corrupt: its header does not describe a table");
    // Where the size is known, a cut shows before anything is allocated.
    const std::int64_t known_size = stream.size_if_known();
    if (known_size >= 0 && static_cast<std::uint64_t>(known_size) < header.file_size)
        return packed_failure(display_path, kTruncated);

    const bool grow = known_size < 0;
    std::string why;
    std::uint64_t checksum = 0;
    try {
        matrix.vector_count = header.vector_count;
        matrix.feature_count = header.feature_count;
        matrix.words_per_row = header.words_per_row;
        matrix.total_ones = header.total_ones;
        why = read_sections(stream, header, sections, grow, threads, matrix, checksum);
    } catch (const std::bad_alloc&) {
        matrix = ProfileMatrix{};
        return out_of_memory_failure(header.vector_count, header.feature_count);
    }
    if (why.empty()) {
        char extra;
        if (stream.read_bytes(&extra, 1) != 0) why = "extra";
        else if (stream.failed()) why = "read";
    }
    Status failure;
    if (why == "read") failure = stream_read_failure(stream, display_path);
    else if (why == "truncated") failure = packed_failure(display_path, kTruncated);
    else if (why == "padding") failure = packed_failure(display_path, "the packed table is corrupt: its padding is not zero");
    else if (why == "extra") failure = packed_failure(display_path, "the packed table has bytes after its end");
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // (Fuzzing builds skip only this comparison, so that the checks below
    // meet more than the rare input with a matching checksum.)
    else if (checksum != header.checksum)
        failure = packed_failure(display_path, "the packed table is corrupt: its checksum does not match its content");
#endif
    else if (const std::string broken = broken_invariant(matrix, header.impure_rows); !broken.empty())
        failure = packed_failure(display_path, "the packed table is corrupt: " + broken);
    if (failure) matrix = ProfileMatrix{};
    return failure;
}

bool write_packed_table(const ProfileMatrix& matrix, const PackedBytesOut& out) {
    PackedHeader header = header_of(matrix);
    Sections sections;
    sections_of(header, sections);
    header.file_size = kHeaderSize + sections.padded_total();
    header.checksum = content_checksum(matrix, header);
    unsigned char bytes[kHeaderSize];
    encode_header(header, bytes);
    return write_section(out, bytes, kHeaderSize) &&
           write_section(out, matrix.present_bits.data(), sections.present) &&
           write_section(out, matrix.absent_bits.data(), sections.absent) &&
           write_section(out, matrix.absent_slot.data(), sections.slots) &&
           write_section(out, matrix.row_is_pure.data(), sections.purity) &&
           write_section(out, matrix.feature_ones.data(), sections.ones) &&
           write_section(out, matrix.label_offsets.data(), sections.offsets) &&
           write_section(out, matrix.label_text.data(), sections.text);
}

}  // namespace orvandel
