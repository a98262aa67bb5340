// The updater's HTTP(S) client over WinHTTP in asynchronous mode: each step
// (send, head, every read) is started and then waited for on the caller's
// worker thread, so a cancel or the deadline ends the wait at once whatever
// the network does. A blocking call cannot promise that: Wine's WinHTTP,
// for one, does not end a synchronous WinHttpReceiveResponse when its handle
// is closed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winhttp.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "core/net/http_error_text.h"
#include "platform/http_client.h"
#include "platform/windows/win_text.h"
#include "platform/windows/winhttp_common.h"

namespace kinora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What one request shares with WinHTTP's callback. WinHTTP may still call
// back after the caller gave up (a step it could not stop yet), so the
// request holds itself until its handle reports that it is closing.
struct Exchange {
  std::mutex mutex;
  std::condition_variable cv;
  bool step_done = false;
  DWORD error = NO_ERROR;
  DWORD bytes = 0;
  bool cancelled = false;
  std::string buffer = std::string(64 * 1024, '\0');
  std::shared_ptr<Exchange> self;

  void complete(DWORD err, DWORD n) {
    {
      std::lock_guard lock(mutex);
      step_done = true;
      error = err;
      bytes = n;
    }
    cv.notify_all();
  }
  void cancel() {
    {
      std::lock_guard lock(mutex);
      cancelled = true;
    }
    cv.notify_all();
  }
};

