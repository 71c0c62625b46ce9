// The orvandel._core extension: tables in (a path, or an array of cells),
// the engine's numbers out as numpy arrays. The package's __init__.py turns
// DataFrames into arrays and results into DataFrames.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "array_table.h"
#include "interrupt_check.h"
#include "matrix/failure.h"
#include "matrix/gene_annotations.h"
#include "matrix/header_names.h"
#include "matrix/identical_profiles.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_messages.h"
#include "output/memory_sink.h"
#include "run/run.h"
#include "run/run_annotations.h"
#include "run/run_messages.h"
#include "network/gene_clusters.h"
#include "output/replacing_file.h"
#include "report/every_pair_histogram.h"
#include "report/report_data.h"
#include "report/report_page.h"
#include "run/scan_request.h"
#include "run/run_settings.h"
#include "run/significance_setup.h"
#include "scoring/pair_slices.h"
#include "scoring/scoring.h"

namespace py = pybind11;

namespace orvandel {
namespace {

// Owned by the Python Table object and passed by reference to most of the functions below. The
// matrix is filled once, by read_table_path or table_from_array; after that only feature_names
// changes a field, to keep the names it looked up.
struct LoadedTable {
    ProfileMatrix matrix;
    std::string display_name;  // names the table in messages
    std::string path;          // a table read from a file; empty otherwise
    TableFormat format = TableFormat::tsv;
    std::vector<std::string> feature_names;  // as the reader gave them; a tsv's are read when asked for
    GeneAnnotations own_annotations;  // a roary-csv table's Annotation column
    std::optional<std::vector<std::string>> feature_labels;  // of an array's columns, for --tree
};

// The command line's text without the blank line before it, its final
// newline, or the usage line after an option's message.
std::string message_text(const Failure& failure) {
    // The view only narrows over failure.message and nothing is copied until the return. With U
    // for the usage line, "\nbad value\n" followed by U loses U first, then the outer newlines,
    // and leaves "bad value".
    std::string_view text = failure.message;
    const std::string_view usage = kUsageLine;
    // Strictly longer, so a message that is nothing but the usage line is kept rather than
    // emptied.
    if (text.size() > usage.size() && text.substr(text.size() - usage.size()) == usage)
        text.remove_suffix(usage.size());
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // The copy matters: the view points into the failure, which the caller may drop before the
    // text is used.
    return std::string(text);
}

// Which Python exception a failure is: files that cannot be read are
// OSError, memory MemoryError, anything wrong with a table or an option
// ValueError.
PyObject* exception_type(std::string_view text) {
    // substr clamps its length, so a text shorter than the prefix compares unequal instead of
    // throwing. The match is at the very start, which works because raise_failure passes text
    // whose leading newlines message_text has removed.
    const auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
    if (starts("Memory Error")) return PyExc_MemoryError;
    if (starts("Table file Read Error") || starts("Table read Error")) return PyExc_OSError;
    return PyExc_ValueError;
}

// Needs the GIL, as do the other raise_ functions. That is why code running under
// gil_scoped_release stores its Status and the caller raises only once that scope has closed.
[[noreturn]] void raise_failure(const Failure& failure) {
    const std::string text = message_text(failure);
    // A path in the text may hold any bytes.
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    // A null result means Python has already set an error; error_already_set picks up that one in
    // place of the failure.
    if (!message) throw py::error_already_set();
    PyErr_SetObject(exception_type(text), message);
    // PyErr_SetObject takes its own reference to the message, so the one made by the decode has to
    // be given up here.
    Py_DECREF(message);
    throw py::error_already_set();
}

// OSError(errno, text, path) picks its subclass from errno, such as
// FileNotFoundError.
[[noreturn]] void raise_open_failure(int error_number, const Failure& failure, const std::string& display_path) {
    // Calling the class, rather than setting an error with a message, lets OSError's constructor
    // choose the subclass: ENOENT gives a FileNotFoundError instance, EISDIR an IsADirectoryError.
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(error_number, message_text(failure),
                                                                         display_path);
    // The type is taken from the built instance. Naming PyExc_OSError here would not state the
    // subclass the constructor chose.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// For problems found in the binding itself, before the engine runs. Being noreturn, it can end a
// function such as cell_type that has a value to return.
[[noreturn]] void raise_value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    throw py::error_already_set();
}

// Labels may hold any bytes; those that are not UTF-8 come back as the
// surrogates os.fsdecode would give, and go out the same way.
py::str decode_label(std::string_view label) {
    // The length is passed explicitly, so a label with a zero byte inside is decoded whole.
    PyObject* text = PyUnicode_DecodeUTF8(label.data(), static_cast<Py_ssize_t>(label.size()), "surrogateescape");
    if (!text) throw py::error_already_set();
    // The decode returned a new reference; stealing hands it to the py::str without raising the
    // count, so it is released with it.
    return py::reinterpret_steal<py::str>(text);
}

// The inverse of decode_label: byte 0xFF decodes to the surrogate U+DCFF and is encoded back to
// 0xFF here. An item that is not a str makes the encode fail, and that Python error is passed on.
std::string encode_label(py::handle label) {
    PyObject* bytes = PyUnicode_AsEncodedString(label.ptr(), "utf-8", "surrogateescape");
    if (!bytes) throw py::error_already_set();
    // Copied by size, not up to a terminator, and before the bytes object is released, since the
    // pointer leads into it.
    std::string text(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return text;
}

// Why a path could not be opened: the reader only says that it could not.
int open_error(const std::string& path) {
    // The open is tried again only to learn errno, which must be read before another call can
    // change it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info;
    // A directory can be opened read-only on POSIX systems, so a successful open is not enough;
    // the file type is what tells EISDIR.
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    return directory ? EISDIR : ENOENT;
}

// Read as the command line reads it, by its own function, in the format
// the options give.
std::unique_ptr<LoadedTable> read_table_path(const py::bytes& path, const std::string& display_path,
                                             RunSettings settings) {
    // Filled in place by the reader and handed to Python only on success; when a raise leaves the
    // function, the partly filled table is destroyed with the pointer.
    auto table = std::make_unique<LoadedTable>();
    // The path arrives as bytes, so a file name that is not valid UTF-8 reaches the reader
    // unchanged. settings is this call's own copy, and the caller's Settings object keeps its
    // path.
    settings.matrix_path = path;
    table->display_name = settings.matrix_path;
    table->path = settings.matrix_path;
    table->format = settings.table_format;
    Status failure;
    {
        // Nothing inside this scope may touch a Python object: the path has already been copied
        // into settings. The scope ends before the failure is examined because raising needs the
        // GIL again.
        py::gil_scoped_release unlocked;
        failure = orvandel::read_table(settings, settings.threads, table->matrix, &table->own_annotations,
                                       &table->feature_names);
    }
    if (failure) {
        // The two open failures are recognised by their whole message. They alone go through
        // open_error to get an errno; other failures are sorted by prefix in exception_type.
        if (failure->message == table_open_failure().message || failure->message == table_reopen_failure().message)
            raise_open_failure(open_error(settings.matrix_path), *failure, display_path);
        raise_failure(*failure);
    }
    return table;
}

// Chooses by numpy's kind letter and item size, not by type name, so C types of equal width and
// signedness share a case: kind 'i' with 2 bytes is int16, kind 'u' with 8 is uint64.
CellType cell_type(const py::array& cells) {
    const py::dtype type = cells.dtype();
    // The cells are read in place as machine numbers, with no conversion step, so a big-endian
    // array on a little-endian machine would be read as different values.
    if (!py::cast<bool>(type.attr("isnative")))
        raise_value_error("cells must be in the machine's byte order");
    const char kind = type.kind();
    const py::ssize_t size = type.itemsize();
    if (kind == 'b') return CellType::boolean;
    if (kind == 'i' || kind == 'u') {
        const bool is_signed = kind == 'i';
        // A width without a case leaves the switch and, since the kind is not 'f' either, ends at
        // the error at the bottom.
        switch (size) {
            case 1: return is_signed ? CellType::int8 : CellType::uint8;
            case 2: return is_signed ? CellType::int16 : CellType::uint16;
            case 4: return is_signed ? CellType::int32 : CellType::uint32;
            case 8: return is_signed ? CellType::int64 : CellType::uint64;
        }
    }
    // Only these two widths are taken; a 2-byte half or a long double wider than 8 bytes falls
    // through to the error.
    if (kind == 'f' && size == 4) return CellType::float32;
    if (kind == 'f' && size == 8) return CellType::float64;
    raise_value_error("cells must be booleans, integers or floating-point numbers, not " +
                      std::string(py::str(static_cast<const py::handle&>(type))));
}

std::unique_ptr<LoadedTable> table_from_array(const py::array& cells, const py::list& labels,
                                              const std::string& display_name, int threads,
                                              const std::optional<std::vector<std::string>>& feature_labels) {
    // Comes first because the shape and stride lookups below use axes 0 and 1, which exist for
    // certain only once this holds.
    if (cells.ndim() != 2)
        raise_value_error("a table must be two-dimensional (genes by features), not " +
                          std::to_string(cells.ndim()) + "-dimensional");
    const CellType type = cell_type(cells);
    // build_profile_matrix takes labels[r] for row r, so the two counts have to agree before it
    // runs. Both are measured here, under the GIL.
    if (static_cast<py::ssize_t>(labels.size()) != cells.shape(0))
        raise_value_error(std::to_string(labels.size()) + " labels for " + std::to_string(cells.shape(0)) +
                          " rows; give one label per row");
    std::vector<std::string> label_texts;
    label_texts.reserve(labels.size());
    // Encoded now, while the GIL is held, since the build below runs without it and can use only
    // plain C++ strings.
    for (const py::handle label : labels) label_texts.push_back(encode_label(label));

    CellArray array;
    // Points into numpy's own buffer. The cells argument keeps that array alive until the call
    // returns, which covers the whole build.
    array.data = static_cast<const char*>(cells.data());
    array.rows = cells.shape(0);
    array.columns = cells.shape(1);
    // numpy gives strides in bytes, as CellArray wants them. A 3 by 4 int32 array in row order has
    // strides 16 and 4; its transpose is 4 by 3 with strides 4 and 16, and needs no copy.
    array.row_stride = cells.strides(0);
    array.column_stride = cells.strides(1);
    array.type = type;
    auto table = std::make_unique<LoadedTable>();
    table->display_name = display_name;
    table->feature_labels = feature_labels;
    Status failure;
    // Must be created on this thread: the constructor records the current thread as the one
    // allowed to look for signals, and poll returns at once on other threads.
    InterruptCheck interrupt;
    {
        py::gil_scoped_release unlocked;
        failure = build_profile_matrix(array, label_texts, table->matrix, threads, [&] { return interrupt.poll(); });
    }
    // Before the failure check, because an interrupted build also returns the failure
    // "interrupted", which exception_type would turn into a ValueError. This way the handler's own
    // exception, such as KeyboardInterrupt, is what Python sees.
    interrupt.raise_if_interrupted();
    if (failure) raise_failure(*failure);
    return table;
}

// Takes the table non-const because the names are kept in it: the first call finds or makes them,
// and later calls reuse them as long as the list is not empty.
py::list feature_names(LoadedTable& table) {
    if (table.feature_names.empty() && table.matrix.feature_count > 0) {
        // A tsv's names are fetched from its path at this first request, not when the table was
        // loaded, so the file is needed again at that point.
        if (!table.path.empty() && table.format == TableFormat::tsv) {
            table.feature_names = tsv_feature_names(table.path, table.matrix.feature_count);
        } else {
            // Without names to read, features are numbered from 1: a table of three gets "1", "2"
            // and "3".
            for (std::int64_t k = 1; k <= table.matrix.feature_count; ++k) table.feature_names.push_back(std::to_string(k));
        }
    }
    py::list names;
    for (const std::string& name : table.feature_names) names.append(decode_label(name));
    return names;
}

// Moves a vector into a numpy array that owns it.
template <typename T>
py::array_t<T> to_numpy(std::vector<T>&& values) {
    // The vector moves to the heap so that its buffer outlives this function; only the vector's
    // handle is moved, not its elements.
    auto* owned = new std::vector<T>(std::move(values));
    // The capsule owns the vector and deletes it when the last array that refers to it is gone.
    py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // Passing the capsule as the base makes numpy use the vector's memory directly. Without a
    // base, pybind11 would copy the values.
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), free_when_done);
}

py::array_t<std::int64_t> feature_weights(const LoadedTable& table) {
    FeatureWeights weights = compute_feature_weights(table.matrix);
    return to_numpy(std::move(weights.feature_weight));
}

py::array_t<double> vector_entropies(const LoadedTable& table) {
    const FeatureWeights weights = compute_feature_weights(table.matrix);
    // Without any weight the entropies cannot be worked out, so the table is refused by name. A
    // table with no rows passes, having nothing to score. The check stands outside the unlocked
    // scope because it raises.
    if (table.matrix.vector_count > 0 && weights.total_weight == 0)
        raise_failure(no_weight_failure(table.display_name));
    std::vector<double> entropy;
    {
        py::gil_scoped_release unlocked;
        entropy = compute_vector_entropy(compute_row_weights(table.matrix, weights), weights);
    }
    return to_numpy(std::move(entropy));
}

// 1 present, 0 absent, 2 neither: what the engine holds of each cell.
py::array_t<std::uint8_t> cell_states(const LoadedTable& table) {
    const ProfileMatrix& m = table.matrix;
    py::array_t<std::uint8_t> states({m.vector_count, m.feature_count});
    // Unchecked access skips bounds tests on each cell; the loops stay inside because they use the
    // same two counts that gave the array its shape.
    auto out = states.mutable_unchecked<2>();
    for (std::int64_t r = 0; r < m.vector_count; ++r)
        for (std::int64_t c = 0; c < m.feature_count; ++c) out(r, c) = static_cast<std::uint8_t>(m.cell(r, c));
    return states;
}

// The command line's options, read by its own parser; the table, the
// result path and the threshold come from the call instead.
// Each option is read on its own, after the positionals, so that a flag
// given for an option that takes a value is told so rather than taking the
// next option as its value.
RunSettings parse_options(const std::vector<std::string>& options,
                          const std::optional<std::vector<std::string>>& gene_labels) {
    // One settings object collects the effect of every option, though each is parsed as a separate
    // command line.
    RunSettings settings;
    settings.gene_labels = gene_labels;
    for (const std::string& option : options) {
        // "table", "result" and "0" only fill the positional places the parser expects.
        // read_table_path and score put the real path and threshold over them in their own copies.
        if (Status bad = parse_command_line({"table", "result", "0", option}, settings)) raise_failure(*bad);
        if (settings.action != CommandAction::run) raise_value_error("help and version are for the command line");
    }
    // Files written beside a result file; the module gives the pairs alone.
    if (!settings.nodes_path.empty() || !settings.groups_path.empty())
        raise_value_error("nodes= and groups= are for the command line: they write files beside its result");
    // Zero is replaced by the CPU count here, so the functions given these settings can pass
    // threads on as it is.
    if (settings.threads == 0) settings.threads = available_cpu_count();
    return settings;
}

// The sink emits every block, and the progress marks come every tenth row:
// both on the calling thread, often enough to look for a signal.
class InterruptibleSink final : public MemorySink {
public:
    InterruptibleSink(InterruptCheck& check, bool details, bool significance)
        : MemorySink(details, significance), check_(check) {}
    // Looks for a signal before storing, so once the check gives a failure the piece is dropped
    // and the failure goes back to the scan that called emit.
    Status emit(std::string_view piece) override {
        if (Status stop = check_.poll()) return stop;
        return MemorySink::emit(piece);
    }

private:
    // A reference, not a copy: sink and progress must share one check so that whichever sees the
    // signal leaves the exception where score looks for it. The check has to outlive both.
    InterruptCheck& check_;
};

class InterruptibleProgress final : public ScanProgress {
public:
    explicit InterruptibleProgress(InterruptCheck& check) : check_(check) {}
    // The mark's content is ignored; the call serves only as a regular moment to poll, which helps
    // when a scan goes long without emitting pairs.
    Status report(const ScanProgressMark&) override { return check_.poll(); }

private:
    InterruptCheck& check_;
};

// Works in four steps: scan without the GIL into a memory sink, raise whatever went wrong,
// allocate numpy arrays of the size the scan turned out to need, then fill them without the GIL
// again. settings is a copy, so the changes made to it here do not reach the caller's object.
py::dict score(const LoadedTable& table, double threshold, RunSettings settings) {
    settings.wmi_threshold = threshold;
    // --tree matches its leaves to the file's header or the array's columns.
    settings.matrix_path = table.path;
    settings.feature_labels = table.feature_labels;
    if (!table.feature_names.empty()) settings.feature_labels = table.feature_names;
    const ProfileMatrix& matrix = table.matrix;
    PairTally tally;
    tally.pairs_total = pairs_in(requested_first_rows(settings, matrix.vector_count), matrix.vector_count);
    // Declared before the sink and the progress, which hold references to it and so must be
    // destroyed first. It is also built on the calling thread, the one poll will accept.
    InterruptCheck interrupt;
    const bool significance = wants_significance(settings);
    InterruptibleSink sink(interrupt, settings.details, significance);
    SignificanceFacts facts;
    InterruptibleProgress progress(interrupt);
    Status failure;
    // A flag rather than an immediate raise, because it is set while the GIL is released.
    bool no_weight = false;
    {
        py::gil_scoped_release unlocked;
        try {
            const FeatureWeights weights = compute_feature_weights(matrix);
            // Zero weight matters only when there are pairs to score; with none, the run goes on
            // and yields empty columns.
            no_weight = tally.pairs_total > 0 && weights.total_weight == 0;
            if (!no_weight) {
                ScanRequest request;
                failure = request_for_settings(settings, matrix, request);
                if (leaves_pairs_out(settings)) tally.pairs_total = count_requested_pairs(request, matrix.vector_count);
                if (!failure)
                    failure = score_table(settings, settings.threads, matrix, weights, request, sink, progress, tally,
                                          &facts);
            }
        } catch (const std::bad_alloc&) {
            // Caught inside the unlocked scope and turned into a Status, so running out of memory
            // is reported the same way as the engine's other failures.
            failure = memory_failure();
        }
    }
    // The handler's exception goes first, ahead of the "interrupted" failure that the same stop
    // left in the status.
    interrupt.raise_if_interrupted();
    if (no_weight) raise_failure(no_weight_failure(table.display_name));
    if (failure) raise_failure(*failure);

    const py::ssize_t count = sink.pair_count();
    // Columns that were not asked for get length zero, so the one set of spans below serves every
    // combination of options.
    const py::ssize_t detail_count = settings.details ? count : 0;
    py::array_t<std::int64_t> row_a(count), row_b(count);
    py::array_t<double> wmi(count);
    py::array_t<std::int8_t> direction(detail_count);
    py::array_t<std::int64_t> both(detail_count), only_first(detail_count), only_second(detail_count),
        neither(detail_count);
    const py::ssize_t significance_count = significance ? count : 0;
    py::array_t<double> p_value(significance_count), q_value(significance_count);
    {
        // The data pointers are taken while the GIL is held; the unlocked move then writes through
        // plain spans. The arrays are local variables here, so their memory stays valid
        // throughout.
        const auto span_of = [](auto& array) { return std::span(array.mutable_data(), static_cast<std::size_t>(array.size())); };
        const PairColumnSpans columns{span_of(row_a), span_of(row_b), span_of(wmi), span_of(direction),
                                      span_of(both), span_of(only_first), span_of(only_second), span_of(neither),
                                      span_of(p_value), span_of(q_value)};
        py::gil_scoped_release unlocked;
        sink.move_to_columns(columns, settings.threads);
    }
    py::dict result;
    result["row_a"] = row_a;
    result["row_b"] = row_b;
    result["wmi"] = wmi;
    // The "details" and "significance" entries are always in the result, as empty dicts when not
    // asked for, whereas "null" and "pairs_tested" are there only with significance.
    py::dict details;
    if (settings.details) {
        details["direction"] = direction;
        details["both"] = both;
        details["only_first"] = only_first;
        details["only_second"] = only_second;
        details["neither"] = neither;
    }
    result["details"] = details;
    py::dict marks;
    if (significance) {
        marks["p_value"] = p_value;
        marks["q_value"] = q_value;
        result["null"] = facts.null_name;
        result["pairs_tested"] = facts.tested;
    }
    result["significance"] = marks;
    result["vector_count"] = matrix.vector_count;
    result["feature_count"] = matrix.feature_count;
    result["wmi_threshold"] = threshold;
    result["pairs_total"] = tally.pairs_total;
    result["pairs_below"] = tally.pairs_below;
    result["pairs_above"] = tally.pairs_above;
    result["pairs_written"] = tally.pairs_written;
    return result;
}

// What the node table says of each gene but its degree, which the pairs
// give: present, entropy, representative (a row) and members, per row.
py::dict gene_facts(const LoadedTable& table) {
    const ProfileMatrix& m = table.matrix;
    std::vector<std::int64_t> present(static_cast<std::size_t>(m.vector_count));
    for (std::int64_t r = 0; r < m.vector_count; ++r) {
        std::int64_t ones = 0;
        // Counts the set bits word by word: words 0b1011 and 0b1 give 3 + 1 = 4. Every set bit
        // counts, so bits beyond the last feature have to be zero.
        for (std::int64_t w = 0; w < m.words_per_row; ++w) ones += std::popcount(m.present_row(r)[w]);
        present[static_cast<std::size_t>(r)] = ones;
    }
    std::vector<std::int64_t> representative;
    {
        py::gil_scoped_release unlocked;
        representative = find_identical_profiles(m);
    }
    // Has to run before representative is moved into its numpy array below, which leaves the
    // vector without its values.
    std::vector<std::int64_t> members = count_group_members(representative);
    py::dict facts;
    facts["present"] = to_numpy(std::move(present));
    // Raises when the table has rows but no feature carries weight, and then no facts are returned
    // at all.
    facts["entropy"] = vector_entropies(table);
    facts["representative"] = to_numpy(std::move(representative));
    facts["members"] = to_numpy(std::move(members));
    return facts;
}

// The annotations the settings join onto the genes (an annotations file,
// else a roary-csv table's own column): the column names, each column's
// value per row (None for a row without an entry) and the file's labels
// that match no gene.
py::dict gene_annotations(const LoadedTable& table, const RunSettings& settings) {
    std::optional<GeneAnnotations> annotations;
    // Copied because annotations_for_run takes the annotations by move, while the table must keep
    // its own for the next call.
    GeneAnnotations own = table.own_annotations;
    if (Status bad = annotations_for_run(settings, table.matrix, std::move(own), annotations)) raise_failure(*bad);
    py::dict result;
    py::list names, columns;
    // Stays 0 when the annotations come from the table's own column, where no separate file's
    // labels could go unmatched.
    result["unmatched"] = annotations && !settings.annotations_path.empty() ? annotations->unmatched : 0;
    if (annotations) {
        for (std::size_t k = 0; k < annotations->columns.size(); ++k) {
            names.append(decode_label(annotations->columns[k]));
            py::list values;
            for (std::int64_t r = 0; r < table.matrix.vector_count; ++r)
                values.append(annotations->annotates(r) ? py::object(decode_label(annotations->value(r, k))) : py::none());
            columns.append(values);
        }
    }
    result["names"] = names;
    result["columns"] = columns;
    return result;
}

// Components and communities of the pairs (row numbers and scores), per
// row of a table of `row_count` rows: 0 where a row has no pair.
py::dict gene_clusters(std::int64_t row_count, py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> row_a,
                       py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> row_b,
                       py::array_t<double, py::array::c_style | py::array::forcecast> wmi, std::uint64_t seed) {
    // The c_style and forcecast flags make pybind11 convert the arguments to contiguous arrays of
    // these types where needed, so size and plain indexing from data() are enough, even for a
    // sliced or int32 input.
    const py::ssize_t count = row_a.size();
    if (row_b.size() != count || wmi.size() != count) raise_value_error("row_a, row_b and wmi differ in length");
    if (row_count < 0 || row_count > kMaxEdgeRows) raise_value_error("too many genes for clusters");
    GeneClusters clusters;
    Status failure;
    {
        const std::int64_t* a = row_a.data();
        const std::int64_t* b = row_b.data();
        const double* w = wmi.data();
        // Checked in full before the GIL is released, since a bad pair raises. With row_count 5,
        // rows 0 to 4 are accepted, and a pair of 3 with 3 is refused.
        for (py::ssize_t k = 0; k < count; ++k)
            if (a[k] < 0 || b[k] < 0 || a[k] >= row_count || b[k] >= row_count || a[k] == b[k])
                raise_value_error("a pair names a row outside the table, or one row twice");
        py::gil_scoped_release unlocked;
        try {
            EdgeList edges;
            std::vector<CompactEdge> chunk;
            for (py::ssize_t k = 0; k < count; ++k) {
                // The smaller row first, as the scan writes pairs.
                chunk.push_back(CompactEdge::make(std::min(a[k], b[k]), std::max(a[k], b[k]), w[k],
                                                  PairDirection::neither));
                // Hands over full chunks and then the short last one: if kChunk were 4, ten pairs
                // would go as 4, 4 and 2. Without the second condition the last two would be lost.
                // With no pairs the loop never runs and the edge list stays empty.
                if (chunk.size() == EdgeList::kChunk || k + 1 == count) {
                    edges.append(chunk);
                    chunk.clear();
                }
            }
            failure = find_gene_clusters(std::move(edges), row_count, seed, clusters);
        } catch (const std::bad_alloc&) {
            failure = memory_failure();
        }
    }
    if (failure) raise_failure(*failure);
    // Group numbers start at 1, so group g's size is at index g - 1. With sizes {4, 2}, a row
    // numbered 2 gets 2. A row numbered 0 has no group and keeps its 0, which also avoids reading
    // index -1. A null size_of returns the numbers themselves.
    const auto column = [&](const std::vector<std::int64_t>& number, const std::vector<std::int64_t>* size_of) {
        py::array_t<std::int64_t> out(row_count);
        std::int64_t* data = out.mutable_data();
        for (std::int64_t r = 0; r < row_count; ++r)
            data[r] = size_of == nullptr || number[r] == 0 ? number[r] : (*size_of)[number[r] - 1];
        return out;
    };
    py::dict result;
    result["component"] = column(clusters.component, nullptr);
    result["component_size"] = column(clusters.component, &clusters.component_size);
    result["community"] = column(clusters.community, nullptr);
    result["community_size"] = column(clusters.community, &clusters.community_size);
    result["modularity"] = clusters.modularity;
    result["seed"] = clusters.seed;
    return result;
}

// What orvandel.report needs of the engine besides the pairs: the scores
// of every pair a run of `settings` visits, a layout of the drawn pairs,
// and the page written whole or not at all.
py::dict every_pair_scores(const LoadedTable& table, RunSettings settings) {
    const ProfileMatrix& matrix = table.matrix;
    ScoreHistogram histogram;
    Status failure;
    bool no_weight = false;
    // Declared outside the unlocked scope because its takes_part list is still needed for the
    // result after the scan.
    ScanRequest request;
    {
        py::gil_scoped_release unlocked;
        try {
            const FeatureWeights weights = compute_feature_weights(matrix);
            // A table of one row or none has no pairs, so a lack of weight is not an error there.
            no_weight = matrix.vector_count > 1 && weights.total_weight == 0;
            if (!no_weight) failure = request_for_settings(settings, matrix, request);
            if (!no_weight && !failure) {
                // Each stage feeds the next: feature weights give row weights, both give the
                // entropies, and the histogram needs all three. A failed request skips the lot.
                const RowWeights row_weights = compute_row_weights(matrix, weights, settings.kernel, settings.threads);
                const std::vector<double> entropy = compute_vector_entropy(row_weights, weights, settings.threads);
                failure = every_pair_histogram(matrix, weights, row_weights, entropy, request, settings.threads,
                                               settings.kernel, histogram);
            }
        } catch (const std::bad_alloc&) {
            failure = memory_failure();
        }
    }
    if (no_weight) raise_failure(no_weight_failure(table.display_name));
    if (failure) raise_failure(*failure);
    py::dict result;
    result["counts"] = histogram.counts();
    result["negative"] = histogram.negative();
    result["nan"] = histogram.not_a_number();
    result["scored"] = histogram.total();
    // The rows that can have a pair under these settings.
    py::array_t<std::uint8_t> takes_part(matrix.vector_count);
    // An empty takes_part list in the request means no row was ruled out, so each row is marked 1;
    // otherwise the request's own marks are copied.
    for (std::int64_t r = 0; r < matrix.vector_count; ++r)
        takes_part.mutable_data()[r] = request.takes_part.empty() ? 1 : request.takes_part[r];
    result["takes_part"] = takes_part;
    return result;
}

py::dict network_layout(std::int64_t row_count, py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> row_a,
                        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> row_b,
                        py::array_t<double, py::array::c_style | py::array::forcecast> wmi, std::uint64_t seed) {
    // Used as a carrier: the pairs go into its network list, lay_out_network works on it, and the
    // rows and coordinates are read back from the same object.
    ReportData data;
    const py::ssize_t count = row_a.size();
    if (row_b.size() != count || wmi.size() != count) raise_value_error("row_a, row_b and wmi differ in length");
    for (py::ssize_t k = 0; k < count; ++k) {
        RankedPair pair;
        pair.row_a = row_a.data()[k];
        pair.row_b = row_b.data()[k];
        pair.wmi = wmi.data()[k];
        // Raised from inside the loop, which is fine because the GIL is still held; the pairs
        // collected so far are discarded with data.
        if (pair.row_a < 0 || pair.row_b < 0 || pair.row_a >= row_count || pair.row_b >= row_count)
            raise_value_error("a pair names a row outside the table");
        data.network.push_back(pair);
    }
    Status failure;
    {
        py::gil_scoped_release unlocked;
        try {
            failure = lay_out_network(data, seed);
        } catch (const std::bad_alloc&) {
            failure = memory_failure();
        }
    }
    if (failure) raise_failure(*failure);
    py::dict result;
    result["rows"] = data.network_rows;
    result["x"] = data.network_x;
    result["y"] = data.network_y;
    return result;
}

void write_report(const std::string& path, const std::string& data_json) {
    ReplacingFile page;
    // The order carries the whole-or-nothing rule: && stops at the first step that fails, so
    // commit is reached only after the entire page was written.
    if (!page.open(path) || !write_report_page(page.writer(), data_json) || !page.commit()) {
        // The file's own error comes first; when it has none, the failure was in the writing and
        // the writer's number is used.
        const int error_number = page.error_number() != 0 ? page.error_number() : page.writer().error_number();
        // PyErr_SetFromErrnoWithFilename takes its number from errno, so it is set directly before
        // that call, where nothing can overwrite it.
        errno = error_number;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
}

// In row order, so the row numbers in score's row_a and row_b index straight into this list.
py::list table_labels(const LoadedTable& table) {
    py::list labels;
    for (std::int64_t r = 0; r < table.matrix.vector_count; ++r) labels.append(decode_label(table.matrix.label(r)));
    return labels;
}

}  // namespace
}  // namespace orvandel

