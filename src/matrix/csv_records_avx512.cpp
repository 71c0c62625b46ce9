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

// The mask `bits` moved `n` bytes on, the last `n` bits of the block
// before's mask `before` shifted in.
template <int n>
inline std::uint64_t shifted_in(std::uint64_t bits, std::uint64_t before) {
    return (bits << n) | (before >> (64 - n));
}

// Genome bits appended in order. The word being filled is stored after
// every append, whether full or not, at the word the count of bits so far
// points to: no branch depends on the cells' count, and each append waits
// on the one before for an OR and a select only. The store may land one
// word past the last full one: the caller leaves room for it.
struct GenomeBits {
    std::uint64_t* words;
    std::uint64_t count;    // bits appended so far
    std::uint64_t pending;  // the bits of the word being filled
};

// `genomes` with the low `count` bits of `bits` (count 0..64) after them.
inline GenomeBits appended(GenomeBits genomes, std::uint64_t bits, unsigned count) {
    const unsigned filled = static_cast<unsigned>(genomes.count & 63);
    const std::uint64_t merged = genomes.pending | (bits << filled);
    genomes.words[genomes.count >> 6] = merged;
    const std::uint64_t over = (bits >> 1) >> (63 - filled);  // what did not fit (none when filled is 0)
    genomes.pending = filled + count >= 64 ? over : merged;   // a select, not a branch
    genomes.count += count;
    return genomes;
}

// Stores the word being filled, at the record's end.
inline void store_last(const GenomeBits& genomes) { genomes.words[genomes.count >> 6] = genomes.pending; }

// The short way: blocks with no line break (in quotes or not) and no
// CR, inside the genome columns, from the one after `way.block` on. Gives
// false for a record to leave to the field-by-field parse; else leaves
// `way` at the last block it read, the next one being for the whole way.
// Out of line, so that its few variables have the registers to
// themselves.
struct ShortWay {
    const char* block;
    std::uint64_t open, starts, quotes, field_quotes;  // as in the whole way
    GenomeBits genomes;
    std::int64_t column;
};

__attribute__((noinline)) bool go_short_way(ShortWay& way, const char* const last_block, const std::int64_t columns) {
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i comma = _mm512_set1_epi8(',');
    const __m512i carriage_return = _mm512_set1_epi8('\r');
    const char* block = way.block;
    std::uint64_t open = way.open, starts_1 = way.starts, quotes_1 = way.quotes, field_quotes_1 = way.field_quotes;
    GenomeBits bits = way.genomes;
    // The genomes' cells there is room for: the column is kept as this
    // count, one variable fewer in the loop.
    const std::uint64_t most_cells = bits.count + static_cast<std::uint64_t>(columns - way.column);
    const std::uint64_t count_at_start = bits.count;
    // The closing quotes of the block before (only its last bit is used).
    std::uint64_t closing_1 = quotes_1 & ~open;
    for (;;) {
        const char* const next = block + 64;
        if (next > last_block) return false;
        const __m512i bytes_ = _mm512_loadu_si512(next);
        const std::uint64_t quotes_ = _mm512_cmpeq_epi8_mask(bytes_, quote);
        const std::uint64_t commas_ = _mm512_cmpeq_epi8_mask(bytes_, comma);
        // LF and CR, and the control bytes below them.
        if (_mm512_cmple_epu8_mask(bytes_, carriage_return) != 0) break;  // the whole way
        block = next;
        const std::uint64_t inside_ = quoted_stretches(quotes_) ^ open;
        const std::uint64_t closing_ = quotes_ & ~inside_;
        const std::uint64_t after_closing_ = shifted_in<1>(closing_, closing_1);
        open = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside_) >> 63);
        const std::uint64_t commas_out = commas_ & ~inside_;
        const std::uint64_t opening_ = quotes_ & inside_;
        const std::uint64_t after_start_ = shifted_in<1>(commas_out, starts_1);
        const std::uint64_t field_quotes_ = opening_ & after_start_;
        const std::uint64_t after_quote_ = shifted_in<1>(quotes_, quotes_1);
        if ((opening_ & ~field_quotes_ & ~after_quote_) | (after_closing_ & ~(quotes_ | commas_))) return false;
        const std::uint64_t empty_ = after_start_ | shifted_in<2>(field_quotes_, field_quotes_1);
        const auto cells_ = static_cast<unsigned>(_mm_popcnt_u64(commas_out));
        if (bits.count + cells_ > most_cells) return false;
        bits = appended(bits, _pext_u64(~empty_, commas_out), cells_);
        starts_1 = commas_out;
        quotes_1 = quotes_;
        closing_1 = closing_;
        field_quotes_1 = field_quotes_;
    }
    way.block = block;
    way.open = open;
    way.starts = starts_1;
    way.quotes = quotes_1;
    way.field_quotes = field_quotes_1;
    way.genomes = bits;
    way.column += static_cast<std::int64_t>(bits.count - count_at_start);
    return true;
}

}  // namespace

