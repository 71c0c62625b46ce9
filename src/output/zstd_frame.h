// Compresses a piece of the result file into one complete zstd frame.
// Frames written one after another form a valid zstd file, as gzip
// members do, so pieces compressed on different threads read back as one
// stream.
#pragma once

#include <memory>
#include <string>

namespace orvandel {

// True when this build can write zstd results.
bool zstd_output_available();

class ZstdFrameEncoder {
public:
    ZstdFrameEncoder();
    ~ZstdFrameEncoder();
    ZstdFrameEncoder(const ZstdFrameEncoder&) = delete;
    ZstdFrameEncoder& operator=(const ZstdFrameEncoder&) = delete;

    // Replaces `text` by a zstd frame holding it, with its size and a
    // checksum of its content; empty text by an empty frame. The bytes
    // depend on the text alone. False if compression failed, for want of
    // memory or a library fault.
    bool encode(std::string& text);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string frame_;
};

}  // namespace orvandel
