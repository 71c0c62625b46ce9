// Temporary files that must not outlive an interrupted run. Each is armed
// while it exists under its temporary name; on SIGINT, SIGTERM or SIGHUP
// every armed one is removed before the process ends by that same signal.
#pragma once

#include <string>

namespace orvandel {

// Installs the handlers. Signals ignored when the process started (nohup,
// a background job of a script) stay ignored. Call once, from main, before
// any thread starts; without it, arming only bookkeeps.
void remove_temporaries_on_signals();

// While one lives, SIGINT, SIGTERM and SIGHUP wait: one that comes
// meanwhile, on any thread, takes effect (the removal, then the end by
// that signal) only once it is destroyed. It spans the renames that put a
// run's files in place, so that a run replaces all of them or none. One at
// a time, on one thread.
class SignalsHeld {
public:
    SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld();
};

// One armed path. Any thread may arm and disarm; the handler may run on
// any thread at any moment, so the path is copied into storage of its own
// that is never freed or rewritten while armed.
class SignalRemoval {
public:
    SignalRemoval() = default;
    SignalRemoval(const SignalRemoval&) = delete;
    SignalRemoval& operator=(const SignalRemoval&) = delete;
    ~SignalRemoval() { disarm(); }

    // False (with errno ENAMETOOLONG or EMFILE) when the path is too long
    // or too many are armed at once.
    bool arm(const std::string& path);
    // Once disarmed, a signal leaves the path alone; removing or renaming
    // the file comes first, so a signal in between finds nothing to remove.
    void disarm();

private:
    int slot_ = -1;
};

}  // namespace orvandel
