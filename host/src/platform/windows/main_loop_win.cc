#include "platform/windows/main_loop_win.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {

namespace {

constexpr UINT kRunPosted = WM_APP + 0x4b;
constexpr UINT kQuit = WM_APP + 0x4c;
constexpr const wchar_t* kWindowClass = L"KinoraMainLoopWake";

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  HWND window = nullptr;
  // One wake-up message in the window's queue at a time: a burst of posts
  // cannot fill the thread's message queue (10 000 messages at most).
  bool woken = false;
};

MainQueue& main_queue() {
  static MainQueue q;
  return q;
}

// Asks for a dispatch unless one is pending; call with the queue locked.
void wake_locked(MainQueue& q) {
  if (q.woken || !q.window || q.tasks.empty()) return;
  // On failure the flag stays down and the next post tries again.
  q.woken = PostMessageW(q.window, kRunPosted, 0, 0) != 0;
}

void run_posted_tasks() {
  auto& q = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.tasks);
    q.woken = false;
  }
  // Tasks posted by these tasks wait for the next dispatch.
  for (auto& task : batch) task();
}

LRESULT CALLBACK wake_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunPosted:
      run_posted_tasks();
      return 0;
    case kQuit:
      PostQuitMessage(static_cast<int>(wparam));
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

std::expected<void, std::string> start_main_loop() {
  auto& q = main_queue();
  {
    std::lock_guard lock(q.mutex);
    if (q.window) {
      if (GetWindowThreadProcessId(q.window, nullptr) == GetCurrentThreadId()) return {};
      return std::unexpected(std::string("the main loop belongs to another thread"));
    }
  }
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = wake_window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(win::last_error_text());
  }
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                cls.hInstance, nullptr);
  if (!window) return std::unexpected(win::last_error_text());
  std::lock_guard lock(q.mutex);
  q.window = window;
  wake_locked(q);
  return {};
}

std::expected<int, std::string> run_main_loop() {
  MSG msg;
  while (true) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return std::unexpected(win::last_error_text());
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void quit_main_loop(int code) {
  auto& q = main_queue();
  std::lock_guard lock(q.mutex);
  if (q.window) PostMessageW(q.window, kQuit, static_cast<WPARAM>(code), 0);
}

void post_to_main(std::function<void()> task) {
  auto& q = main_queue();
  std::lock_guard lock(q.mutex);
  q.tasks.push_back(std::move(task));
  // Always queued, also from the main thread itself: a caller holding a lock
  // or half-way through a callback never runs into the task.
  wake_locked(q);
}

}  // namespace kinora::platform
