// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/shell.h"
#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {

namespace {

std::string windows_version() {
  // GetVersionEx lies to programs without a manifest; ntdll's answer does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!fn || fn(&v) != 0) return "";
  return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
         std::to_string(v.dwBuildNumber);
}

std::string machine_arch() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    default:
      return "unknown";
  }
}

}  // namespace

nlohmann::json os_facts() {
  return {{"eol", "\r\n"},         {"os_type", "windows"},         {"platform", "windows"},
          {"family", "windows"},   {"version", windows_version()}, {"arch", machine_arch()},
          {"exe_extension", "exe"}};
}

std::string os_hostname() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(buf, &size) ? win::narrow({buf, size}) : "";
}

std::string os_locale() {
  wchar_t buf[LOCALE_NAME_MAX_LENGTH] = {};
  int n = GetUserDefaultLocaleName(buf, LOCALE_NAME_MAX_LENGTH);
  return n > 1 ? win::narrow({buf, static_cast<size_t>(n - 1)}) : "en-US";
}

// Which addresses get here is the callers' rule (the opener's scheme list);
// this only hands them to the shell.
std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
  std::wstring target = win::widen(uri);
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecute reports success as a value above 32.
  auto code = reinterpret_cast<INT_PTR>(result);
  if (code <= 32) {
    DWORD err = GetLastError();
    return std::unexpected("cannot open " + uri + ": " +
                           system_error_text(static_cast<int>(err ? err : code)));
  }
  return {};
}

}  // namespace kinora::platform
