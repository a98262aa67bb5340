// WebSocket connections over WinHTTP in asynchronous mode. The client's
// thread starts every WinHTTP call and runs every callback; WinHTTP reports
// each completion to on_status (on a thread of its own, or inside the call
// that started it), which only queues it for the client's thread. Nothing
// waits on the network, so a client closes in bounded time even when a
// server never answers: under Wine a blocking receive outlives the closing
// of its handle, an asynchronous one is cancelled by it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/websocket_client.h"
#include "platform/windows/win_text.h"
#include "platform/windows/winhttp_common.h"
#include "platform/ws_client_thread.h"

namespace kinora::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClosedText = kWsClosedText;
constexpr const char* kClosedNormally = "Connection closed normally";
constexpr const char* kResetText =
    "WebSocket protocol error: Connection reset without closing handshake";
constexpr USHORT kNoStatus = 1005;
constexpr USHORT kGoingAway = 1001;
// How long a connection that has ended waits for its closing handshake
// before its handle is closed; a closing client waits this long for all of
// its connections together.
constexpr std::chrono::milliseconds kCloseGrace{1000};

constexpr DWORD kNotifications =
    WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
    WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_WRITE_COMPLETE |
    WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_HANDLES |
    WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE | WINHTTP_CALLBACK_STATUS_SHUTDOWN_COMPLETE;

std::atomic<size_t> g_links_alive{0};

// Runs callbacks out of any exception's way: a throwing handler must not end
// the client's thread.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

using Task = std::function<void()>;

// The client's task queue. The API's calls stop at the client's stop;
// WinHTTP's notices are taken until the client's thread has ended, so it
// can still see its connections close.
class Mailbox {
 public:
  bool post(Task task) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
  }
  void notify(Task task) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  void close() {
    std::deque<Task> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // The next task, or none at `until` or (with `wake_on_stop`) once the
  // client stopped and nothing is queued.
  std::optional<Task> take(Clock::time_point until, bool wake_on_stop) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !tasks_.empty() || (wake_on_stop && stopped_); };
    if (until == Clock::time_point::max()) {
      cv_.wait(lock, ready);
    } else {
      cv_.wait_until(lock, until, ready);
    }
    if (tasks_.empty()) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool stopped_ = false;
  bool closed_ = false;
};

// What WinHTTP reported about one connection.
struct Event {
  enum class Kind { request_sent, headers, request_failed, read, written, closed, failed };
  Kind kind = Kind::failed;
  DWORD error = NO_ERROR;
  WINHTTP_WEB_SOCKET_OPERATION operation = WINHTTP_WEB_SOCKET_SEND_OPERATION;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
  std::string data;
};

class Core;

// What one connection shares with WinHTTP's callback: the buffers WinHTTP
// reads into and sends from, which must outlast any operation still going
// when the client lets go. It holds itself until the last of its handles
// (the opening request, then the WebSocket) reports that it is closing.
struct Link {
  Link(std::shared_ptr<Mailbox> box, Core* owner, uint64_t id)
      : mailbox(std::move(box)), core(owner), key(id) {
    ++g_links_alive;
  }
  ~Link() { --g_links_alive; }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Called on the client's thread once `handle` carries this link.
  void adopt(HINTERNET handle, const std::shared_ptr<Link>& me, bool is_request) {
    std::lock_guard lock(mutex);
    ++handles;
    self = me;
    if (is_request) request = handle;
  }
  bool from_request(HINTERNET handle) {
    std::lock_guard lock(mutex);
    return handle == request;
  }
  // The last word about `handle`; may free the link.
  void closing(HINTERNET handle) {
    std::shared_ptr<Link> last;
    std::lock_guard lock(mutex);
    if (handle == request) request = nullptr;
    if (--handles == 0) last = std::move(self);
  }

  const std::shared_ptr<Mailbox> mailbox;
  // Used only by the tasks, which run on the client's thread while it lives.
  Core* const core;
  const uint64_t key;
  std::string receive_buffer = std::string(64 * 1024, '\0');
  std::string send_buffer;
  std::string close_reason;

 private:
  std::mutex mutex;
  HINTERNET request = nullptr;
  int handles = 0;
  std::shared_ptr<Link> self;
};

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD);

struct Outgoing {
  WsMessage message;
  WsSent done;
};

