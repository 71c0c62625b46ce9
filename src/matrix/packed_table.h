// The packed table file: a ProfileMatrix as it lies in memory, written once
// from a text table and read back without parsing, straight into the
// matrix's arrays. Results from it are those from the text, byte for byte.
//
// Layout, version 1. Every integer is little-endian. A 96-byte header:
//
//   offset size  field
//        0    8  magic: 0x89 'O' 'R' 'V' 'P' 'A' 'C' 'K'
//        8    4  format version (1)
//       12    4  byte-order tag 0x0A0B0C0D, as written by the machine
//       16    8  vector_count
//       24    8  feature_count
//       32    8  words_per_row (= words_for_features(feature_count))
//       40    8  impure_row_count: the rows with an absent-bits slot
//       48    8  total_ones
//       56    8  label_text size in bytes
//       64    8  file size in bytes, this header included
//       72    8  checksum: table_checksum of the content, as a number
//       80   16  zero
//
// then these sections, in this order, each padded with zero bytes to a
// multiple of 8 (so every section starts 8-aligned):
//
//   present_bits   vector_count * words_per_row  u64
//   absent_bits    impure_row_count * words_per_row  u64
//   absent_slot    vector_count  i64
//   row_is_pure    vector_count  u8
//   feature_ones   feature_count  i64
//   label_offsets  vector_count + 1  u64
//   label_text     label_text size  bytes
//
// Invariants a reader checks (besides the ProfileMatrix's own): the file
// size is exactly the header's; the checksum matches; absent_slot is -1
// exactly for pure rows and numbers the impure rows 0..impure_row_count-1
// without repeats; padding bits past feature_count are zero; no cell is
// both present and absent; label offsets run from 0 up to the text's size,
// each label non-empty and free of tabs, newlines and NUL bytes; the feature_ones sum
// to total_ones. The checksum guards against damage, not forgery: counts
// are not recomputed from the bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"

namespace orvandel {

class TableStream;

inline constexpr unsigned char kPackedTableMagic[8] = {0x89, 'O', 'R', 'V', 'P', 'A', 'C', 'K'};
inline constexpr std::uint32_t kPackedTableVersion = 1;

// The sections are the arrays as a little-endian machine holds them:
// other machines neither read nor write packed tables.
inline constexpr bool kPackedTablesNative = std::endian::native == std::endian::little;

// True when the bytes begin like a packed table: the first four bytes of
// the magic. A file that goes on differently is a foreign packed format
// and is refused as such rather than read as text. With `whole_file`
// (the bytes are all the file holds) a file of 1 to 3 bytes that begins
// the magic counts too: a packed table cut short, not a text table.
bool starts_packed_table(const unsigned char* bytes, std::size_t size, bool whole_file = false);

// Reads a packed table from a stream that TableStream::open recognised as
// one (encoding() is packed). Fails, naming `display_path`, on a read
// error, a truncated or oversized file, a foreign magic, version or byte
// order, a checksum mismatch, a broken invariant, or too little memory.
// With `threads` above 1, a large table of known size has its checksum
// computed on a second thread behind the read; the matrix and every
// message are the same for any count.
Status read_packed_table(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                         int threads = 1);

// Takes the next piece of a packed table's bytes; false when it could not
// be kept, which ends the writing.
using PackedBytesOut = std::function<bool(std::string_view bytes)>;

// Hands `matrix` as a packed table to `out`, piece by piece in file order.
// False as soon as `out` refuses a piece. Whoever opened the destination
// knows why, and whether a partial file must go. Expects
// kPackedTablesNative.
bool write_packed_table(const ProfileMatrix& matrix, const PackedBytesOut& out);

// A stable 64-bit hash of the matrix content (shape, counts, labels, bits),
// as 16 lowercase hex digits: XXH64 of the sections above in their order,
// without padding, after the six header fields from vector_count to the
// label text size. A packed table stores it; the matrix read from the
// packed table and the one read from its text give the same value.
std::string table_checksum(const ProfileMatrix& matrix);

}  // namespace orvandel
