/*
 * Decodes a descriptor or a block of memory into table text on demand. Both start calls end in
 * detect_encoding, which resets the reading state and reads ahead into input_ to pick an encoding,
 * so one of them has to come before read. The compressed readers then draw on input_ through
 * refill_input, while the plain one drains what was read ahead and goes straight to raw_read.
 * Source bytes enter through raw_read alone, which also keeps the byte count, the file's tail and
 * the optional copy. A failure stays in error_number_ or corruption_ until the next start.
 */
#include "matrix/table_decoder.h"

#include "matrix/packed_table.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if ORVANDEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if ORVANDEL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace orvandel {

namespace {
constexpr std::size_t kInputChunk = std::size_t{1} << 18;

bool starts_gzip(const unsigned char* bytes, std::size_t size) {
    return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}
// The empty block a BGZF writer puts last.
constexpr unsigned char kBgzfEofBlock[28] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43,
                                             0x02, 0, 0x1b, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped,
// and one interrupted by a signal is tried again. On false, errno still holds the cause for
// raw_read to save.
bool write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool starts_zstd(const unsigned char* bytes, std::size_t size) {
    return size >= 4 && bytes[0] == 0x28 && bytes[1] == 0xb5 && bytes[2] == 0x2f && bytes[3] == 0xfd;
}
}  // namespace

#if ORVANDEL_HAVE_ISAL
struct TableDecoder::GzipState {
    inflate_state state;
};
#else
struct TableDecoder::GzipState {};
#endif

#if ORVANDEL_HAVE_ZSTD
struct TableDecoder::ZstdState {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZstdState() {
        // Frames written with --long=31 ask for the largest window the
        // format has; the library's default stops well short of it.
        if (context != nullptr)
            ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax,
                                   ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
    }
    ~ZstdState() { ZSTD_freeDCtx(context); }
};
#else
struct TableDecoder::ZstdState {};
#endif

// Defaulted here rather than in the header because destroying the unique_ptr members needs
// GzipState and ZstdState complete, which is also why the builds without a library define them
// empty.
TableDecoder::TableDecoder() = default;
TableDecoder::~TableDecoder() = default;

// Reads more of the file behind whatever input is still unused.
bool TableDecoder::refill_input() {
    // Moving the unused bytes to the front keeps the buffer at those bytes plus one chunk: with 1
    // byte left over, 262,145 bytes are enough. Positions and pointers into input_ taken before a
    // refill are stale after it.
    if (input_begin_ > 0) {
        std::memmove(input_.data(), input_.data() + input_begin_, input_end_ - input_begin_);
        input_end_ -= input_begin_;
        input_begin_ = 0;
    }
    if (input_.size() < input_end_ + kInputChunk) input_.resize(input_end_ + kInputChunk);
    const ssize_t got = raw_read(input_.data() + input_end_, input_.size() - input_end_);
    if (got > 0) {
        input_end_ += static_cast<std::size_t>(got);
        return true;
    }
    // False stands for the end of the source and for an error alike. Only the end sets input_eof_,
    // so callers check error_number_ to tell them apart.
    if (got == 0) input_eof_ = true;
    return false;
}

ssize_t TableDecoder::raw_read(void* destination, std::size_t capacity) {
    if (memory_ != nullptr) {
        const std::size_t size = std::min(capacity, memory_left_);
        std::memcpy(destination, memory_, size);
        remember_tail(reinterpret_cast<const unsigned char*>(memory_), size);
        file_bytes_read_ += size;
        memory_ += size;
        memory_left_ -= size;
        return static_cast<ssize_t>(size);
    }
    for (;;) {
        const ssize_t got = ::read(fd_, destination, capacity);
        if (got > 0) {
            file_bytes_read_ += static_cast<std::uint64_t>(got);
            remember_tail(static_cast<const unsigned char*>(destination), static_cast<std::size_t>(got));
            // The bytes reach the copy before the caller sees them. A failed write ends the
            // reading as a failed read would, and copy_failed_ tells which of the two
            // error_number_ is about.
            if (copy_fd_ >= 0 && !write_all(copy_fd_, destination, static_cast<std::size_t>(got))) {
                error_number_ = errno;
                copy_failed_ = true;
                return -1;
            }
        }
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error_number_ = errno;
        return -1;
    }
}

// Keeps the last 28 bytes across reads of any size. With 28 held and 10 arriving, kept is min(28,
// 18) = 18: the newest 18 move to the front and the 10 follow them.
void TableDecoder::remember_tail(const unsigned char* bytes, std::size_t size) {
    constexpr std::size_t keep = sizeof tail_;
    if (size >= keep) {
        std::memcpy(tail_, bytes + size - keep, keep);
        tail_size_ = keep;
        return;
    }
    const std::size_t kept = std::min(tail_size_, keep - size);
    std::memmove(tail_, tail_ + tail_size_ - kept, kept);
    std::memcpy(tail_ + kept, bytes, size);
    tail_size_ = kept + size;
}

