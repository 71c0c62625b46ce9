// Python runs its signal handlers (Ctrl-C's KeyboardInterrupt) only when
// the interpreter gets to; while the engine runs without the GIL, the
// calling thread takes it now and then to let them run, and a handler's
// exception stops the work.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>
#include <thread>

#include "matrix/failure.h"

namespace py = pybind11;

namespace orvandel {

class InterruptCheck {
public:
    // Any thread may call; only the calling thread looks.
    Status poll() {
        if (std::this_thread::get_id() != caller_) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_look_) return std::nullopt;
        next_look_ = now + std::chrono::milliseconds(20);
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() == 0) return std::nullopt;
        raised_.emplace();  // takes the handler's exception
        return Failure{"interrupted"};
    }
    // With the GIL held.
    void raise_if_interrupted() {
        if (raised_) throw *raised_;
    }

private:
    const std::thread::id caller_ = std::this_thread::get_id();
    std::chrono::steady_clock::time_point next_look_ = std::chrono::steady_clock::now();
    std::optional<py::error_already_set> raised_;
};

}  // namespace orvandel
