// The CSV record reader on AVX-512BW, 64 bytes at a time, with PCLMULQDQ
// for the quotes' prefix XOR and BMI2's PEXT to gather the genomes' cells.
// Built with its own instruction-set flags, and called only once the CPU
// has said it has them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "matrix/csv_records.h"

namespace orvandel {

namespace {

// Bit k set when an odd number of the bits 0..k of `quotes` are: the
// bytes from an opening quote up to its closing one, that one excluded.
inline std::uint64_t quoted_stretches(std::uint64_t quotes) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotes)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// Whether a closing quote may stand before `next`: a quote (the first of a
// doubled pair), a comma, or a line break, LF or CR LF.
inline bool may_follow_closing_quote(const char* next) {
    return *next == '"' || *next == ',' || *next == '\n' || (*next == '\r' && next[1] == '\n');
}

// Genome bits appended in order, a word written once it is full.
class BitAppender {
public:
    explicit BitAppender(std::uint64_t* words) : out_(words) {}
    // The low `count` bits of `bits` (count 0..64, nothing above them).
    void append(std::uint64_t bits, int count) {
        pending_ |= bits << filled_;
        const int total = filled_ + count;
        if (total >= 64) {
            *out_++ = pending_;
            pending_ = filled_ == 0 ? 0 : bits >> (64 - filled_);
            filled_ = total - 64;
        } else {
            filled_ = total;
        }
    }
    void flush() {
        if (filled_ > 0) *out_ = pending_;
    }

private:
    std::uint64_t* out_;
    std::uint64_t pending_ = 0;
    int filled_ = 0;
};

// The masks of one block of 64 bytes, bit k for byte k.
struct BlockMasks {
    std::uint64_t quotes, commas, lfs, crs;
    std::uint64_t inside;  // from an opening quote up to its closing one, that one excluded
};

// What a block passes to the next: its own masks, and whether a quote is
// still open after it (all ones) or not.
struct Carry {
    std::uint64_t open = 0;
    std::uint64_t starts = 1ull << 63;  // the record's start counts as a field start before byte 0
    std::uint64_t quotes = 0;
    std::uint64_t closing = 0;
    std::uint64_t cr_after_closing = 0;
};

class RecordBlocks {
public:
    inline BlockMasks load(const char* block) {
        const __m512i bytes = _mm512_loadu_si512(block);
        BlockMasks m;
        m.quotes = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"'));
        m.commas = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(','));
        m.lfs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
        m.crs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
        m.inside = quoted_stretches(m.quotes) ^ carry_.open;
        return m;
    }

    // Where the block's bytes break the quoting rules the field-by-field
    // parse keeps: an opening quote must start its field; a closing quote
    // must be the first of a doubled pair or be followed by a comma or a
    // line break (LF, or CR LF). Bits after a record's end do not count.
    // `starts` are the commas and LFs outside quotes.
    inline std::uint64_t faults(const BlockMasks& m, std::uint64_t starts) const {
        const std::uint64_t opening = m.quotes & m.inside, closing = m.quotes & ~m.inside;
        const std::uint64_t may_open = ((starts | m.quotes) << 1) | ((carry_.starts | carry_.quotes) >> 63);
        const std::uint64_t after_closing = (closing << 1) | (carry_.closing >> 63);
        const std::uint64_t cr_after_closing = after_closing & m.crs;
        return (opening & ~may_open) | (after_closing & ~(m.quotes | m.commas | m.lfs | m.crs)) |
               (((cr_after_closing << 1) | (carry_.cr_after_closing >> 63)) & ~m.lfs);
    }

    // Of the fields that end at `ends`, those that are empty: right after
    // a start, or after a start and two quotes. With `before_cr`, each
    // field ends one byte before its bit (at the CR before an LF).
    inline std::uint64_t empty(std::uint64_t starts, const BlockMasks& m, int before_cr) const {
        const int a = 1 + before_cr;
        const std::uint64_t start_a = (starts << a) | (carry_.starts >> (64 - a));
        const std::uint64_t start_a2 = (starts << (a + 2)) | (carry_.starts >> (62 - a));
        const std::uint64_t quote_a = (m.quotes << a) | (carry_.quotes >> (64 - a));
        const std::uint64_t quote_a1 = (m.quotes << (a + 1)) | (carry_.quotes >> (63 - a));
        return start_a | (quote_a & quote_a1 & start_a2);
    }

    inline void pass_on(const BlockMasks& m, std::uint64_t starts) {
        carry_.open = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.inside) >> 63);
        carry_.starts = starts;
        carry_.quotes = m.quotes;
        const std::uint64_t closing = m.quotes & ~m.inside;
        carry_.cr_after_closing = ((closing << 1) | (carry_.closing >> 63)) & m.crs;
        carry_.closing = closing;
    }

    // The CRs of the block before.
    std::uint64_t crs_before = 0;

private:
    Carry carry_;
};

}  // namespace

// A record is read block by block: first the columns before the genomes,
// one field at a time (their starts are wanted for the label and the
// annotation), then the genomes' cells, a block's worth at once, gathered
// with PEXT from the empty-field mask at the commas. A record ends at its
// first LF outside quotes; that block is read on its own, masked to the
// bytes up to it.
bool read_csv_record_avx512(const char* record, const char* end, const CsvRecordShape& shape, std::uint64_t* words,
                            CsvRecordFound& found) {
    BitAppender genomes(words);
    RecordBlocks blocks;
    std::int64_t column = 0;
    std::int64_t newlines = 0;
    const char* field_start = record;
    for (const char* block = record;; block += 64) {
        if (end - block < 64) return false;
        const BlockMasks m = blocks.load(block);
        const std::uint64_t outside_commas = m.commas & ~m.inside;
        const std::uint64_t outside_lfs = m.lfs & ~m.inside;
        const std::uint64_t starts = outside_commas | outside_lfs;
        const std::uint64_t record_end = _blsi_u64(outside_lfs);
        const std::uint64_t in_record = _blsmsk_u64(outside_lfs);  // every byte when the record goes on
        if (blocks.faults(m, starts) & in_record) return false;
        newlines += _mm_popcnt_u64(m.lfs & in_record);
        std::uint64_t field_ends = starts & in_record;
        if (column < shape.first_genome) {
            while (column < shape.first_genome && field_ends != 0) {
                if (column == shape.gene_column) found.gene_field = field_start;
                if (column == shape.annotation_column) found.annotation_field = field_start;
                field_start = block + _tzcnt_u64(field_ends) + 1;
                field_ends = _blsr_u64(field_ends);
                ++column;
            }
        }
        const int cells = static_cast<int>(_mm_popcnt_u64(field_ends));
        if (column + cells > shape.columns) return false;
        std::uint64_t empty = blocks.empty(starts, m, 0);
        if (record_end != 0) {
            // A record that ends in CR LF: its last field ends at the CR.
            const std::uint64_t cr_before = (m.crs << 1) | (blocks.crs_before >> 63);
            if (cr_before & record_end) empty = (empty & ~record_end) | (blocks.empty(starts, m, 1) & record_end);
        }
        genomes.append(_pext_u64(~empty, field_ends), cells);
        column += cells;
        if (record_end != 0) {
            if (column != shape.columns) return false;
            genomes.flush();
            found.next = block + _tzcnt_u64(record_end) + 1;
            found.newlines = newlines;
            return true;
        }
        blocks.pass_on(m, starts);
        blocks.crs_before = m.crs;
    }
}

}  // namespace orvandel
