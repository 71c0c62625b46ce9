// Pairs as text in a file: a format says what each pair's text is, the sink
// writes it plain or as gzip members or zstd frames, one per piece, so that
// pieces compressed on different threads still read back as one stream.
#pragma once

#include <span>
#include <string>

#include "output/byte_writer.h"
#include "output/pair_sink.h"
#include "output/piece_compression.h"

namespace orvandel {

// A text format of pairs. `append` is called on several threads at once.
class PairTextFormat {
public:
    virtual ~PairTextFormat() = default;
    virtual std::string header() const { return {}; }  // before the first pair
    virtual void append(std::span<const PairRecord> records, std::string& out) const = 0;
    virtual std::string footer() const { return {}; }  // after the last pair
};

class TextSink final : public PairSink {
public:
    TextSink(ByteWriter& stream, const PairTextFormat& format, ResultCompression compression)
        : stream_(stream), format_(format), compression_(compression) {}

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status start() override;
    Status emit(std::string_view piece) override;
    // A compressed file needs one member or frame at least, even with
    // nothing in it.
    Status finish() override;
    bool bytes_ignore_block_cuts() const override { return compression_ == ResultCompression::none; }

private:
    Status emit_text(std::string text);

    ByteWriter& stream_;
    const PairTextFormat& format_;
    ResultCompression compression_;
    bool wrote_any_ = false;
};

}  // namespace orvandel