struct Connection {
  enum class State { opening, open, ended };
  uint64_t key = 0;
  State state = State::opening;
  std::shared_ptr<Link> link;
  win::Internet session;
  win::Internet connection;
  HINTERNET request = nullptr;  // while the handshake runs
  HINTERNET ws = nullptr;
  win::UrlParts url;
  WsHandlers handlers;
  WsConnectOptions options;
  WsConnected connected;  // until the handshake has its answer
  std::deque<Outgoing> outgoing;
  bool writing = false;       // the front of `outgoing` is with WinHTTP
  bool close_queued = false;  // our close frame is queued or out: nothing more goes out
  bool closing = false;       // WinHttpWebSocketClose is under way
  std::string message;        // the fragments so far
  // The closing handshake's deadline, once one is awaited.
  std::optional<Clock::time_point> close_by;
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
    while (!stopping_ || !connections_.empty()) {
      std::optional<Task> task = mailbox_->take(next_deadline(), !stopping_);
      if (task) {
        guarded(*task);
      } else if (!stopping_ && mailbox_->stopped()) {
        begin_stop();
      }
      expire(Clock::now());
    }
    mailbox_->close();
  }

  bool post(Task task) { return mailbox_->post(std::move(task)); }
  void stop() { mailbox_->stop(); }

  void connect(std::string url, WsConnectOptions options, WsHandlers handlers, WsConnected done);
  void send(uint64_t key, WsMessage message, WsSent done);
  void on_event(uint64_t key, Event event);

 private:
  Connection* find(uint64_t key) {
    auto it = connections_.find(key);
    return it == connections_.end() ? nullptr : it->second.get();
  }
  std::string connect_error(DWORD err) const;
  void fail_connect(Connection& c, std::string text);
  void finish_handshake(Connection& c);
  void receive(Connection& c);
  void on_read(Connection& c, Event& e);
  void pump(Connection& c);
  void end(Connection& c, std::optional<WsMessage> close, std::string text);
  void settle(Connection& c);
  void close_handle(Connection& c);
  void begin_stop();
  void expire(Clock::time_point now);
  Clock::time_point next_deadline() const;

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t next_key_ = 1;
  bool stopping_ = false;  // no handler runs any more
  win::ExtraRoots roots_;
  std::string ca_error_;
};

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD) {
  // The session and connection handles carry no context.
  auto* link = reinterpret_cast<Link*>(context);
  if (!link) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return link->closing(handle);
  Event e;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      e.kind = Event::Kind::request_sent;
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      e.kind = Event::Kind::headers;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      const auto* s = static_cast<const WINHTTP_WEB_SOCKET_STATUS*>(info);
      e.kind = Event::Kind::read;
      e.type = s->eBufferType;
      // Copied now: the buffer is read into again once the client has this.
      e.data.assign(link->receive_buffer.data(),
                    std::min<size_t>(s->dwBytesTransferred, link->receive_buffer.size()));
      break;
    }
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_SHUTDOWN_COMPLETE:
      e.kind = Event::Kind::written;
      break;
    case WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE:
      e.kind = Event::Kind::closed;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      // A WebSocket handle's error also names the operation that failed.
      if (link->from_request(handle)) {
        e.kind = Event::Kind::request_failed;
        e.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      } else {
        const auto* r = static_cast<const WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
        e.kind = Event::Kind::failed;
        e.error = r->AsyncResult.dwError;
        e.operation = r->Operation;
      }
      break;
    default:
      return;
  }
  link->mailbox->notify([core = link->core, key = link->key, e = std::move(e)]() mutable {
    core->on_event(key, std::move(e));
  });
}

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

std::string io_error(DWORD err) { return "IO error: " + win::winhttp_error_text(err); }

// Whether an asynchronous WebSocket call was taken: its completion follows.
bool started(DWORD err) { return err == NO_ERROR || err == ERROR_IO_PENDING; }

std::string Core::connect_error(DWORD err) const {
  if (err == ERROR_WINHTTP_SECURE_FAILURE) {
    std::string text = "TLS error: " + win::winhttp_error_text(err);
    if (!ca_error_.empty()) text += " (" + ca_error_ + ")";
    return text;
  }
  return io_error(err);
}

