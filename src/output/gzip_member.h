// Compresses a piece of the result file into one complete gzip member.
// Members written one after another form a valid gzip file, so blocks can
// be compressed in parallel and still read back as one stream.
#pragma once

#include <memory>
#include <string>

namespace orvandel {

// True when this build can write gzip results.
bool gzip_output_available();

class GzipMemberEncoder {
public:
    GzipMemberEncoder();
    ~GzipMemberEncoder();
    GzipMemberEncoder(const GzipMemberEncoder&) = delete;
    GzipMemberEncoder& operator=(const GzipMemberEncoder&) = delete;

    // Replaces `text` by a gzip member holding it; empty text by the
    // least member, 20 bytes. False if compression failed (it does not,
    // short of a library fault).
    bool encode(std::string& text);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string member_;
};

}  // namespace orvandel
