// WebSocket connections over WinHTTP's WebSocket calls. The client's thread
// opens connections, sends, and runs every callback; each connection has a
// reader thread blocked in WinHttpWebSocketReceive that hands what arrives
// to the client's thread.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/websocket_client.h"
#include "platform/windows/win_text.h"
#include "platform/windows/winhttp_common.h"
#include "platform/ws_client_thread.h"

namespace kinora::platform {

namespace {

constexpr const char* kClosedText = kWsClosedText;
constexpr const char* kClosedNormally = "Connection closed normally";
constexpr const char* kResetText =
    "WebSocket protocol error: Connection reset without closing handshake";
constexpr USHORT kNoStatus = 1005;

// Runs callbacks from any exception's way: a throwing handler must not end
// the client's thread.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

class Core;

// Set by a reader thread as its last act, so the client can wait for it a
// bounded time.
struct ReaderExit {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void mark() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [this] { return done; });
  }
};

// How long a closing client waits for each reader.
constexpr std::chrono::seconds kReaderGrace{2};

struct Connection {
  uint64_t key = 0;
  win::Internet session;
  win::Internet connection;
  HINTERNET ws = nullptr;  // closed by the core
  WsHandlers handlers;
  WsConnectOptions options;
  bool open = true;  // until a close frame was sent or received, or it broke
  std::thread reader;
  std::shared_ptr<ReaderExit> reader_exit = std::make_shared<ReaderExit>();
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(std::string ca_file) {
    if (auto loaded = roots_.load(ca_file); !loaded) {
      ca_error_ =
          "the extra trusted CA file " + ca_file + " could not be loaded: " + loaded.error();
    }
  }

  void run() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      guarded(task);
    }
    // The client is going away: a close frame tells the server so, and its
    // answer ends the reader's receive. Closing the handle ends a receive on
    // Windows by itself, but not under Wine, where a blocking receive only
    // sends a pong at each receive timeout and goes on waiting.
    for (auto& [key, c] : connections_) {
      if (!c->ws) continue;
      if (c->open) WinHttpWebSocketShutdown(c->ws, 1001, nullptr, 0);
      WinHttpCloseHandle(c->ws);
      c->ws = nullptr;
    }
    // A reader whose server never answers is left behind rather than
    // blocking the close; it holds the core and touches nothing else.
    for (auto& [key, c] : connections_) {
      if (!c->reader.joinable()) continue;
      if (c->reader_exit->wait(kReaderGrace)) {
        c->reader.join();
      } else {
        c->reader.detach();
      }
    }
    connections_.clear();
  }

  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

  void connect(std::string url, WsConnectOptions options, WsHandlers handlers, WsConnected done);
  void send(uint64_t key, WsMessage message, WsSent done);

 private:
  std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& url,
                                                               const WsConnectOptions& options);
  void read_loop(uint64_t key, HINTERNET ws, uint64_t max_frame, uint64_t max_message);
  // On the client's thread: the reader is done with `key`.
  void finish(uint64_t key, std::optional<WsMessage> close, std::string end);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t next_key_ = 1;
  win::ExtraRoots roots_;
  std::string ca_error_;
};

class WinConnection final : public WsConnection {
 public:
  WinConnection(std::weak_ptr<Core> core, uint64_t key) : core_(std::move(core)), key_(key) {}
  void send(WsMessage message, WsSent done) override {
    auto core = core_.lock();
    auto shared = std::make_shared<WsSent>(std::move(done));
    bool queued =
        core && core->post([core = core.get(), key = key_, m = std::move(message),
                            shared]() mutable { core->send(key, std::move(m), *shared); });
    if (!queued) (*shared)(std::unexpected(std::string(kClosedText)));
  }

 private:
  std::weak_ptr<Core> core_;
  uint64_t key_;
};

