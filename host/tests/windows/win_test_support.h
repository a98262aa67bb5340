#pragma once

// Helpers the Windows tests share: UTF-8 paths, starting a process and
// waiting for it. Scratch folders are the shared ones of support/test_support.h.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/updater/installer.h"
#include "platform/windows/win_text.h"

namespace kinora::wintest {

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
