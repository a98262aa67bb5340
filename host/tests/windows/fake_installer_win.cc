// A stand-in for an installer (or msiexec) that the hand-over tests launch:
// it reports how it was started and exits, or with --stay keeps running so
// its file can be replaced while it runs.
#include <windows.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring module_path() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return buf;
}

std::wstring current_dir() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  buf.resize(n);
  return buf;
}

// Written beside the report and renamed onto it, so a reader never sees half.
bool write_report(const std::wstring& path, const std::string& text) {
  std::wstring tmp = path + L".part";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  CloseHandle(f);
  return ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain() {
  std::wstring report = env(L"KINORA_FAKE_INSTALLER_REPORT");
  if (report.empty()) return 2;
  std::wstring line = GetCommandLineW();
  // One field a line: the program, its command line, its working folder.
  std::string text = utf8(module_path()) + "\n" + utf8(line) + "\n" + utf8(current_dir()) + "\n";
  if (!write_report(report, text)) return 3;
  if (line.find(L" --stay") != std::wstring::npos) Sleep(60'000);
  return 0;
}
