#include "output/gzip_member.h"

#include <cstdint>
#include <vector>

#if ORVANDEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace orvandel {

#if ORVANDEL_HAVE_ISAL

bool gzip_output_available() { return true; }

struct GzipMemberEncoder::State {
    isal_zstream stream;
    std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

GzipMemberEncoder::GzipMemberEncoder() : state_(std::make_unique<State>()) {}
GzipMemberEncoder::~GzipMemberEncoder() = default;

bool GzipMemberEncoder::encode(std::string& text) {
    isal_zstream& stream = state_->stream;
    isal_deflate_init(&stream);
    stream.level = 1;  // fast; result lines compress well even so
    stream.level_buf = state_->level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(state_->level_buffer.size());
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
