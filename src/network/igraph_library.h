// The igraph C library, loaded on first use rather than linked: it brings
// BLAS, LAPACK, GLPK and their threads into the process, which a run that
// asks for no clusters must not pay for in memory, start-up or threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <igraph.h>

namespace orvandel {

// The functions orvandel calls, by their igraph names.
#define ORVANDEL_IGRAPH_FUNCTIONS(X) \
    X(igraph_set_error_handler)      \
    X(igraph_set_warning_handler)    \
    X(igraph_error_handler_ignore)   \
    X(igraph_warning_handler_ignore) \
    X(igraph_vector_int_init)        \
    X(igraph_vector_int_destroy)     \
    X(igraph_vector_init)            \
    X(igraph_vector_destroy)         \
    X(igraph_matrix_init)            \
    X(igraph_matrix_destroy)         \
    X(igraph_create)                 \
    X(igraph_destroy)                \
    X(igraph_rng_init)               \
    X(igraph_rng_seed)               \
    X(igraph_rng_default)            \
    X(igraph_rng_set_default)        \
    X(igraph_rng_destroy)            \
    X(igraph_connected_components)   \
    X(igraph_strength)               \
    X(igraph_vss_all)                \
    X(igraph_community_leiden)       \
    X(igraph_modularity)             \
    X(igraph_layout_fruchterman_reingold)

struct IgraphLibrary {
#define ORVANDEL_IGRAPH_POINTER(name) decltype(&::name) name = nullptr;
    ORVANDEL_IGRAPH_FUNCTIONS(ORVANDEL_IGRAPH_POINTER)
#undef ORVANDEL_IGRAPH_POINTER
    const igraph_rng_type_t* rngtype_pcg32 = nullptr;
};

// The library, loaded once per process; null when it cannot be loaded or
// lacks a function, with the reason in `error`.
const IgraphLibrary* igraph_library(std::string& error);

// igraph keeps its error handler, warning handler and random generator in
// process-wide state that another user of the library in the same process
// (python-igraph) shares. A session holds them for one caller at a time:
// errors come back as codes (the default handler aborts), warnings are
// not printed, and a generator of the session's own, seeded, is the
// default; the previous ones are put back at the end.
class IgraphSession {
public:
    IgraphSession(const IgraphLibrary& lib, std::uint64_t seed);
    ~IgraphSession();
    IgraphSession(const IgraphSession&) = delete;
    IgraphSession& operator=(const IgraphSession&) = delete;

    const IgraphLibrary& lib;
    // IGRAPH_SUCCESS unless the generator could not be made.
    igraph_error_t status() const { return status_; }

private:
    std::unique_lock<std::mutex> lock_;
    igraph_error_handler_t* error_handler_ = nullptr;
    igraph_warning_handler_t* warning_handler_ = nullptr;
    igraph_rng_t rng_;
    igraph_rng_t* previous_rng_ = nullptr;
    bool rng_live_ = false;
    igraph_error_t status_ = IGRAPH_SUCCESS;
};

// Owners of igraph objects, destroyed on every path out.
struct IgraphIntVector {
    explicit IgraphIntVector(const IgraphLibrary& library) : lib(library) {}
    ~IgraphIntVector() { destroy(); }
    IgraphIntVector(const IgraphIntVector&) = delete;
    igraph_error_t init(igraph_integer_t size) {
        const igraph_error_t code = lib.igraph_vector_int_init(&v, size);
        live = code == IGRAPH_SUCCESS;
        return code;
    }
    void destroy() {
        if (live) lib.igraph_vector_int_destroy(&v);
        live = false;
    }
    const IgraphLibrary& lib;
    igraph_vector_int_t v;
    bool live = false;
};

struct IgraphRealVector {
    explicit IgraphRealVector(const IgraphLibrary& library) : lib(library) {}
    ~IgraphRealVector() {
        if (live) lib.igraph_vector_destroy(&v);
    }
    IgraphRealVector(const IgraphRealVector&) = delete;
    igraph_error_t init(igraph_integer_t size) {
        const igraph_error_t code = lib.igraph_vector_init(&v, size);
        live = code == IGRAPH_SUCCESS;
        return code;
    }
    const IgraphLibrary& lib;
    igraph_vector_t v;
    bool live = false;
};

struct IgraphMatrix {
    explicit IgraphMatrix(const IgraphLibrary& library) : lib(library) {}
    ~IgraphMatrix() {
        if (live) lib.igraph_matrix_destroy(&m);
    }
    IgraphMatrix(const IgraphMatrix&) = delete;
    igraph_error_t init(igraph_integer_t rows, igraph_integer_t columns) {
        const igraph_error_t code = lib.igraph_matrix_init(&m, rows, columns);
        live = code == IGRAPH_SUCCESS;
        return code;
    }
    const IgraphLibrary& lib;
    igraph_matrix_t m;
    bool live = false;
};

struct IgraphGraph {
    explicit IgraphGraph(const IgraphLibrary& library) : lib(library) {}
    ~IgraphGraph() {
        if (live) lib.igraph_destroy(&g);
    }
    IgraphGraph(const IgraphGraph&) = delete;
    igraph_error_t create(const igraph_vector_int_t& ends, igraph_integer_t vertex_count) {
        const igraph_error_t code = lib.igraph_create(&g, &ends, vertex_count, IGRAPH_UNDIRECTED);
        live = code == IGRAPH_SUCCESS;
        return code;
    }
    const IgraphLibrary& lib;
    igraph_t g;
    bool live = false;
};

}  // namespace orvandel
