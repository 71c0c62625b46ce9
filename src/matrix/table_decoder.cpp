#include "matrix/table_decoder.h"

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
    ~ZstdState() { ZSTD_freeDCtx(context); }
};
#else
struct TableDecoder::ZstdState {};
#endif

TableDecoder::TableDecoder() = default;
TableDecoder::~TableDecoder() = default;

// Reads more of the file behind whatever input is still unused.
bool TableDecoder::refill_input() {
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
    if (got == 0) input_eof_ = true;
    return false;
}

ssize_t TableDecoder::raw_read(void* destination, std::size_t capacity) {
    if (memory_ != nullptr) {
        const std::size_t size = std::min(capacity, memory_left_);
        std::memcpy(destination, memory_, size);
        memory_ += size;
        memory_left_ -= size;
        return static_cast<ssize_t>(size);
    }
    for (;;) {
        const ssize_t got = ::read(fd_, destination, capacity);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error_number_ = errno;
        return -1;
    }
}

void TableDecoder::start(int fd) {
    fd_ = fd;
    memory_ = nullptr;
    detect_encoding();
}

void TableDecoder::start_memory(const char* data, std::size_t size) {
    fd_ = -1;
    memory_ = data;
    memory_left_ = size;
    detect_encoding();
}

void TableDecoder::detect_encoding() {
    input_begin_ = input_end_ = 0;
    input_eof_ = false;
    member_open_ = false;
    error_number_ = 0;
    corruption_.clear();
    while (input_end_ < 4 && !input_eof_ && error_number_ == 0) refill_input();
    encoding_ = starts_gzip(input_.data(), input_end_)   ? TableEncoding::gzip
                : starts_zstd(input_.data(), input_end_) ? TableEncoding::zstd
                                                         : TableEncoding::plain;
}

ssize_t TableDecoder::fail_corrupt(const char* what) {
    corruption_ = what;
    return -1;
}

ssize_t TableDecoder::read(char* destination, std::size_t capacity) {
    if (error_number_ != 0 || !corruption_.empty()) return -1;
    switch (encoding_) {
        case TableEncoding::plain: return read_plain(destination, capacity);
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
    const std::size_t limit = std::min<std::size_t>(capacity, 1u << 30);
    for (;;) {
        if (!member_open_) {
            // Between members: the end of the file, another member, or
            // something that is not gzip.
            if (input_begin_ == input_end_ && !input_eof_ && !refill_input() && error_number_ != 0) return -1;
            if (input_begin_ == input_end_) return 0;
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
        input_begin_ = static_cast<std::size_t>(state.next_in - input_.data());
        const std::size_t produced = limit - state.avail_out;
        if (status == ISAL_INCORRECT_CHECKSUM) return fail_corrupt("gzip checksum mismatch: the data is corrupt");
        if (status != ISAL_DECOMP_OK) return fail_corrupt("the gzip data is corrupt");
        if (state.block_state == ISAL_BLOCK_FINISH) member_open_ = false;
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
                if (member_open_) return fail_corrupt("the zstd data ends early: the file is truncated");
                return 0;
            }
        }
        ZSTD_inBuffer in{input_.data() + input_begin_, input_end_ - input_begin_, 0};
        ZSTD_outBuffer out{destination, capacity, 0};
        const std::size_t hint = ZSTD_decompressStream(zstd_->context, &out, &in);
        input_begin_ += in.pos;
        if (ZSTD_isError(hint)) return fail_corrupt("the zstd data is corrupt");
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
