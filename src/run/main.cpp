// The orvandel command: settings from the command line, one run, the exit
// status.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/run_settings.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (!standard_descriptors_usable()) return 1;
    // A closed pipe on standard output is a write error to report, not a
    // signal that ends the process unannounced.
    std::signal(SIGPIPE, SIG_IGN);
    // An interrupted run removes its temporary files, then ends by the signal.
    orvandel::remove_temporaries_on_signals();
    orvandel::ByteWriter console(1, false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    orvandel::RunSettings settings;
    orvandel::Status failure = orvandel::parse_command_line(arguments, settings);
    if (!failure && settings.action != orvandel::CommandAction::run) {
        console.write(settings.action == orvandel::CommandAction::help ? orvandel::help_text()
                                                                       : orvandel::version_text());
        return console.flush() ? 0 : 1;
    }
    if (!failure) failure = orvandel::run_orvandel(settings, console);
    if (failure) {
        console.write(failure->message);
        console.flush();
        return 1;
    }
    return console.flush() ? 0 : 1;
}
