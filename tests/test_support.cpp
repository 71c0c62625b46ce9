/*
 * Gives the tests scratch directories, whole-file reading and writing, child processes with
 * captured output, and generated tables. run_program does the process work for shell and
 * run_orvandel: it forks, redirects the child's standard streams, waits, and reads the captures
 * back from a ScratchDir. The generators draw from one engine in sequence, so the order of the
 * draws is part of what a seed produces.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "matrix/table_loader.h"

namespace orvandel::testing {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvandel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal here instead of throwing, which would end
    // the process from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string and fails nothing, so a test that
    // compares two files needs its own check for emptiness.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaries_in(const std::string& directory) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(directory))
        if (name.find(".orvandel-") != std::string::npos) found.push_back(name);
    return found;
}

// exit_status is the child's own code, 127 when a redirection or execv fails, and stays -1 when a
// signal ends it. execv does no PATH search, so program has to be a path.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& stdout_path) {
    ScratchDir capture;
    const std::string out_path = stdout_path.empty() ? capture.file("stdout") : stdout_path;
    const std::string err_path = capture.file("stderr");
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit flushes no stdio buffers, which the child holds as copies of the parent's, and
        // capture's destructor does not run here, so the directory stays for the parent to read.
        if (in < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(err, 2);
        if (stdout_path == kClosedStdout) {
            close(1);
        } else if (stdout_path == kBrokenPipeStdout) {
            int ends[2];
            if (pipe(ends) != 0) _exit(127);
            close(ends[0]);  // nobody will ever read
            // With the read end closed, a write raises SIGPIPE, or fails with EPIPE where that
            // signal is ignored.
            dup2(ends[1], 1);
        } else {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) _exit(127);
            dup2(out, 1);
        }
        // The pointers borrow from program and arguments, and execv finds the end of the list by
        // the closing null.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProcessResult result;
    int status = 0;
    // The captures are read only after the child has ended; before that they could be incomplete.
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (stdout_path.empty()) result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

ProcessResult shell(const std::string& command) { return run_program("/bin/sh", {"-c", command}); }

ProcessResult run_orvandel(const std::vector<std::string>& arguments) { return run_program(ORVANDEL_BINARY, arguments); }

ProfileMatrix load_table(const std::string& path) {
    ProfileMatrix matrix;
    const Status bad = load_profile_table(path, matrix);
    // The message is read only when bad holds an error; the matrix is returned either way.
    EXPECT_FALSE(bad) << bad->message;
    return matrix;
}

ProfileMatrix load_table_text(const std::string& content) {
    ScratchDir dir;
    write_file(dir.file("t.tsv"), content);
    return load_table(dir.file("t.tsv"));
}

// Flags that are off skip their draws, so switching on ragged_tabs or odd_tokens also shifts the
// later random values: one seed gives different cells with and without them.
std::string random_table(const RandomTableShape& shape, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char* eol = shape.crlf ? "\r\n" : "\n";
    const auto separator = [&]() -> std::string {
        return shape.ragged_tabs && unit(random) < 0.2 ? "\t\t" : "\t";
    };
    // The picks below use % 6, % 7 and % 7, which have to follow the lengths of these arrays.
    const char* ones[] = {"1", "1.0", "+1", "1e0", " 1", "0x1"};
    const char* zeros[] = {"0", "0.0", "-0", "0e5", "NA", "0x0", "-0.0"};
    const char* odds[] = {"0.5", "2", "nan", "-1", "inf", "1.5", "1e-300"};

    std::string text = shape.ragged_tabs ? "" : "gene";
    for (int c = 0; c < shape.features; ++c) text += separator() + "f" + std::to_string(c);
    if (shape.ragged_tabs && shape.features == 0) text += "gene";
    // A tab before a CR would make the CR a field of its own.
    const bool trailing_tabs = shape.ragged_tabs && !shape.crlf;
    if (shape.ragged_tabs && shape.features > 0) text = "gene" + text + (trailing_tabs ? "\t" : "");
    text += eol;

    // A few latent patterns; each row copies one with some noise, or is its
    // own random row at a random density.
    std::vector<std::vector<int>> patterns(4, std::vector<int>(static_cast<std::size_t>(shape.features)));
    for (auto& pattern : patterns) {
        const double density = unit(random);
        for (int& cell : pattern) cell = unit(random) < density;
    }
    for (int r = 0; r < shape.vectors; ++r) {
        const bool odd_row = unit(random) < shape.odd_row_rate;
        // Picks 0 to 3 copy a pattern and 4 or 5 make a random row, so about two rows in three are
        // copies. With noise 0.1, a copied row has about one cell in ten flipped.
        const int pick = static_cast<int>(random() % 6);
        const double noise = unit(random) * 0.3;
        const double density = unit(random);
        if (shape.ragged_tabs && unit(random) < 0.3) text += "\t";
        text += "g" + std::to_string(r);
        for (int c = 0; c < shape.features; ++c) {
            int bit = pick < 4 ? patterns[pick][c] : unit(random) < density;
            if (pick < 4 && unit(random) < noise) bit = !bit;
            text += separator();
            if (odd_row && unit(random) < 0.2) {
                text += odds[random() % 7];
            } else if (shape.odd_tokens && unit(random) < 0.3) {
                text += bit ? ones[random() % 6] : zeros[random() % 7];
            } else {
                text += bit ? "1" : "0";
            }
        }
        if (trailing_tabs && unit(random) < 0.3) text += "\t";
        text += eol;
    }
    return text;
}

std::string random_table_text(int vectors, int features, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    RandomTableShape shape;
    shape.vectors = vectors;
    shape.features = features;
    return random_table(shape, random);
}

// labels, states and text grow together, row r at index r, so a test can work from states without
// parsing text. A table with rows needs at least one feature, since the first state of row 0 is
// overwritten.
StateTable random_state_table(int vectors, int features, std::mt19937_64& random, double repeat_share,
                              int profiles) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto fresh_profile = [&] {
        const double density = unit(random);
        const double odd = unit(random) < 0.3 ? 0.15 : 0.0;
        std::string state;
        // The odd draw comes first: with odd at 0.15, density splits only the remaining 85% of
        // cells into 1 and 0.
        for (int c = 0; c < features; ++c) state += unit(random) < odd ? 'o' : unit(random) < density ? '1' : '0';
        return state;
    };
    // Two rows with profiles 0 give 2 / 3 = 0, raised to 1 so that the modulo below does not
    // divide by zero.
    std::vector<std::string> pool(static_cast<std::size_t>(std::max(1, profiles > 0 ? profiles : vectors / 3)));
    for (std::string& profile : pool) profile = fresh_profile();
    const char* ones[] = {"1", "1.0", "+1"};
    const char* zeros[] = {"0", "-0", "NA"};
    const char* odds[] = {"0.5", "2", "nan", "-1"};
    StateTable table;
    table.text = "gene";
    for (int c = 0; c < features; ++c) table.text += "\tf" + std::to_string(c);
    table.text += "\n";
    for (int r = 0; r < vectors; ++r) {
        std::string state = unit(random) < repeat_share ? pool[random() % pool.size()] : fresh_profile();
        // This changes the row's copy, not the pool, so row 0 may differ from the profile it was
        // taken from.
        if (r == 0) state[0] = '1';  // some weight in every table
        // Now and then a label that an earlier gene has already.
        const std::string label = r > 0 && unit(random) < 0.1 ? table.labels[random() % r] : "g" + std::to_string(r);
        table.labels.push_back(label);
        table.states.push_back(state);
        table.text += label;
        for (const char cell : state)
            table.text += std::string("\t") + (cell == '1' ? ones[random() % 3] : cell == '0' ? zeros[random() % 3] : odds[random() % 4]);
        table.text += "\n";
    }
    return table;
}

}  // namespace orvandel::testing
