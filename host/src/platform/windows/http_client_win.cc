// The updater's HTTP(S) client over WinHTTP, synchronous on the caller's
// worker thread. cancel_all closes the request handles in flight, which is
// how WinHTTP ends a blocking call at once.
#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <set>

#include "platform/http_client.h"
#include "platform/windows/win_text.h"
#include "platform/windows/winhttp_common.h"

namespace kinora::platform {

namespace {

using Clock = std::chrono::steady_clock;

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const HttpClientOptions& options) {
    if (auto loaded = roots_.load(options.extra_ca_file); !loaded) {
      setup_error_ =
          "could not load the trusted CA file " + options.extra_ca_file + ": " + loaded.error();
    }
  }

  std::expected<HttpResponseHead, std::string> get(const HttpRequest& request,
                                                   const HeadHandler& on_head,
                                                   const ChunkHandler& on_chunk) override {
    if (!setup_error_.empty()) return std::unexpected(setup_error_);
    const std::string failed = "error sending request for url (" + request.url + "): ";
    auto url = win::split_url(request.url, "http", "https");
    if (!url) return std::unexpected(failed + url.error());

    std::wstring proxy;
    if (request.proxy) {
      auto p = win::split_url(*request.proxy, "http", "https");
      if (!p) return std::unexpected("invalid proxy " + *request.proxy + ": " + p.error());
      proxy = p->host + L":" + std::to_wstring(p->port);
    }
    win::Internet session(WinHttpOpen(
        L"Kinora", proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
        proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::unexpected(failed + win::winhttp_error_text(GetLastError()));
    win::Internet connection(WinHttpConnect(session.get(), url->host.c_str(), url->port, 0));
    if (!connection) return std::unexpected(failed + win::winhttp_error_text(GetLastError()));
    HINTERNET handle =
        WinHttpOpenRequest(connection.get(), L"GET", url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handle) return std::unexpected(failed + win::winhttp_error_text(GetLastError()));
    InFlight in_flight(*this, handle);
    if (in_flight.cancelled()) return std::unexpected(cancelled(request));

    const auto deadline =
        request.timeout ? Clock::now() + *request.timeout : Clock::time_point::max();
    auto timed_out = [&] {
      return "the request to " + request.url + " timed out after " +
             std::to_string(request.timeout->count()) + " ms";
    };
    auto expired = [&] { return request.timeout && Clock::now() >= deadline; };
    // WinHTTP's timeouts are per operation: each one gets what is left.
    auto limit_to_deadline = [&] {
      if (!request.timeout) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      int ms = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(left.count(), INT32_MAX)));
      WinHttpSetTimeouts(handle, ms, ms, ms, ms);
      DWORD response_ms = static_cast<DWORD>(ms);
      WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                       sizeof response_ms);
    };
    // The error of a failed call: cancelled, timed out, or the system's text.
    auto failure = [&](const std::string& prefix) {
      DWORD err = GetLastError();
      if (in_flight.cancelled()) return std::unexpected(cancelled(request));
      if (expired() || (err == ERROR_WINHTTP_TIMEOUT && request.timeout)) {
        return std::unexpected(timed_out());
      }
      return std::unexpected(prefix + win::winhttp_error_text(err));
    };

    if (url->secure && !roots_.empty()) {
      // Our own check replaces the system's unknown-root verdict; the
      // certificate is then judged below before anything is read.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    std::wstring header_block;
    for (const auto& [name, value] : request.headers) {
      header_block += win::widen(name) + L": " + win::widen(value) + L"\r\n";
    }
    limit_to_deadline();
    if (!WinHttpSendRequest(
            handle, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
            static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return failure(failed);
    }
    limit_to_deadline();
    if (!WinHttpReceiveResponse(handle, nullptr)) return failure(failed);
    if (url->secure && !roots_.empty()) {
      if (auto trusted = roots_.verify(handle, url->host); !trusted) {
        return std::unexpected(failed + trusted.error());
      }
    }

    HttpResponseHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = static_cast<int>(status);
    wchar_t length_text[32] = {};
    size = sizeof length_text;
    if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                            length_text, &size, WINHTTP_NO_HEADER_INDEX)) {
      head.content_length = std::wcstoull(length_text, nullptr, 10);
    }

    std::expected<HttpResponseHead, std::string> result = head;
    if (!on_head(head)) return result;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      limit_to_deadline();
      DWORD n = 0;
      if (!WinHttpReadData(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n)) {
        auto f = failure("error reading the response body from " + request.url + ": ");
        return f;
      }
      if (n == 0) break;
      if (auto ok = on_chunk(std::string_view(buffer.data(), n)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    return result;
  }

  void cancel_all() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (HINTERNET h : live_) WinHttpCloseHandle(h);
    live_.clear();
  }

 private:
  // Registers a request handle for cancel_all while it runs; whoever closes
  // it first (cancel_all or the end of the request) takes it off the list.
  class InFlight {
   public:
    InFlight(WinHttpClient& client, HINTERNET handle) : client_(client), handle_(handle) {
      std::lock_guard lock(client_.mutex_);
      if (client_.stopped_) {
        WinHttpCloseHandle(handle_);
      } else {
        client_.live_.insert(handle_);
      }
    }
    ~InFlight() {
      std::lock_guard lock(client_.mutex_);
      if (client_.live_.erase(handle_)) WinHttpCloseHandle(handle_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool cancelled() {
      std::lock_guard lock(client_.mutex_);
      return client_.stopped_;
    }

   private:
    WinHttpClient& client_;
    HINTERNET handle_;
  };

  static std::string cancelled(const HttpRequest& request) {
    return "the request to " + request.url + " was cancelled";
  }

  std::string setup_error_;
  win::ExtraRoots roots_;
  std::mutex mutex_;
  std::set<HINTERNET> live_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return std::make_shared<WinHttpClient>(options);
}

}  // namespace kinora::platform
