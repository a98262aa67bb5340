#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"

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

namespace kinora::platform {

// A verified update and what handing the process over to it needs.
struct UpdateHandOver {
  std::string_view content;  // the verified download
  std::string product_name;
  std::string version;  // the new version's text
  InstallMode install_mode = InstallMode::passive;
  // The arguments to start the new version with, argv[0] included.
  std::vector<std::string> argv;
  // The executable to replace; empty: the running one.
  std::filesystem::path executable;
  // Releases what a normal exit would, right before the hand-over.
  std::function<void()> release_for_exit;
  // Asked right before anything is written or started; false: the program
  // is closing and nothing may change.
  std::function<bool()> still_wanted;
};

// Installs the update the way this system does (Linux: the new executable
// replaces the running one, which then re-executes itself; Windows: the
// installer is started and the process ends). Returns only on failure.
std::string hand_over_to_update(const UpdateHandOver& update);

#if defined(_WIN32)
// Starts `file` with `parameters` through the shell's "open" verb with a
// normal window and ends the process with status 0. Returns only on failure.
std::string launch_installer_and_exit(const std::string& file, const std::string& parameters);
#endif

}  // namespace kinora::platform
