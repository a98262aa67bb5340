/*
 * Gives the Windows tests this process's arguments, child processes with one extra environment
 * variable, and symbolic links. Callers deal in UTF-8 arguments and filesystem paths; the text is
 * widened to UTF-16 for the wide Win32 calls. A child's process handle goes into Started, which
 * owns it, and the caller passes that handle to wait_exit, which can be asked again after a
 * timeout.
 */
#include "windows/win_test_support.h"

#include <shellapi.h>

#include "support/test_support.h"

namespace kinora::wintest {

std::vector<std::string> own_arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(platform::win::narrow(argv[i]));
  if (argv) LocalFree(argv);
  return out;
}

std::optional<Started> start_process(const std::filesystem::path& exe,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd, const wchar_t* env_name,
                                     const std::wstring& env_value) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line.push_back(' ');
    line += updater::quote_windows_argument(args[i]);
  }
  std::wstring command = platform::win::widen(line);
  // The null environment block below makes the child inherit this process's variables as they
  // stand at the call, so the value must be set before it and can go right after.
  SetEnvironmentVariableW(env_name, env_value.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                           nullptr, cwd.wstring().c_str(), &si, &pi);
  SetEnvironmentVariableW(env_name, nullptr);
  if (!ok) return std::nullopt;
  CloseHandle(pi.hThread);
  return Started{platform::win::Handle(pi.hProcess), pi.dwProcessId};
}

std::optional<DWORD> wait_exit(HANDLE process, std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace kinora::wintest

namespace kinora::test {

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool directory) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags)) {
    throw std::runtime_error("cannot link " + link.string() + ": " +
                             std::to_string(GetLastError()));
  }
  // The link is read back: it counts only if it carries the reparse point attribute. The query
  // looks at the link itself, so its target need not exist.
  DWORD attrs = GetFileAttributesW(link.wstring().c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace kinora::test
