// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <random>

#include "platform/system.h"
#include "platform/windows/folders_win.h"
#include "platform/windows/main_loop_win.h"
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

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  DWORD thread = 0;
};

MainQueue& main_queue() {
  static MainQueue q;
  return q;
}

}  // namespace

void set_main_thread() {
  auto& q = main_queue();
  std::lock_guard lock(q.mutex);
  q.thread = GetCurrentThreadId();
}

void post_to_main(std::function<void()> task) {
  auto& q = main_queue();
  DWORD thread = 0;
  {
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
    thread = q.thread;
  }
  // Always queued, also from the main thread itself: a caller holding a lock
  // or half-way through a callback never runs into the task.
  if (thread) PostThreadMessageW(thread, kRunPostedMessage, 0, 0);
}

size_t run_posted_tasks() {
  auto& q = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.tasks);
  }
  for (auto& task : batch) task();
  return batch.size();
}

void hide_arguments(int argc, char** argv, const std::function<bool(std::string_view)>& hide) {
  // Clears the copies the program reads; the command line the system keeps
  // for the process (what a task manager shows) is the process block's own.
  if (!argv) return;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && hide(argv[i])) std::memset(argv[i], 0, std::strlen(argv[i]));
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
