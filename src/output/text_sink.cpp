#include "output/text_sink.h"

#include "output/gzip_member.h"
#include "output/output_messages.h"

namespace orvandel {

namespace {

class TextEncoder final : public PairEncoder {
public:
    TextEncoder(const PairTextFormat& format, bool gzip)
        : format_(format), gzip_(gzip ? std::make_unique<GzipMemberEncoder>() : nullptr) {}

    void add(std::span<const PairRecord> records, std::string& out) override { format_.append(records, out); }

    // Empty text stays empty rather than becoming an empty member.
    Status seal(std::string& out) override {
        if (!gzip_ || out.empty() || gzip_->encode(out)) return std::nullopt;
        return compression_failure();
    }

private:
    const PairTextFormat& format_;
    std::unique_ptr<GzipMemberEncoder> gzip_;
};

}  // namespace

std::unique_ptr<PairEncoder> TextSink::make_encoder() { return std::make_unique<TextEncoder>(format_, gzip_); }

Status TextSink::emit(std::string_view piece) {
    if (!stream_.write(piece)) return result_write_failure(stream_.error_number());
    wrote_any_ = wrote_any_ || !piece.empty();
    return std::nullopt;
}

// Text from the sink itself, sealed as the encoders seal theirs.
Status TextSink::emit_text(std::string text) {
    if (text.empty()) return std::nullopt;
    if (Status bad = TextEncoder(format_, gzip_).seal(text)) return bad;
    return emit(text);
}

Status TextSink::start() { return emit_text(format_.header()); }

Status TextSink::finish() {
    if (Status bad = emit_text(format_.footer())) return bad;
    if (!gzip_ || wrote_any_) return std::nullopt;
    std::string empty;
    if (!GzipMemberEncoder().encode(empty)) return compression_failure();
    return emit(empty);
}

}  // namespace orvandel
