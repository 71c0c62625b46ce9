#include "output/gzip_member.h"

#include <cstdint>
#include <string_view>

#if ORVANDEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace orvandel {

#if ORVANDEL_HAVE_ISAL

bool gzip_output_available() { return true; }

// Level 0, because ISA-L's levels 1 and 2 (2.30) do not give the same bytes
// for the same text from one process to the next: now and then a member
// takes other matches, more often with more threads (measured: a few
// members in one run of ten at 15 threads, and in one of 15 single-threaded
// runs with address randomisation; never at level 0 in 200 runs). Level 0
// is as fast; its members are about 30% of the text against 23%.
//
// The cause lies inside the library: two fresh encoders given the same
// text in fresh buffers differ now and then (up to 600 of 20,000 members
// of under 9 KB of result text, none at level 0), and they still do with
// room for the largest member in one stateless call, the stream and the
// level buffer zeroed before each member, and the text copied between
// 64 KiB of zeros. Under valgrind no read is out of bounds or of
// uninitialised memory, so the bytes follow where the buffers lie.
// libdeflate's level 1 is deterministic and gives 22.8%, but takes 2.2
// times level 0's CPU on result text, so level 0 stays.
struct GzipMemberEncoder::State {
    isal_zstream stream;  // zeroed when made; each member starts it afresh
};

GzipMemberEncoder::GzipMemberEncoder() : state_(std::make_unique<State>()) {}
GzipMemberEncoder::~GzipMemberEncoder() = default;

namespace {

// The least gzip member: the header ISA-L writes (no name, no time, OS
// unknown), one empty final block with fixed codes, and the trailer of
// empty data (CRC-32 0, length 0). ISA-L makes 131 bytes of empty text.
constexpr std::string_view kEmptyMember("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                                        20);

}  // namespace

bool GzipMemberEncoder::encode(std::string& text) {
    if (text.empty()) {
        text.assign(kEmptyMember);
        return true;
    }
    isal_zstream& stream = state_->stream;
    isal_deflate_init(&stream);
    stream.level = 0;
    stream.gzip_flag = IGZIP_GZIP;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = reinterpret_cast<std::uint8_t*>(text.data());
    stream.avail_in = static_cast<std::uint32_t>(text.size());
    member_.resize(text.size() / 2 + 1024);
    std::size_t written = 0;
    while (stream.internal_state.state != ZSTATE_END) {
        if (written == member_.size()) member_.resize(member_.size() * 2);
        stream.next_out = reinterpret_cast<std::uint8_t*>(member_.data() + written);
        stream.avail_out = static_cast<std::uint32_t>(member_.size() - written);
        if (isal_deflate(&stream) != COMP_OK) return false;
        written = member_.size() - stream.avail_out;
    }
    member_.resize(written);
    text.swap(member_);
    return true;
}

#else

bool gzip_output_available() { return false; }
struct GzipMemberEncoder::State {};
GzipMemberEncoder::GzipMemberEncoder() = default;
GzipMemberEncoder::~GzipMemberEncoder() = default;
bool GzipMemberEncoder::encode(std::string&) { return false; }

#endif

}  // namespace orvandel
