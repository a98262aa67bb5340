// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <winternl.h>
// clang-format on

#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <random>
#include <vector>

#include "platform/system.h"
#include "platform/windows/folders_win.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {

namespace win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace win

// Codes are Win32 error codes (GetLastError), as the system reports them.
std::string system_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    text = win::narrow(w);
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string timed_out_text() { return system_error_text(ERROR_TIMEOUT); }

namespace {

std::expected<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id,
                                                               const char* what) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  if (FAILED(hr) || !raw) {
    if (raw) CoTaskMemFree(raw);
    return std::unexpected(std::string("the ") + what +
                           " folder is unknown: " + system_error_text(HRESULT_CODE(hr)));
  }
  std::filesystem::path base(raw);
  CoTaskMemFree(raw);
  return base;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  auto base = known_folder(FOLDERID_RoamingAppData, "roaming application data");
  if (!base) return base;
  return *base / win::widen(identifier);
}

std::expected<std::filesystem::path, std::string> webview_data_dir(std::string_view identifier) {
  auto base = known_folder(FOLDERID_LocalAppData, "local application data");
  if (!base) return base;
  return *base / win::widen(identifier);
}

namespace {

// Writes all of `data` to `file`; false with the error left in GetLastError.
bool write_whole(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

// ".<name>.tmp-" and six random letters or digits, the shape the cache
// folder's clean-up recognises as an interrupted write.
std::wstring temp_name_beside(const std::filesystem::path& path) {
  static constexpr wchar_t kAlphabet[] =
      L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}() ^ GetTickCount64() ^
                                (uint64_t{GetCurrentProcessId()} << 32)};
  std::wstring name = L".";
  name += path.filename().wstring();
  name += L".tmp-";
  std::lock_guard lock(mutex);
  for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[random() % (std::size(kAlphabet) - 1)]);
  return (path.parent_path() / name).wstring();
}

}  // namespace

// `mode` has no meaning here: the file takes the folder's access rules.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view data, unsigned) {
  std::wstring tmp = temp_name_beside(path);
  win::Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win::last_error_text());
  auto fail = [&] {
    std::string text = win::last_error_text();
    file.reset();
    DeleteFileW(tmp.c_str());
    return std::unexpected(text);
  };
  if (!write_whole(file.get(), data) || !FlushFileBuffers(file.get())) return fail();
  file.reset();
  if (!MoveFileExW(tmp.c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail();
  }
  return {};
}

std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::string_view data) {
  // Written under a temporary name and moved without replacing: two racing
  // first runs agree on one file, and a crash never leaves a short one.
  std::wstring tmp = temp_name_beside(path);
  win::Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win::last_error_text());
  bool ok = write_whole(file.get(), data) && FlushFileBuffers(file.get());
  DWORD err = ok ? 0 : GetLastError();
  file.reset();
  if (ok && !MoveFileExW(tmp.c_str(), path.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError();
  }
  DeleteFileW(tmp.c_str());
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  if (err != 0) return std::unexpected(system_error_text(static_cast<int>(err)));
  return true;
}

namespace {

// Where one argument stands in a command line, and its value.
template <class Char>
struct ArgumentSpan {
  size_t begin = 0;
  size_t end = 0;
  std::basic_string<Char> value;
};

// Splits a command line the way CommandLineToArgvW does, keeping where each
// argument stands so it can be blanked in place.
template <class Char>
std::vector<ArgumentSpan<Char>> split_command_line(std::basic_string_view<Char> line) {
  const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  std::vector<ArgumentSpan<Char>> out;
  size_t i = 0;
  const size_t n = line.size();
  // The program's name: quoted up to the next quote, or up to white space.
  ArgumentSpan<Char> program;
  if (n && line[0] == Char('"')) {
    for (i = 1; i < n && line[i] != Char('"'); ++i) program.value.push_back(line[i]);
    if (i < n) ++i;
  } else {
    for (; i < n && !blank(line[i]); ++i) program.value.push_back(line[i]);
  }
  program.end = i;
  out.push_back(std::move(program));
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    ArgumentSpan<Char> arg;
    arg.begin = i;
    bool quoted = false;
    size_t backslashes = 0;
    for (; i < n && (quoted || !blank(line[i])); ++i) {
      Char c = line[i];
      if (c == Char('\\')) {
        ++backslashes;
        continue;
      }
      if (c == Char('"')) {
        // 2n backslashes and a quote: n backslashes and a quote that opens
        // or closes; 2n+1: n backslashes and a literal quote.
        arg.value.append(backslashes / 2, Char('\\'));
        if (backslashes % 2) {
          arg.value.push_back(c);
        } else if (quoted && i + 1 < n && line[i + 1] == Char('"')) {
          arg.value.push_back(c);
          ++i;
        } else {
          quoted = !quoted;
        }
        backslashes = 0;
        continue;
      }
      arg.value.append(backslashes, Char('\\'));
      backslashes = 0;
      arg.value.push_back(c);
    }
    arg.value.append(backslashes, Char('\\'));
    arg.end = i;
    out.push_back(std::move(arg));
  }
  return out;
}

