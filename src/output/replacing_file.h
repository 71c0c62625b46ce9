// A file that is written whole or not at all. The text goes to a new
// temporary file beside the one it replaces (beside the target of a
// symbolic link at the path) and is renamed over it only once every byte
// was written, flushed and closed without error. Until then the path keeps
// what it had, and an abandoned, failed or interrupted run (SIGINT,
// SIGTERM, SIGHUP, once main installed the handlers) removes the
// temporary. Two writers of one path leave the whole file of one of them.
//
// A path that is not a regular file (a FIFO, a device, /dev/stdout or any
// other descriptor link in /proc) is written directly, as a stream. So is
// an existing file whose directory takes no new file from us: it is
// truncated and written in place, as a plain open would.
//
// The temporary, ".NAME.orvandel-XXXXXXXX" for a file NAME, is created
// with mode 0666 less the umask: the mode of any newly created file.
//
//   ReplacingFile file;
//   if (!file.open(path)) ... file.error_number()
//   file.writer().write(...);
//   if (!file.commit()) ... file.error_number()   // or destroy: abandoned
#pragma once

#include <optional>
#include <string>

#include "output/byte_writer.h"
#include "output/removal_on_signal.h"

namespace orvandel {

// The file that a ReplacingFile opened at `path` writes: the end of the
// path's chain of symbolic links, dangling or not. `path` itself when that
// is written as a stream through a descriptor's link in /proc, or when its
// links never end.
std::string written_file_path(const std::string& path);

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { abandon(); }

    // False when nothing can be written at `path` (a missing directory, no
    // permission, a read-only file); nothing at the path has changed then.
    bool open(const std::string& path);

    // Valid from a successful open until commit or abandon.
    ByteWriter& writer() { return *writer_; }

    // Flushes and closes the writer; the temporary stays unnamed until
    // commit. False on the writer's first error or on close's.
    bool close();

    // Closes if still open, then renames the temporary over the path. On
    // any error the temporary is removed and the path is untouched.
    bool commit();

    // Closes and removes the temporary; the path keeps what it had. A
    // direct stream is only closed.
    void abandon();

    bool is_open() const { return writer_.has_value(); }
    // True while the text goes to a temporary rather than to the path.
    bool replaces() const { return !temporary_path_.empty(); }
    // The errno of the last failure.
    int error_number() const { return error_number_; }

private:
    bool fail(int error_number);
    bool open_direct(const std::string& path);

    std::optional<ByteWriter> writer_;
    bool closed_ = false;
    std::string temporary_path_;  // empty when writing directly
    std::string final_path_;      // what the temporary becomes
    SignalRemoval removal_;
    int error_number_ = 0;
};

}  // namespace orvandel
