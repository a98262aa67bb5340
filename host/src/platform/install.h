#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kinora::platform {

// The running program's executable, resolved (Linux: /proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

// Replaces `target` by `content` in one step: a new file beside it, flushed,
// mode 0755, renamed over it. On failure `target` is as it was and no
// temporary file is left.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view content);

// Replaces the process image by `executable` started with `argv` (argv[0]
// included) and the current environment. Returns only on failure.
std::string reexec(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace kinora::platform

#if defined(_WIN32)
namespace kinora::platform {
// Starts `file` with `parameters` through the shell's "open" verb with a
// normal window and ends the process with status 0. Returns only on failure.
std::string launch_installer_and_exit(const std::string& file, const std::string& parameters);
}  // namespace kinora::platform
#endif
