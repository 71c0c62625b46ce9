/*
 * Opens igraph at run time, resolves its functions into a table of pointers, and guards igraph's
 * process-wide state with sessions. The first igraph_library call does the loading and later calls
 * reuse its outcome. A session is then built on that table, and sessions run one at a time under a
 * shared mutex.
 */
#include "network/igraph_library.h"

#include <dlfcn.h>
#include <mutex>

namespace orvandel {

namespace {

// A non-empty error outweighs any pointers already filled in: igraph_library then returns null,
// never a partial table.
struct Loaded {
    IgraphLibrary library;
    std::string error;  // empty when loaded
};

Loaded load() {
    Loaded loaded;
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, rather than
    // at a later call; RTLD_LOCAL keeps igraph's symbols out of the lookups of libraries loaded
    // afterwards.
    void* handle = ::dlopen(ORVANDEL_IGRAPH_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.error = std::string("cannot load the igraph library ") + ORVANDEL_IGRAPH_SONAME + ": " +
                       (why != nullptr ? why : "unknown error");
        return loaded;
    }
    IgraphLibrary& library = loaded.library;
// The return leaves load() itself, so the error names the first function that is missing.
#define ORVANDEL_IGRAPH_LOOKUP(name)                                                                   \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name));                   \
    if (library.name == nullptr) {                                                                     \
        loaded.error = std::string("the igraph library ") + ORVANDEL_IGRAPH_SONAME + " lacks " #name; \
        return loaded;                                                                                 \
    }
    ORVANDEL_IGRAPH_FUNCTIONS(ORVANDEL_IGRAPH_LOOKUP)
#undef ORVANDEL_IGRAPH_LOOKUP
    library.rngtype_pcg32 = static_cast<const igraph_rng_type_t*>(::dlsym(handle, "igraph_rngtype_pcg32"));
    if (library.rngtype_pcg32 == nullptr)
        loaded.error = std::string("the igraph library ") + ORVANDEL_IGRAPH_SONAME + " lacks igraph_rngtype_pcg32";
    // Stays loaded for the life of the process.
    return loaded;
}

std::mutex& session_mutex() {
    static std::mutex shared;
    return shared;
}

}  // namespace

// The lock is taken before the handlers are swapped, so the ones saved are never those of another
// live session.
IgraphSession::IgraphSession(const IgraphLibrary& library, std::uint64_t seed)
    : lib(library), lock_(session_mutex()) {
    error_handler_ = lib.igraph_set_error_handler(lib.igraph_error_handler_ignore);
    warning_handler_ = lib.igraph_set_warning_handler(lib.igraph_warning_handler_ignore);
    status_ = lib.igraph_rng_init(&rng_, lib.rngtype_pcg32);
    // On an early return, rng_live_ and previous_rng_ show how far the set-up got, and the
    // destructor undoes just that much.
    if (status_ != IGRAPH_SUCCESS) return;
    rng_live_ = true;
    status_ = lib.igraph_rng_seed(&rng_, static_cast<igraph_uint_t>(seed));
    if (status_ != IGRAPH_SUCCESS) return;
    previous_rng_ = lib.igraph_rng_default();
    lib.igraph_rng_set_default(&rng_);
}

IgraphSession::~IgraphSession() {
    // The old default goes back before rng_ is destroyed, so igraph never holds a dead generator.
    // lock_ is released after this body, once everything is restored.
    if (previous_rng_ != nullptr) lib.igraph_rng_set_default(previous_rng_);
    if (rng_live_) lib.igraph_rng_destroy(&rng_);
    lib.igraph_set_warning_handler(warning_handler_);
    lib.igraph_set_error_handler(error_handler_);
}

const IgraphLibrary* igraph_library(std::string& error) {
    // A failed load is not retried: the same process would fail the same way.
    static std::once_flag once;
    static Loaded loaded;
    // Threads that arrive during the first load wait here until it has ended.
    std::call_once(once, [] { loaded = load(); });
    error = loaded.error;
    return loaded.error.empty() ? &loaded.library : nullptr;
}

}  // namespace orvandel