// Masks per block of 64 bytes, bit k for byte k. `inside` is the prefix
// XOR of the quotes: set from an opening quote up to its closing one, that
// one excluded, so commas and line breaks outside quotes are those where
// it is clear. Those commas and LFs start the next field. A quote is
// opening where `inside` is set, else closing (the two of a doubled pair
// are a closing then an opening one). An opening quote must start its
// field, right after a start, or follow a closing one; a closing quote
// must be followed by a quote, a comma or a line break (LF, or CR LF).
// Anything else the field-by-field parse refuses or reads otherwise, so
// the record is left to it. A field that ends at a comma or line break t
// is empty when t - 1 is a start (nothing in it) or t - 2 is an opening
// quote right after a start ("", whose closing quote is at t - 1).
//
// A record is read block by block: the columns before the genomes one
// field at a time (the label's and annotation's starts are wanted), then
// the genomes' cells a block at once, their presence gathered with PEXT
// from the complement of the empty mask at the commas. It ends at its
// first LF outside quotes. A block without a line break outside quotes,
// without CR and all in genome columns (nearly every one) takes the short
// way; the others the whole one.
bool read_csv_record_avx512(const char* record, const char* end, const CsvRecordShape& shape, std::uint64_t* words,
                            CsvRecordFound& found) {
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i comma = _mm512_set1_epi8(',');
    const __m512i line_feed = _mm512_set1_epi8('\n');
    const __m512i carriage_return = _mm512_set1_epi8('\r');
    const std::int64_t columns = shape.columns, first_genome = shape.first_genome;
    GenomeBits genomes{words, 0, 0};
    std::int64_t column = 0;
    std::int64_t newlines = 0;
    const char* field_start = record;
    // The block before's masks (the record's start counts as a start
    // before its first byte), and whether a quote is open after it.
    std::uint64_t open_before = 0, starts_before = 1ull << 63, quotes_before = 0, closing_before = 0;
    std::uint64_t field_quotes_before = 0, crs_before = 0, cr_after_closing_before = 0;
    for (const char* block = record;; block += 64) {
        if (end - block < 64) return false;
        const __m512i bytes = _mm512_loadu_si512(block);
        const std::uint64_t quotes = _mm512_cmpeq_epi8_mask(bytes, quote);
        const std::uint64_t commas = _mm512_cmpeq_epi8_mask(bytes, comma);
        const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(bytes, line_feed);
        const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, carriage_return);
        const std::uint64_t nuls = _mm512_testn_epi8_mask(bytes, bytes);
        const std::uint64_t inside = quoted_stretches(quotes) ^ open_before;
        open_before = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
        const std::uint64_t outside_commas = commas & ~inside;
        const std::uint64_t outside_lfs = lfs & ~inside;
        const std::uint64_t opening = quotes & inside, closing = quotes & ~inside;
        const std::uint64_t after_closing = shifted_in<1>(closing, closing_before);
        const std::uint64_t after_quote = shifted_in<1>(quotes, quotes_before);
        const std::uint64_t starts = outside_commas | outside_lfs;
        const std::uint64_t record_end = _blsi_u64(outside_lfs);
        const std::uint64_t in_record = _blsmsk_u64(outside_lfs);  // every byte when the record goes on
        const std::uint64_t after_start = shifted_in<1>(starts, starts_before);
        const std::uint64_t field_quotes = opening & after_start;
        const std::uint64_t cr_after_closing = after_closing & crs;
        const std::uint64_t faults = (opening & ~field_quotes & ~after_quote) |
                                     (after_closing & ~(quotes | commas | lfs | crs)) |
                                     (shifted_in<1>(cr_after_closing, cr_after_closing_before) & ~lfs);
        if ((faults | nuls) & in_record) return false;
        newlines += _mm_popcnt_u64(lfs & in_record);
        std::uint64_t field_ends = starts & in_record;
        while (column < first_genome && field_ends != 0) {
            if (column == shape.gene_column) found.gene_field = field_start;
            if (column == shape.annotation_column) found.annotation_field = field_start;
            field_start = block + _tzcnt_u64(field_ends) + 1;
            field_ends = _blsr_u64(field_ends);
            ++column;
        }
        const int cells = static_cast<int>(_mm_popcnt_u64(field_ends));
        if (column + cells > columns) return false;
        std::uint64_t empty = after_start | shifted_in<2>(field_quotes, field_quotes_before);
        if (record_end != 0 && (shifted_in<1>(crs, crs_before) & record_end) != 0) {
            // The record ends in CR LF: its last field ends at the CR.
            const std::uint64_t before_cr = shifted_in<2>(starts, starts_before) | shifted_in<3>(field_quotes, field_quotes_before);
            empty = (empty & ~record_end) | (before_cr & record_end);
        }
        genomes = appended(genomes, _pext_u64(~empty, field_ends), static_cast<unsigned>(cells));
        column += cells;
        if (record_end != 0) {
            if (column != columns) return false;
            store_last(genomes);
            found.next = block + _tzcnt_u64(record_end) + 1;
            found.newlines = newlines;
            return true;
        }
        starts_before = starts;
        quotes_before = quotes;
        closing_before = closing;
        field_quotes_before = field_quotes;
        crs_before = crs;
        cr_after_closing_before = cr_after_closing;
        if (column < first_genome || cr_after_closing != 0) continue;
        ShortWay way{block, open_before, starts_before, quotes_before, field_quotes_before, genomes, column};
        if (!go_short_way(way, end - 64, columns)) return false;
        if (way.block != block) {
            crs_before = 0;
            closing_before = way.quotes & ~way.open;
        }
        block = way.block;
        open_before = way.open;
        starts_before = way.starts;
        quotes_before = way.quotes;
        field_quotes_before = way.field_quotes;
        genomes = way.genomes;
        column = way.column;
    }
}

}  // namespace orvandel
