// The orvandel command: settings from the command line, one run, the exit
// status.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "run/run.h"
#include "run/run_messages.h"
#include "run/run_settings.h"
#include "run/thread_limits.h"
#include "output/byte_writer.h"
#include "output/removal_on_signal.h"

namespace {

// A closed standard descriptor would be handed to the next file opened,
// and the report would land in the result file. A missing stdin or stderr
// gets /dev/null; without a standard output there is no way to report.
bool standard_descriptors_usable() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        if (fd == 1) return false;
        if (open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

int run_command(int argc, char** argv, orvandel::ByteWriter& console) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    orvandel::RunSettings settings;
    orvandel::Status failure = orvandel::parse_command_line(arguments, settings);
    if (!failure && settings.action != orvandel::CommandAction::run) {
        console.write(settings.action == orvandel::CommandAction::help ? orvandel::help_text()
                                                                       : orvandel::version_text());
        return console.flush() ? 0 : 1;
    }
    if (!failure) {
        // Quiet: the report goes nowhere; a failure's message still comes out.
        orvandel::ByteWriter silent{orvandel::ByteWriter::Discarding{}};
        failure = orvandel::run_orvandel(settings, settings.quiet ? silent : console);
    }
    if (failure) {
        console.write(failure->message);
        console.flush();
        return 1;
    }
    return console.flush() ? 0 : 1;
}

// Headroom that must be there at the start. An exception needs memory of
// its own, from malloc or from the C++ library's emergency pool, which the
// library sets up (with less than this) before main; when that failed, the
// first std::bad_alloc would end the process through std::terminate.
constexpr std::size_t kStartHeadroom = std::size_t{1} << 20;

bool start_headroom() {
    void* probe = std::malloc(kStartHeadroom);
    std::free(probe);
    return probe != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!standard_descriptors_usable()) return 1;
    if (!start_headroom()) {
        // Written directly: nothing on this path may need memory.
        const std::string_view text = orvandel::kMemoryFailureText;
        [[maybe_unused]] const ssize_t written = ::write(1, text.data(), text.size());
        return 1;
    }
    // A closed pipe on standard output is a write error to report, not a
    // signal that ends the process unannounced.
    std::signal(SIGPIPE, SIG_IGN);
    // An interrupted run removes its temporary files, then ends by the signal.
    orvandel::remove_temporaries_on_signals();
    orvandel::bound_address_space_per_thread();
    orvandel::ByteWriter console(1, false);
    try {
        return run_command(argc, argv, console);
    } catch (const std::bad_alloc&) {
        console.write(orvandel::kMemoryFailureText);
        console.flush();
        return 1;
    }
}
