#pragma once

// What the WinHTTP client and the WebSocket client share: URL splitting, the
// session for a proxy, and trust in an extra CA file on top of the system's.
// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <expected>
#include <memory>
#include <string>

namespace kinora::platform::win {

// Closes a WinHTTP handle on destruction.
struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct UrlParts {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

// `schemes`: the two accepted, plain first ("http"/"https", "ws"/"wss").
std::expected<UrlParts, std::string> split_url(const std::string& url, const char* plain,
                                               const char* secure);

// The text of a WinHTTP or system error code.
std::string winhttp_error_text(DWORD code);

// Certificates of a PEM file, kept in a memory store.
class ExtraRoots {
 public:
  ExtraRoots() = default;
  ~ExtraRoots();
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;

  // Empty path: none. Fails when the file cannot be read or holds no
  // certificate.
  std::expected<void, std::string> load(const std::string& pem_file);
  bool empty() const { return store_ == nullptr; }

  // Whether the server certificate of `request` (after its TLS handshake)
  // chains to a system root or to one of these, and names `host`.
  std::expected<void, std::string> verify(HINTERNET request, const std::wstring& host) const;

 private:
  HCERTSTORE store_ = nullptr;
};

// WebSocket connection contexts WinHTTP has not let go of yet: each one goes
// when the last of its handles reports that it is closing. For tests.
size_t websocket_contexts_alive();

}  // namespace kinora::platform::win
