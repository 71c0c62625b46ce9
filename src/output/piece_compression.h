// How a result file is compressed, chosen by its name, and the per-thread
// compressor that turns each piece of its text into a gzip member or a
// zstd frame. Either kind, written one after another, reads back as one
// stream, so pieces compressed on different threads join into one file
// and a shard's file joins to the next one's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output/gzip_member.h"
#include "output/zstd_frame.h"

namespace orvandel {

enum class ResultCompression : std::uint8_t { none, gzip, zstd };

// A name ending in ".gz" gzip, in ".zst" zstd, any other none.
ResultCompression result_compression_of(std::string_view path);

// True when this build can write results so compressed (none always).
bool result_compression_available(ResultCompression compression);

// "gzip" or "zstd", for messages.
const char* result_compression_name(ResultCompression compression);

class PieceCompressor {
public:
    explicit PieceCompressor(ResultCompression compression);

    // Replaces `text` by one gzip member or zstd frame holding it; empty
    // text by an empty one. Text stays as it is without compression. The
    // bytes depend on the text alone. False if compression failed.
    bool compress(std::string& text);

    ResultCompression kind() const { return compression_; }

private:
    ResultCompression compression_;
    std::unique_ptr<GzipMemberEncoder> gzip_;
    std::unique_ptr<ZstdFrameEncoder> zstd_;
};

}  // namespace orvandel