bool TableDecoder::ends_with_bgzf_eof_block() const {
    static_assert(sizeof tail_ == sizeof kBgzfEofBlock);
    return tail_size_ == sizeof kBgzfEofBlock && std::memcmp(tail_, kBgzfEofBlock, sizeof kBgzfEofBlock) == 0;
}

void TableDecoder::start(int fd, int copy_fd) {
    fd_ = fd;
    copy_fd_ = copy_fd;
    // raw_read prefers memory_ whenever it is set, so a decoder that last read from memory must
    // drop it to read the descriptor.
    memory_ = nullptr;
    detect_encoding();
}

void TableDecoder::start_memory(const char* data, std::size_t size) {
    fd_ = -1;
    copy_fd_ = -1;
    memory_ = data;
    memory_left_ = size;
    detect_encoding();
}

void TableDecoder::detect_encoding() {
    input_begin_ = input_end_ = 0;
    input_eof_ = false;
    member_open_ = false;
    error_number_ = 0;
    copy_failed_ = false;
    corruption_.clear();
    tail_size_ = 0;
    file_bytes_read_ = 0;
    while (input_end_ < 4 && !input_eof_ && error_number_ == 0) refill_input();
    // One read of a pipe may give a single byte, hence the loop until four are in, the length of
    // the zstd magic. The bytes stay in input_ and are decoded later as ordinary input.
    encoding_ = starts_gzip(input_.data(), input_end_)           ? TableEncoding::gzip
                : starts_zstd(input_.data(), input_end_)         ? TableEncoding::zstd
                : starts_packed_table(input_.data(), input_end_, input_eof_) ? TableEncoding::packed
                                                                 : TableEncoding::plain;
    bgzf_ = encoding_ == TableEncoding::gzip && starts_bgzf();
#if ORVANDEL_HAVE_ZSTD
    // Resetting the session alone drops a half-read frame but keeps the window limit set when the
    // context was made. The gzip state needs no such step, since read_gzip initialises it at each
    // member.
    if (zstd_) ZSTD_DCtx_reset(zstd_->context, ZSTD_reset_session_only);
#endif
}

// Whether the first gzip member's header carries the BGZF extra subfield
// (SI1 'B', SI2 'C').
bool TableDecoder::starts_bgzf() {
    constexpr std::size_t kFixedHeader = 10, kExtraFlag = 0x04;
    while (input_end_ < kFixedHeader + 2 && !input_eof_ && error_number_ == 0) refill_input();
    if (input_end_ < kFixedHeader + 2 || (input_[3] & kExtraFlag) == 0) return false;
    // The length is little-endian: bytes 06 00 give 6, so the extra field runs from offset 12 to
    // 18. A refill may move input_, so bytes are reached by index; input_begin_ is still 0 here.
    const std::size_t extra_size = input_[10] | (std::size_t{input_[11]} << 8);
    const std::size_t extra_end = kFixedHeader + 2 + extra_size;
    while (input_end_ < extra_end && !input_eof_ && error_number_ == 0) refill_input();
    if (input_end_ < extra_end) return false;
    for (std::size_t pos = kFixedHeader + 2; pos + 4 <= extra_end;) {
        const std::size_t length = input_[pos + 2] | (std::size_t{input_[pos + 3]} << 8);
        if (input_[pos] == 'B' && input_[pos + 1] == 'C') return true;
        // Skips a subfield's two id bytes, its two length bytes and its payload.
        pos += 4 + length;
    }
    return false;
}

ssize_t TableDecoder::fail_corrupt(const char* what) {
    corruption_ = what;
    return -1;
}

ssize_t TableDecoder::read(char* destination, std::size_t capacity) {
    // Failures are sticky: once one is recorded, no later call goes on decoding from a broken
    // position.
    if (error_number_ != 0 || !corruption_.empty()) return -1;
    switch (encoding_) {
        case TableEncoding::plain:
        case TableEncoding::packed: return read_plain(destination, capacity);
        case TableEncoding::gzip: return read_gzip(destination, capacity);
        case TableEncoding::zstd: return read_zstd(destination, capacity);
    }
    return -1;
}

ssize_t TableDecoder::read_plain(char* destination, std::size_t capacity) {
    if (input_begin_ < input_end_) {  // the bytes read to tell the encoding
        const std::size_t size = std::min(capacity, input_end_ - input_begin_);
        std::memcpy(destination, input_.data() + input_begin_, size);
        input_begin_ += size;
        return static_cast<ssize_t>(size);
    }
    return raw_read(destination, capacity);
}

