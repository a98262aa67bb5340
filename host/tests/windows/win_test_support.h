#pragma once

// Helpers the Windows tests share: scratch folders, UTF-8 paths, starting a
// process and waiting for it.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win_text.h"
#include "updater/installer.h"

namespace kinora::wintest {

// A fresh folder under the temporary directory, removed with everything in
// it at the end.
class TempDir {
 public:
  explicit TempDir(std::wstring_view prefix = L"kinora-test-") {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            (std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string utf8(const std::filesystem::path& p) {
  return platform::win::narrow(p.wstring());
}

// Wine says so through an export of its ntdll that Windows lacks.
inline bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// This test program's own path.
inline std::filesystem::path self_path() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(buf, n));
}

// The command line as this process received it, split the way Windows
// programs split it, in UTF-8.
std::vector<std::string> own_arguments();

struct Started {
  platform::win::Handle process;
  DWORD id = 0;
};

// Starts `exe` with `args` (argv[0] included) in `cwd`, with `env_name` set
// to `env_value` for it (and for this process while starting it).
std::optional<Started> start_process(const std::filesystem::path& exe,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd, const wchar_t* env_name,
                                     const std::wstring& env_value);

// The exit code, or nullopt when the process is still running after `limit`.
std::optional<DWORD> wait_exit(HANDLE process, std::chrono::milliseconds limit);

}  // namespace kinora::wintest
