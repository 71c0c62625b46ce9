// Shared helpers of the test suite: scratch files, running the binaries,
// random tables.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "matrix/profile_matrix.h"

namespace orvandel::testing {

// A fresh directory under the system's temporary folder, removed with the
// object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& directory);
// The temporaries of replaced files left in a directory: none, after any
// run that ended, however it ended.
std::vector<std::string> temporaries_in(const std::string& directory);

// The worked example: four genes over five genomes, and every one of its
// pairs as the result writes them (threshold -1).
inline const std::string kExample =
    "gene\tf1\tf2\tf3\tf4\tf5\n"
    "g1\t1\t1\t0\t0\t1\n"
    "g2\t1\t1\t0\t0\t0\n"
    "g3\t0\t0\t1\t1\t0\n"
    "g4\t1\t0\t1\t0\t1\n";
inline const std::string kAllPairs =
    "g1\tg2\t0.4168321449\ng1\tg3\t0.9963165196\ng1\tg4\t0.0580838991\n"
    "g2\tg3\t0.4168321449\ng2\tg4\t0.0093353759\ng3\tg4\t0.0580838991\n";

// The line that ends every refused command line.
inline const std::string kUsage = "Usage: orvandel [ProfileMatrix][output_file][WMI threshold]\n";

// Put where a run would write, to see that a failed run leaves it alone.
inline const std::string kEarlier = "an earlier result\n";

struct ProcessResult {
    int exit_status = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// AddressSanitizer and ThreadSanitizer reserve terabytes of shadow memory,
// so a run under them cannot be given an address-space limit.
constexpr bool kSanitizerReservesAddressSpace =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// ThreadSanitizer's runtime writes a file of its own at start-up, so the
// first write of such a run is not the run's own.
constexpr bool kUnderThreadSanitizer =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

inline const std::string kClosedStdout = "<closed>";
inline const std::string kBrokenPipeStdout = "<broken pipe>";

// Runs `program` with `arguments`; standard input is /dev/null. When
// `stdout_path` is given, standard output goes to that file instead, or is
// closed (kClosedStdout), or is a pipe nobody reads (kBrokenPipeStdout).
ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& stdout_path = "");

// Runs a command line through /bin/sh.
ProcessResult shell(const std::string& command);

// Runs this build's orvandel with `arguments`.
ProcessResult run_orvandel(const std::vector<std::string>& arguments);

// Loads a table through the real reader; fails the test on error.
ProfileMatrix load_table(const std::string& path);
// The same for a table's text, through a file in a scratch folder.
ProfileMatrix load_table_text(const std::string& content);

struct RandomTableShape {
    int vectors = 10;
    int features = 10;
    double odd_row_rate = 0.0;  // rows that get a few values other than 0 and 1
    bool crlf = false;
    bool ragged_tabs = false;   // runs of tabs and leading/trailing tabs
    bool odd_tokens = false;    // 1.0, +1, 1e0, " 1", 0x0 ... for plain values
};

// Rows correlate in small groups so that a useful share of pairs passes
// moderate thresholds.
std::string random_table(const RandomTableShape& shape, std::mt19937_64& random);
// The same with the default shape of VECTORS x FEATURES, from `seed`.
std::string random_table_text(int vectors, int features, std::uint64_t seed);

// A table whose rows often repeat a profile exactly, written with varied
// spellings: each cell's state is '1', '0' or 'o' (a value that is
// neither). Some labels repeat an earlier gene's label.
struct StateTable {
    std::vector<std::string> labels;
    std::vector<std::string> states;  // per row, one state per feature
    std::string text;
};

// `repeat_share` of the rows copy one of `profiles` common profiles (0 for
// a third of the rows); the others are random.
StateTable random_state_table(int vectors, int features, std::mt19937_64& random, double repeat_share = 0.6,
                              int profiles = 0);

}  // namespace orvandel::testing