PYBIND11_MODULE(_core, module) {
    using namespace orvandel;
    module.doc() = "orvandel's engine; use the functions of the orvandel package";
    module.attr("version") = ORVANDEL_VERSION;

    // No constructor is bound, so Python gets a Table only from read_table or table_from_array.
    // Both return a unique_ptr, pybind11's default holder, and ownership passes to the Python
    // object.
    py::class_<LoadedTable>(module, "Table")
        .def_property_readonly("vector_count", [](const LoadedTable& t) { return t.matrix.vector_count; })
        .def_property_readonly("feature_count", [](const LoadedTable& t) { return t.matrix.feature_count; })
        .def("labels", &table_labels)
        .def("feature_names", &feature_names)
        .def("gene_facts", &gene_facts)
        .def("annotations", &gene_annotations, py::arg("settings"))
        .def("cell_states", &cell_states);

    // path is the raw bytes used to open the file, display_path the text put into an OSError.
    module.def("read_table", &read_table_path, py::arg("path"), py::arg("display_path"), py::arg("settings"));
    module.def("table_from_array", &table_from_array, py::arg("cells"), py::arg("labels"),
               py::arg("display_name"), py::arg("threads"), py::arg("feature_labels") = py::none());
    module.def("feature_weights", &feature_weights, py::arg("table"));
    module.def("vector_entropies", &vector_entropies, py::arg("table"));
    module.def("cpu_count", &available_cpu_count);

    // Made only by parse_options and read-only from Python. Functions that adjust settings take
    // them by value, so one Settings object can serve several calls.
    py::class_<RunSettings>(module, "Settings")
        .def_property_readonly("threads", [](const RunSettings& s) { return s.threads; })
        .def_property_readonly("table_format", [](const RunSettings& s) { return std::string(table_format_name(s.table_format)); })
        .def_property_readonly("collapse", [](const RunSettings& s) { return s.collapse; })
        .def_property_readonly("seed", [](const RunSettings& s) { return s.seed.value_or(kDefaultClusterSeed); });
    module.def("parse_options", &parse_options, py::arg("options"), py::arg("gene_labels") = py::none());
    module.def("score", &score, py::arg("table"), py::arg("threshold"), py::arg("settings"));
    module.def("every_pair_scores", &every_pair_scores, py::arg("table"), py::arg("settings"));
    module.def("network_layout", &network_layout, py::arg("row_count"), py::arg("row_a"), py::arg("row_b"),
               py::arg("wmi"), py::arg("seed"));
    module.def("write_report", &write_report, py::arg("path"), py::arg("data_json"));
    module.def("gene_clusters", &gene_clusters, py::arg("row_count"), py::arg("row_a"), py::arg("row_b"),
               py::arg("wmi"), py::arg("seed"));
}