constexpr DWORD kNotifications =
    WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
    WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
    WINHTTP_CALLBACK_FLAG_HANDLES;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  // The session and connection handles carry no context.
  auto* x = reinterpret_cast<Exchange*>(context);
  if (!x) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x->complete(NO_ERROR, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x->complete(NO_ERROR, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x->complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      // The last word about this request: let it go (outside its own lock).
      std::shared_ptr<Exchange> last;
      {
        std::lock_guard lock(x->mutex);
        last = std::move(x->self);
      }
      break;
    }
    default:
      break;
  }
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const HttpClientOptions& options) {
    if (auto loaded = roots_.load(options.extra_ca_file); !loaded) {
      setup_error_ = http_text::ca_file_unusable(options.extra_ca_file, loaded.error());
    }
  }

  std::expected<HttpResponseHead, std::string> get(const HttpRequest& request,
                                                   const HeadHandler& on_head,
                                                   const ChunkHandler& on_chunk) override {
    if (!setup_error_.empty()) return std::unexpected(setup_error_);
    auto send_failed = [&](std::string_view why) {
      return std::unexpected(http_text::send_failed(request.url, why));
    };
    auto url = win::split_url(request.url, request.https_only ? "https" : "http", "https");
    if (!url) return send_failed(url.error());

    std::wstring proxy;
    if (request.proxy) {
      auto p = win::split_url(*request.proxy, "http", "https");
      if (!p) return std::unexpected(http_text::invalid_proxy(*request.proxy, p.error()));
      proxy = p->host + L":" + std::to_wstring(p->port);
    }
    win::Internet session(WinHttpOpen(
        L"Kinora", proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
        proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC));
    if (!session) return send_failed(win::winhttp_error_text(GetLastError()));
    if (WinHttpSetStatusCallback(session.get(), on_status, kNotifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return send_failed(win::winhttp_error_text(GetLastError()));
    }
    win::Internet connection(WinHttpConnect(session.get(), url->host.c_str(), url->port, 0));
    if (!connection) return send_failed(win::winhttp_error_text(GetLastError()));

    auto x = std::make_shared<Exchange>();
    HINTERNET handle =
        WinHttpOpenRequest(connection.get(), L"GET", url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handle) return send_failed(win::winhttp_error_text(GetLastError()));
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x.get());
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      DWORD err = GetLastError();
      WinHttpCloseHandle(handle);
      return send_failed(win::winhttp_error_text(err));
    }
    // https_only: WinHTTP then refuses a redirect from https to plain http
    // itself, before following it (set here, not left to the default).
    if (request.https_only) {
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
      if (!WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
        DWORD err = GetLastError();
        WinHttpCloseHandle(handle);
        return send_failed(win::winhttp_error_text(err));
      }
    }
    // From here on the handle's closing notice releases the exchange.
    x->self = x;
    InFlight in_flight(*this, handle, x);
    if (in_flight.cancelled()) return std::unexpected(http_text::cancelled(request.url));

    const auto deadline =
        request.timeout ? Clock::now() + *request.timeout : Clock::time_point::max();
    auto timed_out = [&] {
      return std::unexpected(http_text::timed_out(request.url, *request.timeout));
    };
    // WinHTTP's own timeouts are per operation: each one gets what is left,
    // so WinHTTP also gives up on a step nobody waits for any more.
    auto limit_to_deadline = [&] {
      if (!request.timeout) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      int ms = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(left.count(), INT32_MAX)));
      WinHttpSetTimeouts(handle, ms, ms, ms, ms);
      DWORD response_ms = static_cast<DWORD>(ms);
      WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                       sizeof response_ms);
    };
    enum class Ended { done, failed, cancelled, expired };
    struct Step {
      Ended how;
      DWORD error;
    };
    auto begin_step = [&] {
      std::lock_guard lock(x->mutex);
      x->step_done = false;
      x->error = NO_ERROR;
      x->bytes = 0;
    };
    // The error of starting a step, read before anything else can change it.
    auto started = [](BOOL ok) { return ok ? NO_ERROR : GetLastError(); };
    // Waits for the step started last.
    auto finish_step = [&](DWORD start_error) -> Step {
      std::unique_lock lock(x->mutex);
      if (x->cancelled) return {Ended::cancelled, start_error};
      if (start_error != NO_ERROR) return {Ended::failed, start_error};
      auto over = [&] { return x->step_done || x->cancelled; };
      bool woke = true;
      if (request.timeout) {
        woke = x->cv.wait_until(lock, deadline, over);
      } else {
        x->cv.wait(lock, over);
      }
      if (x->cancelled) return {Ended::cancelled, NO_ERROR};
      if (!woke) return {Ended::expired, NO_ERROR};
      return {x->error == NO_ERROR ? Ended::done : Ended::failed, x->error};
    };
    auto failure = [&](Step step, auto&& text) -> std::unexpected<std::string> {
      if (step.how == Ended::cancelled) return std::unexpected(http_text::cancelled(request.url));
      if (step.how == Ended::expired) return timed_out();
      if (request.timeout && (Clock::now() >= deadline || step.error == ERROR_WINHTTP_TIMEOUT)) {
        return timed_out();
      }
      return std::unexpected(text(win::winhttp_error_text(step.error)));
    };
    auto sending = [&](std::string_view why) { return http_text::send_failed(request.url, why); };
    auto reading = [&](std::string_view why) { return http_text::read_failed(request.url, why); };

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
    begin_step();
    Step step = finish_step(started(WinHttpSendRequest(
        handle, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
        static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, context)));
    if (step.how != Ended::done) return failure(step, sending);
    limit_to_deadline();
    begin_step();
    step = finish_step(started(WinHttpReceiveResponse(handle, nullptr)));
    if (step.how != Ended::done) return failure(step, sending);
    if (url->secure && !roots_.empty()) {
      if (auto trusted = roots_.verify(handle, url->host); !trusted) {
        return send_failed(trusted.error());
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
    for (;;) {
      limit_to_deadline();
      begin_step();
      // Asynchronous reads report their size through the callback only.
      step = finish_step(started(WinHttpReadData(handle, x->buffer.data(),
                                                 static_cast<DWORD>(x->buffer.size()), nullptr)));
      if (step.how != Ended::done) return failure(step, reading);
      DWORD n = 0;
      {
        std::lock_guard lock(x->mutex);
        n = x->bytes;
      }
      if (n == 0) break;
      if (auto ok = on_chunk(std::string_view(x->buffer.data(), n)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    return result;
  }

  void cancel_all() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (Exchange* x : live_) x->cancel();
  }

 private:
  // Registers a request for cancel_all while it runs, and closes its handle
  // at the end, which also stops whatever step WinHTTP still has going.
  class InFlight {
   public:
    InFlight(WinHttpClient& client, HINTERNET handle, const std::shared_ptr<Exchange>& x)
        : client_(client), handle_(handle), x_(x) {
      std::lock_guard lock(client_.mutex_);
      client_.live_.insert(x_.get());
      if (client_.stopped_) x_->cancel();
    }
    ~InFlight() {
      {
        std::lock_guard lock(client_.mutex_);
        client_.live_.erase(x_.get());
      }
      WinHttpCloseHandle(handle_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool cancelled() {
      std::lock_guard lock(x_->mutex);
      return x_->cancelled;
    }

   private:
    WinHttpClient& client_;
    HINTERNET handle_;
    std::shared_ptr<Exchange> x_;
  };

  std::string setup_error_;
  win::ExtraRoots roots_;
  std::mutex mutex_;
  std::set<Exchange*> live_;
  bool stopped_ = false;
};

}  // namespace

std::filesystem::path download_folder(const std::filesystem::path&) {
  // The executable's folder is usually not the user's to write in.
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(".") : dir;
}

std::expected<std::FILE*, std::string> create_private_file(const std::filesystem::path& path) {
  // CREATE_NEW fails when the name exists; the user's temporary folder is
  // closed to other users by its own permissions.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(path.string() + ": " + win::winhttp_error_text(GetLastError()));
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileW(path.c_str());
    return std::unexpected(path.string() + ": " + std::strerror(errno));
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    std::string why = std::strerror(errno);
    _close(fd);
    DeleteFileW(path.c_str());
    return std::unexpected(path.string() + ": " + why);
  }
  return file;
}

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return std::make_shared<WinHttpClient>(options);
}

}  // namespace kinora::platform
