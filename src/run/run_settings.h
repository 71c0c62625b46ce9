// The command line of a run and its check.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "run/run_messages.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

enum class CommandAction { run, help, version };

struct RunSettings {
    CommandAction action = CommandAction::run;
    std::string matrix_path;
    std::string output_path;
    double wmi_threshold = 0.0;
    int threads = 0;  // 0: one per CPU this process may run on
    KernelChoice kernel;  // automatic unless --kernel forces one
    std::string pack_path;  // --pack: write the table packed there, and score nothing
    // --shard K/N: score only slice K of N of the pair space; 1/1 is all.
    std::int64_t shard_index = 1;
    std::int64_t shard_count = 1;
    std::string groups_path;  // --groups: each gene's representative; empty for none
    std::string nodes_path;   // --nodes: the node table; empty for none
};

// A result named *.graphml or *.graphml.gz is a GraphML document.
bool names_graphml(const std::string& output_path);

// Reads the options and the three positionals. Arguments that begin with
// a dash are options until a bare "--", unless they read as a number:
// "-1", "-0.5" and "-inf" are thresholds.
Status parse_command_line(const std::vector<std::string>& arguments, RunSettings& settings);

// --kernel's value: auto, or the name of a kernel in `table` that this CPU
// runs. Forcing one it cannot run is an error, never a quiet fallback.
Status parse_kernel(const std::string& text, KernelChoice& kernel,
                    std::span<const KernelEntry> table = kernel_table());

// --shard's value: K/N, whole numbers with 1 <= K <= N.
Status parse_shard(const std::string& text, RunSettings& settings);

// CPUs in this process's affinity mask, at least 1.
int available_cpu_count();

std::string help_text();
std::string version_text();  // orvandel X.Y.Z and a newline

}  // namespace orvandel
