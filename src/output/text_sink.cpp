/*
 * Turns pair records into text, compressed if asked, and writes it to a stream. Encoders format
 * and seal pieces on their own; emit writes the sealed pieces as they come, between the header
 * from start and the footer from finish. Header and footer pass through a temporary encoder's
 * seal, so a compressed result is a sequence of separately compressed pieces.
 */
#include "output/text_sink.h"

#include "output/output_messages.h"

namespace orvandel {

namespace {

class TextEncoder final : public PairEncoder {
public:
    TextEncoder(const PairTextFormat& format, ResultCompression compression)
        : format_(format), compressor_(compression) {}

    void add(std::span<const PairRecord> records, std::string& out) override { format_.append(records, out); }

    // Empty text stays empty rather than becoming an empty member.
    Status seal(std::string& out) override {
        if (out.empty() || compressor_.compress(out)) return std::nullopt;
        return compression_failure(result_compression_name(compressor_.kind()));
    }

private:
    const PairTextFormat& format_;
    PieceCompressor compressor_;
};

}  // namespace

std::unique_ptr<PairEncoder> TextSink::make_encoder() { return std::make_unique<TextEncoder>(format_, compression_); }

Status TextSink::emit(std::string_view piece) {
    if (!stream_.write(piece)) return result_write_failure(stream_.error_number());
    // Set only after a non-empty piece was written without error; finish relies on it.
    wrote_any_ = wrote_any_ || !piece.empty();
    return std::nullopt;
}

// Text from the sink itself, sealed as the encoders seal theirs.
Status TextSink::emit_text(std::string text) {
    if (text.empty()) return std::nullopt;
    if (Status bad = TextEncoder(format_, compression_).seal(text)) return bad;
    return emit(text);
}

Status TextSink::start() { return emit_text(format_.header()); }

Status TextSink::finish() {
    if (Status bad = emit_text(format_.footer())) return bad;
    if (compression_ == ResultCompression::none || wrote_any_) return std::nullopt;
    // A compressed result without any text still needs one member, since zero bytes are not a
    // valid compressed file; compressing the empty string yields it.
    std::string empty;
    if (!PieceCompressor(compression_).compress(empty)) return compression_failure(result_compression_name(compression_));
    return emit(empty);
}

}  // namespace orvandel