// Overwrites with spaces the arguments at `picked` (indexes into the split
// line); the rest of the line parses as before, without them.
template <class Char>
void blank_arguments(Char* line, size_t length, const std::vector<size_t>& picked) {
  if (!line || picked.empty()) return;
  auto spans = split_command_line(std::basic_string_view<Char>(line, length));
  for (size_t index : picked) {
    if (index == 0 || index >= spans.size()) continue;
    for (size_t k = spans[index].begin; k < spans[index].end; ++k) line[k] = Char(' ');
  }
}

// The process block through ntdll's query: NtCurrentTeb's segment read trips
// GCC 12's bounds check at -O3.
PEB* own_process_block() {
  using QueryFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto query = ntdll ? reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
                           GetProcAddress(ntdll, "NtQueryInformationProcess")))
                     : nullptr;
  PROCESS_BASIC_INFORMATION info{};
  if (!query ||
      query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0) {
    return nullptr;
  }
  return info.PebBaseAddress;
}

}  // namespace

void hide_arguments(int argc, char** argv, const std::function<bool(std::string_view)>& hide) {
  // The program's own copies.
  if (argv) {
    for (int i = 1; i < argc; ++i) {
      if (argv[i] && hide(argv[i])) std::memset(argv[i], 0, std::strlen(argv[i]));
    }
  }
  // The command line the system keeps in the process block, which other
  // processes read (a task manager's command-line column) and
  // GetCommandLineW answers, then the ANSI copy GetCommandLineA answers.
  // Both are overwritten in place: their length stays, the picked arguments
  // become spaces.
  wchar_t* wide = GetCommandLineW();
  if (!wide) return;
  std::vector<size_t> picked;
  auto spans = split_command_line(std::wstring_view(wide));
  for (size_t i = 1; i < spans.size(); ++i) {
    if (hide(win::narrow(spans[i].value))) picked.push_back(i);
  }
  if (picked.empty()) return;
  PEB* block = own_process_block();
  if (block && block->ProcessParameters) {
    const UNICODE_STRING& kept = block->ProcessParameters->CommandLine;
    if (kept.Buffer && kept.Buffer != wide) {
      blank_arguments(kept.Buffer, kept.Length / sizeof(wchar_t), picked);
    }
  }
  blank_arguments(wide, std::wcslen(wide), picked);
  // The ANSI line splits the same way: quotes, backslashes and blanks are
  // the same characters in every code page.
  char* ansi = GetCommandLineA();
  if (ansi) blank_arguments(ansi, std::strlen(ansi), picked);
}

std::string current_dir() {
  // The wide call: a narrow one goes through the ANSI code page and loses
  // every character outside it.
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(n);
  }
}

std::expected<void, std::string> run_on_thread_with_stack(size_t stack_bytes,
                                                          const std::function<void()>& task) {
  auto trampoline = [](LPVOID arg) -> DWORD {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  win::Handle thread(CreateThread(nullptr, stack_bytes, trampoline,
                                  const_cast<std::function<void()>*>(&task),
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return std::unexpected(win::last_error_text());
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace kinora::platform
