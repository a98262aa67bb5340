// The update hand-over on Windows: the installer is started and the process
// ends. Replacing the executable itself stays possible for a program that
// runs from a plain .exe.
// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <optional>

#include "core/updater/installer.h"
#include "platform/install.h"
#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> running_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(win::last_error_text());
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::expected<void, std::string> replace_executable(const fs::path& target,
                                                    std::string_view content) {
  // Windows renames a folder as readily as a file: one standing at the
  // program's name would be moved aside and lost behind the new file.
  DWORD attrs = GetFileAttributesW(target.wstring().c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(system_error_text(ERROR_ACCESS_DENIED));
  }
  // A running .exe cannot be overwritten, but it can be renamed: it moves
  // aside, and the new file takes its name.
  fs::path aside = target;
  aside += L".old-" + std::to_wstring(GetCurrentProcessId());
  fs::path fresh = target;
  fresh += L".new-" + std::to_wstring(GetCurrentProcessId());
  if (auto written = write_file_atomically(fresh, content, 0755); !written) return written;
  bool moved_aside = MoveFileExW(target.wstring().c_str(), aside.wstring().c_str(), 0) != 0;
  DWORD aside_err = moved_aside ? 0 : GetLastError();
  if (!moved_aside && aside_err != ERROR_FILE_NOT_FOUND) {
    DeleteFileW(fresh.wstring().c_str());
    return std::unexpected(system_error_text(static_cast<int>(aside_err)));
  }
  if (!MoveFileExW(fresh.wstring().c_str(), target.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
    std::string text = win::last_error_text();
    if (moved_aside) MoveFileExW(aside.wstring().c_str(), target.wstring().c_str(), 0);
    DeleteFileW(fresh.wstring().c_str());
    return std::unexpected(text);
  }
  // The old image is in use until this process ends; removed when possible.
  if (moved_aside && !DeleteFileW(aside.wstring().c_str())) {
    MoveFileExW(aside.wstring().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  return {};
}

std::string reexec(const fs::path& executable, const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(' ');
    line += updater::quote_windows_argument(argv[i]);
  }
  std::wstring command = win::widen(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(executable.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &si, &pi)) {
    return win::last_error_text();
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Windows has no exec: the new process runs and this one ends.
  ExitProcess(0);
}

std::string launch_installer_and_exit(const std::string& file, const std::string& parameters) {
  std::wstring wfile = win::widen(file);
  std::wstring wparams = win::widen(parameters);
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wfile.c_str(), wparams.c_str(), nullptr, SW_SHOWNORMAL);
  auto code = reinterpret_cast<INT_PTR>(result);
  if (code <= 32) {
    DWORD err = GetLastError();
    return "could not start the installer " + file + ": " +
           system_error_text(static_cast<int>(err ? err : code));
  }
  ExitProcess(0);
}

std::string hand_over_to_update(const UpdateHandOver& update) {
  std::vector<std::string> start_args;
  if (update.argv.size() > 1) start_args.assign(update.argv.begin() + 1, update.argv.end());
  const char* root = std::getenv("SYSTEMROOT");
  auto launch = updater::prepare_windows_installer(
      update.content, update.product_name, update.version, update.install_mode, start_args,
      root ? std::optional<std::string>(root) : std::nullopt);
  if (!launch) return launch.error();
  // Not started: the installer's folder would be left in the temporary
  // folder for good.
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(launch->installer.parent_path(), ec);
  };
  if (update.still_wanted && !update.still_wanted()) {
    discard();
    return "the program is closing";
  }
  if (update.release_for_exit) update.release_for_exit();
  std::string failure = launch_installer_and_exit(launch->file, launch->parameters);
  discard();
  return failure;
}

}  // namespace kinora::platform
