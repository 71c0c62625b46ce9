#include "output/gzip_member.h"

#include <cstdint>
#include <string_view>
#include <vector>

#if ORVANDEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace orvandel {

#if ORVANDEL_HAVE_ISAL

bool gzip_output_available() { return true; }

// Level 1, with the first few bytes of each member compressed on their own.
// ISA-L 2.30's level-1 body, entered with no history, hashes the third byte
// of the text from a register that still holds the stream's address (its
// first-byte path skips the copy of the data), so that position is filed
// under a slot chosen by where the encoder lies in memory, and now and then
// a later match differs: other bytes from run to run and per thread. The
// finishing pass hashes the data itself. So the lead bytes go through it
// alone, ended by a sync flush, and the body then starts with history and
// never takes that path. The member stays one ordinary gzip member; the
// lead costs about a dozen bytes. Members are then about 23% of result
// text against level 0's 30%, at level 0's CPU.
struct GzipMemberEncoder::State {
    isal_zstream stream;  // zeroed when made; each member starts it afresh
    std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

GzipMemberEncoder::GzipMemberEncoder() : state_(std::make_unique<State>()) {}
GzipMemberEncoder::~GzipMemberEncoder() = default;

namespace {

// The least gzip member: the header ISA-L writes (no name, no time, OS
// unknown), one empty final block with fixed codes, and the trailer of
// empty data (CRC-32 0, length 0). ISA-L makes 131 bytes of empty text.
constexpr std::string_view kEmptyMember("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                                        20);

// At least 4 bytes, so that the finishing pass records history; at most
// the 16 bytes the body leaves to it when flushing, so the body does not
// start on them. A text of up to 16 bytes is finished in one call and never
// reaches the body either.
constexpr std::size_t kLeadBytes = 4;
constexpr std::size_t kBodyFreeBytes = 16;

}  // namespace

bool GzipMemberEncoder::encode(std::string& text) {
    if (text.empty()) {
        text.assign(kEmptyMember);
        return true;
    }
    isal_zstream& stream = state_->stream;
    isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = state_->level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(state_->level_buffer.size());
    stream.gzip_flag = IGZIP_GZIP;
    member_.resize(text.size() / 2 + 1024);
    std::size_t written = 0;
    // Runs the encoder, growing the member as it fills, until `done`.
    const auto deflate_until = [&](const auto& done) {
        while (!done()) {
            if (written == member_.size()) member_.resize(member_.size() * 2);
            stream.next_out = reinterpret_cast<std::uint8_t*>(member_.data() + written);
            stream.avail_out = static_cast<std::uint32_t>(member_.size() - written);
            if (isal_deflate(&stream) != COMP_OK) return false;
            written = member_.size() - stream.avail_out;
        }
        return true;
    };
    auto* const data = reinterpret_cast<std::uint8_t*>(text.data());
    std::size_t lead = 0;
    if (text.size() > kBodyFreeBytes) {
        lead = kLeadBytes;
        stream.next_in = data;
        stream.avail_in = static_cast<std::uint32_t>(lead);
        stream.flush = SYNC_FLUSH;
        const bool flushed = deflate_until(
            [&] { return stream.avail_in == 0 && stream.internal_state.state == ZSTATE_NEW_HDR; });
        if (!flushed) return false;
    }
    stream.next_in = data + lead;
    stream.avail_in = static_cast<std::uint32_t>(text.size() - lead);
    stream.flush = NO_FLUSH;
    stream.end_of_stream = 1;
    if (!deflate_until([&] { return stream.internal_state.state == ZSTATE_END; })) return false;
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
