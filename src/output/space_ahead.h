// Disk space taken ahead of a file written from its start to its end, in
// chunks, so that each write lands in space already allocated rather than
// reserving and mapping it block by block: on ext4 that is about a fifth of
// the cost of a buffered write. The space past the last byte is given back
// once the file is whole. Space that cannot be taken (no support, a full
// disk, a quota) is simply not taken: the writes then report what they
// report anyway.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvandel {

class SpaceAhead {
public:
    explicit SpaceAhead(int fd) : fd_(fd) {}

    // Before `size` bytes are written at `offset`.
    void before_write(std::uint64_t offset, std::size_t size);

    // Gives back the space past `end`, the file's size; false with errno
    // set when that fails.
    bool give_back_past(std::uint64_t end);

private:
    int fd_;
    bool taking_ = true;
    std::uint64_t taken_end_ = 0;  // space is allocated up to here
};

}  // namespace orvandel
