#pragma once

// UTF-8 <-> UTF-16 for the W calls, and the Win32 handle wrapper the Windows
// files share. Only included by platform/windows files.
#include <windows.h>

#include <string>
#include <string_view>

namespace kinora::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Closes a kernel handle on destruction; INVALID_HANDLE_VALUE and null are
// both "none".
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The text of the calling thread's last error (see system_error_text).
std::string last_error_text();

}  // namespace kinora::platform::win