#if ORVANDEL_HAVE_ISAL
ssize_t TableDecoder::read_gzip(char* destination, std::size_t capacity) {
    if (!gzip_) gzip_ = std::make_unique<GzipState>();
    inflate_state& state = gzip_->state;
    // ISA-L counts its room in 32 bits, so a larger capacity is cut to 1 GiB, and produced is
    // reckoned from this limit rather than from capacity.
    const std::size_t limit = std::min<std::size_t>(capacity, 1u << 30);
    for (;;) {
        if (!member_open_) {
            // Between members: the end of the file, another member, or
            // something that is not gzip.
            if (input_begin_ == input_end_ && !input_eof_ && !refill_input() && error_number_ != 0) return -1;
            if (input_begin_ == input_end_) {
                // Each BGZF block is a whole gzip member, so a file cut between two blocks still
                // decodes without error; only the missing last block gives it away.
                if (bgzf_ && !ends_with_bgzf_eof_block())
                    return fail_corrupt("the BGZF data lacks its end-of-file block: the file is truncated");
                return 0;
            }
            // The two magic bytes may fall on either side of a refill. A lone byte is judged only
            // once the source has ended, and then fails as trailing data.
            if (input_end_ - input_begin_ < 2 && !input_eof_) {
                refill_input();
                if (error_number_ != 0) return -1;
                continue;
            }
            if (!starts_gzip(input_.data() + input_begin_, input_end_ - input_begin_))
                return fail_corrupt("data after the end of the gzip stream is not gzip");
            isal_inflate_init(&state);
            state.crc_flag = ISAL_GZIP;
            member_open_ = true;
        }
        if (input_begin_ == input_end_) {
            if (!refill_input()) {
                if (error_number_ != 0) return -1;
                return fail_corrupt("the gzip data ends early: the file is truncated");
            }
        }
        state.next_in = input_.data() + input_begin_;
        state.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(input_end_ - input_begin_, 1u << 30));
        state.next_out = reinterpret_cast<std::uint8_t*>(destination);
        state.avail_out = static_cast<std::uint32_t>(limit);
        const int status = isal_inflate(&state);
        // What the decoder left unread stays in input_, where the next member, if there is one,
        // begins.
        input_begin_ = static_cast<std::size_t>(state.next_in - input_.data());
        const std::size_t produced = limit - state.avail_out;
        if (status == ISAL_INCORRECT_CHECKSUM) return fail_corrupt("gzip checksum mismatch: the data is corrupt");
        if (status != ISAL_DECOMP_OK) return fail_corrupt("the gzip data is corrupt");
        if (state.block_state == ISAL_BLOCK_FINISH) member_open_ = false;
        // Returning 0 would tell the caller that the text has ended, so a member without output,
        // such as the empty BGZF block, goes round the loop again.
        if (produced > 0) return static_cast<ssize_t>(produced);
    }
}
#else
ssize_t TableDecoder::read_gzip(char*, std::size_t) {
    return fail_corrupt("this build of orvandel cannot read gzip tables (built without ISA-L)");
}
#endif

#if ORVANDEL_HAVE_ZSTD
ssize_t TableDecoder::read_zstd(char* destination, std::size_t capacity) {
    if (!zstd_) {
        zstd_ = std::make_unique<ZstdState>();
        if (zstd_->context == nullptr) return fail_corrupt("out of memory for zstd");
    }
    for (;;) {
        if (input_begin_ == input_end_) {
            if (!refill_input()) {
                if (error_number_ != 0) return -1;
                // The source may end only between frames. An empty source never opened one and
                // gives an empty text.
                if (member_open_) return fail_corrupt("the zstd data ends early: the file is truncated");
                return 0;
            }
        }
        ZSTD_inBuffer in{input_.data() + input_begin_, input_end_ - input_begin_, 0};
        ZSTD_outBuffer out{destination, capacity, 0};
        const std::size_t hint = ZSTD_decompressStream(zstd_->context, &out, &in);
        input_begin_ += in.pos;
        if (ZSTD_isError(hint)) return fail_corrupt("the zstd data is corrupt");
        // A nonzero hint means that the frame has more to read or to flush. Frames may follow one
        // another, since the next call on the same context starts a new one.
        member_open_ = hint != 0;  // 0: a frame just ended
        if (out.pos > 0) return static_cast<ssize_t>(out.pos);
    }
}
#else
ssize_t TableDecoder::read_zstd(char*, std::size_t) {
    return fail_corrupt("this build of orvandel cannot read zstd tables (built without libzstd)");
}
#endif

}  // namespace orvandel
