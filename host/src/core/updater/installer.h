#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"

namespace kinora::updater {

enum class InstallerKind { nsis, msi };

// "<product>-<version>-updater-": start of the temporary folder's name.
std::string temp_dir_prefix(std::string_view product, std::string_view version);
// "<product>-<version>-installer.exe" / ".msi".
std::string installer_file_name(std::string_view product, std::string_view version,
                                InstallerKind kind);

// One argument quoted the way Windows programs split their command line.
std::string quote_windows_argument(std::string_view arg);

// The installer's arguments for `mode`; `start_args` are the arguments this
// program was started with, without the program path.
std::vector<std::string> installer_arguments(InstallerKind kind, InstallMode mode,
                                             const std::filesystem::path& installer,
                                             const std::vector<std::string>& start_args);

// What the shell is asked to open: the file and its parameter text.
struct InstallerLaunch {
  InstallerKind kind;
  std::filesystem::path installer;  // the installer or package on disk
  std::string file;                 // what to start (the installer, or msiexec)
  std::string parameters;           // arguments joined by single spaces
};

// msiexec inside %SYSTEMROOT%\System32, or plain "msiexec.exe".
std::string msiexec_path(const std::optional<std::string>& system_root);

// Windows: puts the verified download on disk (a ZIP is extracted, other
// content written as the installer file) and builds the launch.
std::expected<InstallerLaunch, std::string> prepare_windows_installer(
    std::string_view bytes, std::string_view product, std::string_view version, InstallMode mode,
    const std::vector<std::string>& start_args, const std::optional<std::string>& system_root);

// Linux: the new executable held by the verified download, which is either
// the executable itself or a ZIP with exactly one executable at its top level.
std::expected<std::string, std::string> select_linux_executable(std::string_view bytes,
                                                                std::string_view product,
                                                                std::string_view version);

// An argument that is a link of the deep-link `scheme` ("knra:..."; the
// scheme compared without regard to case).
bool is_scheme_link(std::string_view arg, std::string_view scheme);

// The arguments a restart after an update starts with: `argv` without the
// deep links of this start. The link was handled already, and a sign-in link
// carries tokens that must not reach another command line.
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv,
                                           std::string_view scheme);

}  // namespace kinora::updater