std::expected<std::unique_ptr<Connection>, std::string> Core::open(
    const std::string& url, const WsConnectOptions& options) {
  auto parts = win::split_url(url, "ws", "wss");
  if (!parts) return std::unexpected("URL error: " + parts.error());
  auto c = std::make_unique<Connection>();
  auto io_error = [](DWORD err) { return "IO error: " + win::winhttp_error_text(err); };
  c->session.reset(WinHttpOpen(L"Kinora", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!c->session) return std::unexpected(io_error(GetLastError()));
  c->connection.reset(WinHttpConnect(c->session.get(), parts->host.c_str(), parts->port, 0));
  if (!c->connection) return std::unexpected(io_error(GetLastError()));
  win::Internet request(WinHttpOpenRequest(
      c->connection.get(), L"GET", parts->path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, parts->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return std::unexpected(io_error(GetLastError()));
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    return std::unexpected(io_error(GetLastError()));
  }
  if (parts->secure && !roots_.empty()) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  std::wstring header_block;
  for (const auto& [name, value] : options.headers) {
    header_block += win::widen(name) + L": " + win::widen(value) + L"\r\n";
  }
  if (!WinHttpSendRequest(
          request.get(),
          header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
          static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_WINHTTP_SECURE_FAILURE) {
      std::string text = "TLS error: " + win::winhttp_error_text(err);
      if (!ca_error_.empty()) text += " (" + ca_error_ + ")";
      return std::unexpected(text);
    }
    return std::unexpected(io_error(err));
  }
  if (parts->secure && !roots_.empty()) {
    if (auto trusted = roots_.verify(request.get(), parts->host); !trusted) {
      return std::unexpected("TLS error: " + trusted.error());
    }
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
    wchar_t phrase[256] = {};
    size = sizeof phrase;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                        phrase, &size, WINHTTP_NO_HEADER_INDEX);
    return std::unexpected("HTTP error: " + std::to_string(status) + " " + win::narrow(phrase));
  }
  c->ws = WinHttpWebSocketCompleteUpgrade(request.get(), 0);
  if (!c->ws)
    return std::unexpected("WebSocket protocol error: " + win::winhttp_error_text(GetLastError()));
  c->options = options;
  return c;
}

void Core::connect(std::string url, WsConnectOptions options, WsHandlers handlers,
                   WsConnected done) {
  auto opened = open(url, options);
  if (!opened) return done(std::unexpected(opened.error()));
  std::unique_ptr<Connection> c = std::move(*opened);
  c->key = next_key_++;
  c->handlers = std::move(handlers);
  Connection* raw = c.get();
  connections_[raw->key] = std::move(c);
  done(std::make_shared<WinConnection>(weak_from_this(), raw->key));
  // Started only now: no message reaches the handlers before `done` returned.
  raw->reader = std::thread([core = shared_from_this(), exit = raw->reader_exit, key = raw->key,
                             ws = raw->ws, max_frame = raw->options.max_frame_size,
                             max_message = raw->options.max_message_size] {
    core->read_loop(key, ws, max_frame, max_message);
    exit->mark();
  });
}

void Core::read_loop(uint64_t key, HINTERNET ws, uint64_t max_frame, uint64_t max_message) {
  std::string message;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    DWORD n = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    DWORD err =
        WinHttpWebSocketReceive(ws, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &type);
    if (err != NO_ERROR) {
      std::string end = err == ERROR_WINHTTP_OPERATION_CANCELLED || err == ERROR_INVALID_HANDLE
                            ? std::string(kResetText)
                            : "IO error: " + win::winhttp_error_text(err);
      post([this, key, end] { finish(key, std::nullopt, end); });
      return;
    }
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT code = 0;
      char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
      DWORD reason_size = 0;
      WsMessage m;
      m.kind = WsKind::close;
      if (WinHttpWebSocketQueryCloseStatus(ws, &code, reason, sizeof reason, &reason_size) ==
              NO_ERROR &&
          code != kNoStatus) {
        m.close_code = code;
        m.close_reason.assign(reason, reason_size);
      }
      // Answers the server's close frame (a no-op once ours went first).
      WinHttpWebSocketClose(ws, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
      post([this, key, m = std::move(m)]() mutable { finish(key, std::move(m), kClosedNormally); });
      return;
    }
    message.append(buffer.data(), n);
    bool too_big = (max_message && message.size() > max_message) ||
                   (max_frame && n > max_frame && message.size() > max_frame);
    if (too_big) {
      const char* reason = "Message too big";
      WinHttpWebSocketClose(ws, 1009, const_cast<char*>(reason),
                            static_cast<DWORD>(strlen(reason)));
      post([this, key] { finish(key, std::nullopt, "Space limit exceeded: Message too long"); });
      return;
    }
    if (type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE ||
        type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
      continue;
    }
    WsMessage m;
    m.kind = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ? WsKind::text : WsKind::binary;
    m.data = std::move(message);
    message.clear();
    post([this, key, m = std::move(m)]() mutable {
      auto it = connections_.find(key);
      if (it != connections_.end()) guarded([&] { it->second->handlers.on_message(std::move(m)); });
    });
  }
}

void Core::finish(uint64_t key, std::optional<WsMessage> close, std::string end) {
  auto it = connections_.find(key);
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  c->open = false;
  if (c->reader.joinable()) c->reader.join();
  if (c->ws) WinHttpCloseHandle(c->ws);
  c->ws = nullptr;
  if (close) guarded([&] { c->handlers.on_message(std::move(*close)); });
  guarded([&] { c->handlers.on_end(std::move(end)); });
}

void Core::send(uint64_t key, WsMessage m, WsSent done) {
  auto it = connections_.find(key);
  if (it == connections_.end() || !it->second->open || !it->second->ws) {
    return done(std::unexpected(std::string(kClosedText)));
  }
  Connection& c = *it->second;
  DWORD err = NO_ERROR;
  switch (m.kind) {
    case WsKind::text:
      err = WinHttpWebSocketSend(c.ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, m.data.data(),
                                 static_cast<DWORD>(m.data.size()));
      break;
    case WsKind::binary:
      err = WinHttpWebSocketSend(c.ws, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, m.data.data(),
                                 static_cast<DWORD>(m.data.size()));
      break;
    case WsKind::ping:
    case WsKind::pong:
      // WinHTTP answers the server's pings itself and offers no call that
      // sends a control frame.
      return done(std::unexpected(std::string("ping and pong frames cannot be sent on Windows")));
    case WsKind::close: {
      // Our close frame goes out; the server's answer ends the connection
      // through the reader.
      USHORT code = m.close_code ? *m.close_code : kNoStatus;
      const bool with_reason = m.close_code && !m.close_reason.empty();
      if (code == kNoStatus) code = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
      err = WinHttpWebSocketShutdown(c.ws, code, with_reason ? m.close_reason.data() : nullptr,
                                     with_reason ? static_cast<DWORD>(m.close_reason.size()) : 0);
      c.open = false;
      break;
    }
  }
  if (err != NO_ERROR) return done(std::unexpected("IO error: " + win::winhttp_error_text(err)));
  done({});
}

}  // namespace

std::unique_ptr<WsClient> make_ws_client(const std::string& ca_file) {
  return std::make_unique<ThreadedWsClient<Core>>(ca_file);
}

}  // namespace kinora::platform
