#include "run/output_paths.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "output/replacing_file.h"
#include "run/run_messages.h"

namespace orvandel {

namespace {

// True when `path` names the very file `fd` writes or reads, by any name.
bool path_is_descriptor_file(const std::string& path, int fd) {
    struct stat fd_info, path_info;
    if (::fstat(fd, &fd_info) != 0) return false;
    if (::stat(path.c_str(), &path_info) != 0) return false;
    return fd_info.st_dev == path_info.st_dev && fd_info.st_ino == path_info.st_ino;
}

// The files a run writes besides the result, with the options that name
// them.
struct SideFile {
    const char* option;
    const std::string& path;
};

std::vector<SideFile> side_files(const RunSettings& settings) {
    std::vector<SideFile> files;
    if (!settings.nodes_path.empty()) files.push_back({"--nodes", settings.nodes_path});
    if (!settings.groups_path.empty()) files.push_back({"--groups", settings.groups_path});
    if (!settings.summary_path.empty()) files.push_back({"--summary", settings.summary_path});
    if (!settings.clusters_path.empty()) files.push_back({"--clusters", settings.clusters_path});
    if (!settings.report_path.empty()) files.push_back({"--report", settings.report_path});
    return files;
}

// Where `path` leads once its links, dangling ones included, and "." and
// ".." are resolved: the file a run writes there, whether it exists yet
// or not.
std::filesystem::path resolved_output(const std::string& path, std::error_code& error) {
    const std::filesystem::path absolute = std::filesystem::absolute(written_file_path(path), error);
    return error ? absolute : std::filesystem::weakly_canonical(absolute, error);
}

// Two names of one file: what they already name, or else the file they
// would write.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat a_info, b_info;
    if (::stat(a.c_str(), &a_info) == 0 && ::stat(b.c_str(), &b_info) == 0)
        return a_info.st_dev == b_info.st_dev && a_info.st_ino == b_info.st_ino;
    std::error_code a_error, b_error;
    const std::filesystem::path a_path = resolved_output(a, a_error);
    const std::filesystem::path b_path = resolved_output(b, b_error);
    return !a_error && !b_error && a_path == b_path;
}

}  // namespace

Status check_output_paths(const RunSettings& settings) {
    const std::vector<SideFile> sides = side_files(settings);
    for (std::size_t k = 0; k < sides.size(); ++k) {
        if (same_file(sides[k].path, settings.output_path))
            return outputs_clash_failure(sides[k].option, "the result", sides[k].path);
        for (std::size_t m = 0; m < k; ++m)
            if (same_file(sides[k].path, sides[m].path))
                return outputs_clash_failure(sides[m].option, sides[k].option, sides[k].path);
    }
    return std::nullopt;
}

Status check_outputs_against_table(const RunSettings& settings, int table_fd) {
    // Packing reads the whole table first, but the labels and every value
    // other than 0 and 1 would still be lost with the text.
    if (!settings.pack_path.empty() && path_is_descriptor_file(settings.pack_path, table_fd))
        return pack_is_table_failure(settings.pack_path);
    if (path_is_descriptor_file(settings.output_path, table_fd)) return result_is_table_failure(settings.output_path);
    for (const SideFile& side : side_files(settings))
        if (path_is_descriptor_file(side.path, table_fd)) return side_file_is_table_failure(side.option, side.path);
    return std::nullopt;
}

Status check_outputs_against_console(const RunSettings& settings, int console_fd) {
    struct stat console_info;
    if (console_fd < 0 || ::fstat(console_fd, &console_info) != 0 || S_ISCHR(console_info.st_mode))
        return std::nullopt;
    if (!settings.pack_path.empty()) {
        if (path_is_descriptor_file(settings.pack_path, console_fd))
            return output_is_console_failure("--pack", settings.pack_path);
        return std::nullopt;
    }
    if (path_is_descriptor_file(settings.output_path, console_fd))
        return output_is_console_failure("the result", settings.output_path);
    for (const SideFile& side : side_files(settings))
        if (path_is_descriptor_file(side.path, console_fd)) return output_is_console_failure(side.option, side.path);
    return std::nullopt;
}

}  // namespace orvandel
