#include "output/removal_on_signal.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace orvandel {

namespace {

// A slot's path is written only while the slot is claimed, read by the
// handler only while it is armed; the handler marks it removing before it
// reads, and a removing slot is never freed, so the two never overlap.
enum SlotState : int { kFree, kClaimed, kArmed, kRemoving };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

constexpr int kSlotCount = 32;
Slot slots[kSlotCount];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> removing_started{false};

void remove_armed_and_end(int signal_number) {
    // A second signal, on another thread, while the first one removes:
    // the first ends the process when it is done.
    if (removing_started.exchange(true)) return;
    for (Slot& slot : slots) {
        int armed = kArmed;
        if (slot.state.compare_exchange_strong(armed, kRemoving)) ::unlink(slot.path);
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal_number, &plain, nullptr);
    // Blocked while this handler runs: delivered, with its default action,
    // as the handler returns (at once, when a held signal is released).
    raise(signal_number);
}

std::atomic<bool> signals_held{false};
std::atomic<int> held_signal{0};

void on_signal(int signal_number) {
    if (signals_held.load()) {
        held_signal.store(signal_number);
        // Released meanwhile: the release may have missed it, so act now.
        if (signals_held.load()) return;
    }
    remove_armed_and_end(signal_number);
}

}  // namespace

SignalsHeld::SignalsHeld() { signals_held.store(true); }

SignalsHeld::~SignalsHeld() {
    signals_held.store(false);
    if (const int signal_number = held_signal.exchange(0); signal_number != 0) remove_armed_and_end(signal_number);
}

void remove_temporaries_on_signals() {
    struct sigaction handler {};
    handler.sa_handler = on_signal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (const int signal_number : kSignals) sigaddset(&handler.sa_mask, signal_number);
    for (const int signal_number : kSignals) {
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &handler, nullptr);
    }
}

bool SignalRemoval::arm(const std::string& path) {
    disarm();
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int k = 0; k < kSlotCount; ++k) {
        int free = kFree;
        if (!slots[k].state.compare_exchange_strong(free, kClaimed)) continue;
        std::memcpy(slots[k].path, path.c_str(), path.size() + 1);
        slots[k].state.store(kArmed);
        slot_ = k;
        return true;
    }
    errno = EMFILE;
    return false;
}

void SignalRemoval::disarm() {
    if (slot_ < 0) return;
    // Fails only when the handler has taken the slot; the process is
    // ending then, and the slot stays taken.
    int armed = kArmed;
    slots[slot_].state.compare_exchange_strong(armed, kFree);
    slot_ = -1;
}

}  // namespace orvandel