void Core::connect(std::string url, WsConnectOptions options, WsHandlers handlers,
                   WsConnected done) {
  auto parts = win::split_url(url, "ws", "wss");
  if (!parts) return done(std::unexpected("URL error: " + parts.error()));
  auto c = std::make_unique<Connection>();
  c->session.reset(WinHttpOpen(L"Kinora", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!c->session) return done(std::unexpected(io_error(GetLastError())));
  if (WinHttpSetStatusCallback(c->session.get(), on_status, kNotifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return done(std::unexpected(io_error(GetLastError())));
  }
  c->connection.reset(WinHttpConnect(c->session.get(), parts->host.c_str(), parts->port, 0));
  if (!c->connection) return done(std::unexpected(io_error(GetLastError())));
  HINTERNET request = WinHttpOpenRequest(c->connection.get(), L"GET", parts->path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         parts->secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request) return done(std::unexpected(io_error(GetLastError())));
  c->key = next_key_++;
  c->link = std::make_shared<Link>(mailbox_, this, c->key);
  auto context = reinterpret_cast<DWORD_PTR>(c->link.get());
  if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    DWORD err = GetLastError();
    WinHttpCloseHandle(request);
    return done(std::unexpected(io_error(err)));
  }
  // From here on the request's closing notice lets the link go.
  c->link->adopt(request, c->link, true);
  c->request = request;
  c->url = std::move(*parts);
  c->options = std::move(options);
  c->handlers = std::move(handlers);
  c->connected = std::move(done);
  Connection& conn = *c;
  connections_[c->key] = std::move(c);

  if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    return fail_connect(conn, io_error(GetLastError()));
  }
  if (conn.url.secure && !roots_.empty()) {
    // Our own check replaces the system's unknown-root verdict once the
    // handshake is in.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  std::wstring header_block;
  for (const auto& [name, value] : conn.options.headers) {
    header_block += win::widen(name) + L": " + win::widen(value) + L"\r\n";
  }
  if (!WinHttpSendRequest(
          request, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
          static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
    fail_connect(conn, connect_error(GetLastError()));
  }
}

void Core::fail_connect(Connection& c, std::string text) {
  // WinHTTP under Wine goes on with a handshake step after its handle is
  // closed; the link outlives it.
  WinHttpCloseHandle(c.request);
  WsConnected done = std::move(c.connected);
  connections_.erase(c.key);
  guarded([&] { done(std::unexpected(std::move(text))); });
}

void Core::finish_handshake(Connection& c) {
  HINTERNET request = c.request;
  if (c.url.secure && !roots_.empty()) {
    if (auto trusted = roots_.verify(request, c.url.host); !trusted) {
      return fail_connect(c, "TLS error: " + trusted.error());
    }
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
    wchar_t phrase[256] = {};
    size = sizeof phrase;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, phrase,
                        &size, WINHTTP_NO_HEADER_INDEX);
    return fail_connect(c, "HTTP error: " + std::to_string(status) + " " + win::narrow(phrase));
  }
  HINTERNET ws =
      WinHttpWebSocketCompleteUpgrade(request, reinterpret_cast<DWORD_PTR>(c.link.get()));
  if (!ws) {
    return fail_connect(c, "WebSocket protocol error: " + win::winhttp_error_text(GetLastError()));
  }
  c.link->adopt(ws, c.link, false);
  c.ws = ws;
  c.request = nullptr;
  WinHttpCloseHandle(request);
  c.state = Connection::State::open;
  const uint64_t key = c.key;
  WsConnected done = std::move(c.connected);
  guarded([&] { done(std::make_shared<WinConnection>(weak_from_this(), key)); });
  // Only now: no message reaches the handlers before `done` returned.
  receive(c);
}

void Core::receive(Connection& c) {
  Link& link = *c.link;
  DWORD err =
      WinHttpWebSocketReceive(c.ws, link.receive_buffer.data(),
                              static_cast<DWORD>(link.receive_buffer.size()), nullptr, nullptr);
  if (!started(err)) end(c, std::nullopt, io_error(err));
}

void Core::on_event(uint64_t key, Event e) {
  Connection* found = find(key);
  if (!found) return;
  Connection& c = *found;
  using Kind = Event::Kind;
  if (c.state == Connection::State::opening) {
    switch (e.kind) {
      case Kind::request_sent:
        if (!WinHttpReceiveResponse(c.request, nullptr)) {
          fail_connect(c, connect_error(GetLastError()));
        }
        return;
      case Kind::headers:
        return finish_handshake(c);
      case Kind::request_failed:
        return fail_connect(c, connect_error(e.error));
      default:
        return;
    }
  }
  switch (e.kind) {
    case Kind::read:
      return on_read(c, e);
    case Kind::written:
      if (c.writing && !c.outgoing.empty()) {
        WsSent done = std::move(c.outgoing.front().done);
        c.outgoing.pop_front();
        c.writing = false;
        if (done) guarded([&] { done({}); });
      }
      if (c.state == Connection::State::ended) return settle(c);
      return pump(c);
    case Kind::closed:
      c.closing = false;
      return settle(c);
    case Kind::failed:
      switch (e.operation) {
        case WINHTTP_WEB_SOCKET_RECEIVE_OPERATION:
          if (c.state == Connection::State::ended) return settle(c);
          return end(c, std::nullopt,
                     e.error == ERROR_WINHTTP_OPERATION_CANCELLED || e.error == ERROR_INVALID_HANDLE
                         ? std::string(kResetText)
                         : io_error(e.error));
        case WINHTTP_WEB_SOCKET_CLOSE_OPERATION:
          c.closing = false;
          return settle(c);
        default:
          if (c.writing && !c.outgoing.empty()) {
            WsSent done = std::move(c.outgoing.front().done);
            c.outgoing.pop_front();
            c.writing = false;
            if (done) guarded([&] { done(std::unexpected(io_error(e.error))); });
          }
          if (c.state == Connection::State::ended) return settle(c);
          return pump(c);
      }
    default:
      return;
  }
}

void Core::on_read(Connection& c, Event& e) {
  if (c.state == Connection::State::ended) return settle(c);
  if (e.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
    USHORT code = 0;
    char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
    DWORD reason_size = 0;
    WsMessage m;
    m.kind = WsKind::close;
    if (WinHttpWebSocketQueryCloseStatus(c.ws, &code, reason, sizeof reason, &reason_size) ==
            NO_ERROR &&
        code != kNoStatus) {
      m.close_code = code;
      m.close_reason.assign(reason, reason_size);
    }
    if (c.writing && !c.outgoing.empty() && c.outgoing.front().message.kind == WsKind::close) {
      // The server answered our close frame: it went out.
      WsSent done = std::move(c.outgoing.front().done);
      c.outgoing.pop_front();
      c.writing = false;
      if (done) guarded([&] { done({}); });
    }
    if (!c.close_queued && !c.writing) {
      // Answers the server's close frame.
      if (started(
              WinHttpWebSocketClose(c.ws, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0))) {
        c.closing = true;
      }
      c.close_queued = true;
    }
    return end(c, std::move(m), kClosedNormally);
  }
  if (stopping_) {
    // Only the server's close frame counts now.
    return receive(c);
  }
  c.message += e.data;
  const uint64_t max_message = c.options.max_message_size;
  const uint64_t max_frame = c.options.max_frame_size;
  const size_t n = e.data.size();
  bool too_big = (max_message && c.message.size() > max_message) ||
                 (max_frame && n > max_frame && c.message.size() > max_frame);
  if (too_big) {
    if (!c.close_queued && !c.writing) {
      const char* reason = "Message too big";
      c.link->close_reason = reason;
      if (started(WinHttpWebSocketClose(c.ws, 1009, c.link->close_reason.data(),
                                        static_cast<DWORD>(c.link->close_reason.size())))) {
        c.closing = true;
      }
      c.close_queued = true;
    }
    return end(c, std::nullopt, "Space limit exceeded: Message too long");
  }
  if (e.type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE ||
      e.type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
    return receive(c);
  }
  WsMessage m;
  m.kind = e.type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ? WsKind::text : WsKind::binary;
  m.data = std::move(c.message);
  c.message.clear();
  guarded([&] { c.handlers.on_message(std::move(m)); });
  receive(c);
}

void Core::send(uint64_t key, WsMessage m, WsSent done) {
  Connection* c = find(key);
  if (!c || c->state != Connection::State::open || c->close_queued) {
    return done(std::unexpected(std::string(kClosedText)));
  }
  if (m.kind == WsKind::ping || m.kind == WsKind::pong) {
    // WinHTTP answers the server's pings itself and offers no call that
    // sends a control frame.
    return done(std::unexpected(std::string("ping and pong frames cannot be sent on Windows")));
  }
  // Our close frame goes out; the server's answer ends the connection.
  if (m.kind == WsKind::close) c->close_queued = true;
  c->outgoing.push_back({std::move(m), std::move(done)});
  pump(*c);
}

// Hands WinHTTP the next message: one at a time, from a buffer of the link.
void Core::pump(Connection& c) {
  while (!c.writing && !c.outgoing.empty() && c.ws) {
    WsMessage& m = c.outgoing.front().message;
    Link& link = *c.link;
    DWORD err = NO_ERROR;
    if (m.kind == WsKind::close) {
      USHORT code = m.close_code ? *m.close_code : kNoStatus;
      const bool with_reason = m.close_code && !m.close_reason.empty();
      if (code == kNoStatus) code = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
      link.close_reason = with_reason ? m.close_reason : std::string();
      err = WinHttpWebSocketShutdown(c.ws, code, with_reason ? link.close_reason.data() : nullptr,
                                     static_cast<DWORD>(link.close_reason.size()));
    } else {
      link.send_buffer = std::move(m.data);
      err = WinHttpWebSocketSend(
          c.ws,
          m.kind == WsKind::text ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE
                                 : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
          link.send_buffer.data(), static_cast<DWORD>(link.send_buffer.size()));
    }
    if (started(err)) {
      c.writing = true;
      return;
    }
    WsSent done = std::move(c.outgoing.front().done);
    c.outgoing.pop_front();
    if (done) guarded([&] { done(std::unexpected(io_error(err))); });
  }
}

// The connection is over for the page; its handle stays until the closing
// handshake and the message in flight are done, or the grace is over.
void Core::end(Connection& c, std::optional<WsMessage> close, std::string text) {
  c.state = Connection::State::ended;
  WsHandlers handlers = std::move(c.handlers);
  std::deque<Outgoing> unsent;
  while (c.outgoing.size() > (c.writing ? 1u : 0u)) {
    unsent.push_back(std::move(c.outgoing.back()));
    c.outgoing.pop_back();
  }
  const auto deadline = Clock::now() + kCloseGrace;
  if (!c.close_by || *c.close_by > deadline) c.close_by = deadline;
  settle(c);
  for (auto it = unsent.rbegin(); it != unsent.rend(); ++it) {
    if (it->done) guarded([&] { it->done(std::unexpected(std::string(kClosedText))); });
  }
  if (stopping_) return;
  if (close) guarded([&] { handlers.on_message(std::move(*close)); });
  guarded([&] { handlers.on_end(std::move(text)); });
}

void Core::settle(Connection& c) {
  if (c.state == Connection::State::ended && !c.writing && !c.closing) close_handle(c);
}

// Lets the connection go. Closing the handle ends WinHTTP's operations on it;
// their notices find no connection any more.
void Core::close_handle(Connection& c) {
  if (c.ws) WinHttpCloseHandle(c.ws);
  c.ws = nullptr;
  std::deque<Outgoing> unsent = std::move(c.outgoing);
  connections_.erase(c.key);
  for (Outgoing& o : unsent) {
    if (o.done) guarded([&] { o.done(std::unexpected(std::string(kClosedText))); });
  }
}

void Core::begin_stop() {
  stopping_ = true;
  const auto deadline = Clock::now() + kCloseGrace;
  std::vector<uint64_t> keys;
  for (const auto& [key, c] : connections_) keys.push_back(key);
  for (uint64_t key : keys) {
    Connection* c = find(key);
    if (!c) continue;
    if (c->state == Connection::State::opening) {
      fail_connect(*c, kClosedText);
      continue;
    }
    c->close_by = c->close_by ? std::min(*c->close_by, deadline) : deadline;
    if (c->state != Connection::State::open) continue;
    // Unsent messages go unsent; the server is told the client is going
    // away, and its answer ends the connection.
    while (c->outgoing.size() > (c->writing ? 1u : 0u)) {
      Outgoing o = std::move(c->outgoing.back());
      c->outgoing.pop_back();
      if (o.done) guarded([&] { o.done(std::unexpected(std::string(kClosedText))); });
    }
    if (!c->close_queued) {
      WsMessage going;
      going.kind = WsKind::close;
      going.close_code = kGoingAway;
      c->close_queued = true;
      c->outgoing.push_back({std::move(going), nullptr});
      pump(*c);
    }
  }
}

void Core::expire(Clock::time_point now) {
  std::vector<uint64_t> due;
  for (const auto& [key, c] : connections_) {
    if (c->close_by && *c->close_by <= now) due.push_back(key);
  }
  for (uint64_t key : due) {
    Connection* c = find(key);
    if (c && c->state != Connection::State::ended) end(*c, std::nullopt, kResetText);
    if ((c = find(key))) close_handle(*c);
  }
}

Clock::time_point Core::next_deadline() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [key, c] : connections_) {
    if (c->close_by && *c->close_by < next) next = *c->close_by;
  }
  return next;
}

}  // namespace

namespace win {
size_t websocket_contexts_alive() { return g_links_alive.load(); }
}  // namespace win

std::unique_ptr<WsClient> make_ws_client(const std::string& ca_file) {
  return std::make_unique<ThreadedWsClient<Core>>(ca_file);
}

}  // namespace kinora::platform
