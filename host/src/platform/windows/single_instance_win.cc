// One running copy per user on Windows: a named mutex says whether a copy
// runs, and a message-only window of that copy takes later launches' command
// lines as WM_COPYDATA.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/instance/forwarding.h"
#include "platform/single_instance.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {

namespace {

// How long a later launch waits for the first copy to take its message.
constexpr UINT kSendTimeoutMs = 2000;

class WinInstanceGuard final : public InstanceGuard {
 public:
  WinInstanceGuard(win::Handle mutex, std::wstring window_class, std::wstring title,
                   InstanceMessageHandler handler)
      : mutex_(std::move(mutex)),
        class_(std::move(window_class)),
        title_(std::move(title)),
        handler_(std::move(handler)) {}
  ~WinInstanceGuard() override { release(); }
  WinInstanceGuard(const WinInstanceGuard&) = delete;
  WinInstanceGuard& operator=(const WinInstanceGuard&) = delete;

  // Creates the window on a thread of its own, which then pumps its
  // messages: the handler runs there, never on the caller's thread.
  bool start() {
    std::unique_lock lock(start_mutex_);
    thread_ = std::thread([this] { run(); });
    start_cv_.wait(lock, [this] { return started_; });
    return window_ != nullptr;
  }

  void release() override {
    std::call_once(released_, [this] {
      if (thread_.joinable()) {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
      }
      mutex_.reset();
    });
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinInstanceGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!self || !cds) return 0;
        // Longer than any real command line: not a launch of ours.
        if (cds->cbData > kMaxForwardedBytes) return 1;
        std::string bytes;
        if (cds->lpData && cds->cbData) {
          bytes.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        }
        uint32_t tag = static_cast<uint32_t>(cds->dwData);
        return static_cast<LRESULT>(self->handler_ ? self->handler_(tag, std::move(bytes)) : 0);
      }
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
  }

  void run() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = class_.c_str();
    bool registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    HWND hwnd = registered ? CreateWindowExW(0, class_.c_str(), title_.c_str(), 0, 0, 0, 0, 0,
                                             HWND_MESSAGE, nullptr, instance, this)
                           : nullptr;
    {
      std::lock_guard lock(start_mutex_);
      window_ = hwnd;
      started_ = true;
    }
    start_cv_.notify_all();
    if (hwnd) {
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (registered) UnregisterClassW(class_.c_str(), instance);
  }

  win::Handle mutex_;
  std::wstring class_;
  std::wstring title_;
  InstanceMessageHandler handler_;
  std::thread thread_;
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  bool started_ = false;
  HWND window_ = nullptr;
  std::once_flag released_;
};

}  // namespace

InstanceClaim claim_single_instance(const InstanceNames& names, uint32_t tag,
                                    std::string_view message, InstanceMessageHandler on_message) {
  const std::wstring window_class = win::widen(names.listener_class);
  const std::wstring title = win::widen(names.listener);
  win::Handle mutex(CreateMutexW(nullptr, FALSE, win::widen(names.lock).c_str()));
  if (!mutex) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    auto guard = std::make_unique<WinInstanceGuard>(std::move(mutex), window_class, title,
                                                    std::move(on_message));
    // Without its window the copy still runs, as one nobody can reach.
    if (!guard->start()) return {};
    return {InstanceRole::first, std::move(guard)};
  }
  // Message-only windows are found only under HWND_MESSAGE.
  HWND target = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), title.c_str());
  if (!target) return {};
  COPYDATASTRUCT cds{};
  cds.dwData = tag;
  cds.cbData = static_cast<DWORD>(message.size());
  cds.lpData = const_cast<char*>(message.data());
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs, &answer)) {
    return {};
  }
  return {InstanceRole::second_forwarded, nullptr};
}

}  // namespace kinora::platform
