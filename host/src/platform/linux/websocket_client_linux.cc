// WebSocket client on libsoup 3. libsoup objects are not thread-safe, so
// every soup call happens on one network thread that runs its own
// GMainContext; other threads only queue tasks onto that context.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/linux/glib_handles.h"
#include "platform/linux/system_trust.h"
#include "platform/system.h"
#include "platform/websocket_client.h"
#include "platform/ws_client_thread.h"

namespace kinora::platform {
namespace {

// Turns queued connect and send requests into libsoup calls and libsoup signals into callbacks. A
// task passed to Core::post runs inside Core::run; connect starts a handshake, and on_connected
// either reports why it failed or lets start_connection store a Connection and give the caller a
// Handle. The Handle knows its connection only by a numeric key, so a send after the connection
// has gone finds no map entry and gets the closed text. Incoming frames go straight to the
// handlers, while errors are stored until on_closed removes the entry and reports the end once.
// Core::stop refuses further tasks, cancels handshakes and ends the loop, after which run answers
// what is left.
constexpr const char* kClosedText = kWsClosedText;
constexpr const char* kClosedNormally = "Connection closed normally";
constexpr const char* kResetText =
    "WebSocket protocol error: Connection reset without closing handshake";

// "<strerror> (os error N)" when the GIO error came from a known errno (GIO
// keeps only its own code, but its message ends with the system's text).
std::string io_error_text(const GError* error) {
  // Several errno values share one GIO code: ECONNRESET and EPIPE both map to the broken pipe
  // code. The code test alone can't separate them, so the ending of the message decides.
  static const int kCandidates[] = {ECONNRESET, EPIPE,        ECONNREFUSED, ECONNABORTED,
                                    ETIMEDOUT,  EHOSTUNREACH, ENETUNREACH,  ENETDOWN,
                                    EHOSTDOWN,  ENOTCONN,     EADDRNOTAVAIL};
  std::string_view message = error->message;
  for (int code : kCandidates) {
    if (g_io_error_from_errno(code) != error->code) continue;
    // GIO builds its messages from the same localised g_strerror text, so the comparison holds in
    // any locale. With no match, the whole GIO message is used.
    if (message.ends_with(g_strerror(code))) return "IO error: " + system_error_text(code);
  }
  return "IO error: " + std::string(message);
}

// Error codes are unique only within a domain, so the domain picks the wording. An unfamiliar
// domain is reported as an IO error.
std::string failure_text(const GError* error) {
  if (error->domain == G_IO_ERROR) return io_error_text(error);
  if (error->domain == G_TLS_ERROR) return std::string("TLS error: ") + error->message;
  if (error->domain == SOUP_WEBSOCKET_ERROR) {
    return std::string("WebSocket protocol error: ") + error->message;
  }
  return std::string("IO error: ") + error->message;
}

class Core;

// Its address is the user data of four libsoup signals, so it must not move. The map therefore
// holds it through a unique_ptr.
struct Connection {
  Core* core = nullptr;
  uint64_t key = 0;
  GObjectPtr<SoupWebsocketConnection> ws;
  WsHandlers handlers;
  // The first failure seen before the server's close frame.
  std::optional<std::string> failure;

  ~Connection() {
    // libsoup may keep the socket object alive after this reference goes. Without the disconnect,
    // a later signal would reach a freed Connection.
    if (ws) g_signal_handlers_disconnect_by_data(ws.get(), this);
  }
};

// Carries one request across the asynchronous handshake. libsoup holds it as a bare pointer until
// on_connected takes ownership; the message stays in it so that a failure can be explained from
// the HTTP status.
struct PendingConnect {
  Core* core;
  GObjectPtr<SoupMessage> msg;
  WsConnectOptions options;
  WsHandlers handlers;
  WsConnected done;
};

// No exception may unwind through libsoup.
template <class F>
void guarded(F&& f) {
  // A std::exception thrown by a task or handler is dropped here, and the network loop carries on.
  try {
    f();
  } catch (const std::exception&) {
  }
}

class Handle;

// State shared by the client, its thread and the connection handles.
class Core : public std::enable_shared_from_this<Core> {
 public:
  // The loop is built from the context, so context_ must stay declared before loop_. The session
  // is not made here because it belongs to the network thread.
  explicit Core(std::string ca_file)
      : ca_file_(std::move(ca_file)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)),
        cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

  // Queues a task for the network thread; false once the client has stopped.
  bool post(std::function<void()> task) {
    // The lock covers both the test and the attach, so an accepted task is always queued ahead of
    // the quit source that stop() adds.
    std::lock_guard lock(post_mutex_);
    if (stopped_) return false;
    GSourcePtr source(g_idle_source_new());
    // The closure lives on the heap and is freed by the destroy callback, which also runs if the
    // source is destroyed without being dispatched.
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaching gives the context its own reference and wakes the network thread if it is waiting.
    g_source_attach(source.get(), context_.get());
    return true;
  }

  void stop() {
    std::lock_guard lock(post_mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Fails handshakes in progress, so their callbacks arrive while run() drains the context. A
    // cancellable stays cancelled, which suits a core that can't restart.
    g_cancellable_cancel(cancellable_.get());
    // Quitting through a queued source also works if stop() comes before the loop starts. A direct
    // g_main_loop_quit would then be lost, because g_main_loop_run marks the loop as running
    // again.
    GSourcePtr source(g_idle_source_new());
    g_source_set_callback(
        source.get(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get(), nullptr);
    g_source_attach(source.get(), context_.get());
  }

  // The network thread's body.
  void run() {
    // libsoup delivers asynchronous results to the thread's default context, so this must come
    // before the session is created.
    g_main_context_push_thread_default(context_.get());
    // libsoup's I/O timeout bounds a stalled handshake; it does not apply to
    // the connection once it is a WebSocket, which may stay silent for long.
    use_transient_system_trust();
    session_ = GObjectPtr<SoupSession>::adopt(soup_session_new());
    if (!ca_file_.empty()) {
      GErrorPtr error;
      ca_database_ =
          GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(ca_file_.c_str(), out(error)));
      // A CA file that fails to load does not stop the client: servers accepted by the system
      // store still connect. The text is kept and added to later TLS errors.
      if (!ca_database_) {
        ca_error_ = "the extra trusted CA file " + ca_file_ +
                    " could not be loaded: " + (error ? error->message : "unknown error");
      }
    }

    g_main_loop_run(loop_.get());

    // Give every call still queued its answer, then let go of libsoup.
    connections_.clear();
    // From here connect() and on_connected() answer with the closed text. Queued sends get the
    // same answer because the map has been cleared. Connections dropped by that clearing get no
    // on_end from here, as their signals are disconnected.
    stopping_ = true;
    // FALSE means an iteration never waits, so the loop ends when nothing is ready. The cap of
    // 1000 keeps a constantly ready source from blocking shutdown.
    for (int i = 0; i < 1000 && g_main_context_iteration(context_.get(), FALSE); ++i) {
    }
    connections_.clear();
    // The libsoup and TLS objects are released on the thread that made them, while its context is
    // still the default.
    ca_database_.reset();
    session_.reset();
    g_main_context_pop_thread_default(context_.get());
  }

  // --- everything below runs on the network thread ---

  void connect(std::string url, WsConnectOptions options, WsHandlers handlers, WsConnected done);
  void send(uint64_t key, const WsMessage& message, const WsSent& done);

 private:
  static void on_connected(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_accept_certificate(SoupMessage* msg, GTlsCertificate* certificate,
                                        GTlsCertificateFlags errors, gpointer data);
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data);
  static void on_pong(SoupWebsocketConnection*, gpointer payload, gpointer data);
  static void on_error(SoupWebsocketConnection* ws, GError* error, gpointer data);
  static void on_closed(SoupWebsocketConnection* ws, gpointer data);

  std::string connect_error_text(const GError* error, SoupMessage* msg) const;
  void start_connection(PendingConnect& pending, GObjectPtr<SoupWebsocketConnection> ws);

  std::string ca_file_;
  GMainContextPtr context_;
  GMainLoopPtr loop_;
  GObjectPtr<GCancellable> cancellable_;
  std::mutex post_mutex_;
  // Guarded by post_mutex_, since other threads read and set it.
  bool stopped_ = false;

  GObjectPtr<SoupSession> session_;
  GObjectPtr<GTlsDatabase> ca_database_;
  // Empty unless a CA file was given and failed to load.
  std::string ca_error_;
  // Needs no lock: only the network thread touches it, and it is set after the main loop has
  // ended.
  bool stopping_ = false;
  // Keys are not reused, so an old handle can't reach a newer connection.
  uint64_t next_key_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
};

// Keeps the core alive but not the connection. Dropping the handle does not close the socket; the
// map entry lasts until on_closed or shutdown.
class Handle : public WsConnection {
 public:
  Handle(std::shared_ptr<Core> core, uint64_t key) : core_(std::move(core)), key_(key) {}

  void send(WsMessage message, WsSent done) override {
    // The task captures a plain pointer because a shared_ptr held by a task in the core's own
    // context would make a reference cycle.
    Core* core = core_.get();
    // Both the task and the refusal below need the callback, and std::function needs copyable
    // captures, hence the shared pointer. At most one of the two calls it.
    auto shared = std::make_shared<WsSent>(std::move(done));
    bool queued = core_->post([core, key = key_, message = std::move(message), shared] {
      core->send(key, message, *shared);
    });
    // Here the callback runs at once on the caller's thread, not on the network thread.
    if (!queued) (*shared)(std::unexpected(std::string(kClosedText)));
  }

 private:
  std::shared_ptr<Core> core_;
  uint64_t key_;
};

// Each early failure calls done directly, before any handshake starts. Otherwise on_connected
// takes over the duty to call it.
void Core::connect(std::string url, WsConnectOptions options, WsHandlers handlers,
                   WsConnected done) {
  if (stopping_) return done(std::unexpected(std::string(kClosedText)));
  GErrorPtr error;
  GUriPtr uri(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), out(error)));
  if (!uri) return done(std::unexpected(std::string("URL error: ") + error->message));
  std::string scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme != "ws" && scheme != "wss") {
    return done(std::unexpected(std::string("URL error: URL scheme not supported")));
  }
  if (!host || !*host) {
    return done(std::unexpected(std::string("URL error: No host name in the URL")));
  }
  auto msg = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
  // host points into uri, so it must not be used after this reset.
  uri.reset();
  if (!msg) return done(std::unexpected(std::string("URL error: URL scheme not supported")));

  SoupMessageHeaders* request_headers = soup_message_get_request_headers(msg.get());
  for (const auto& [name, value] : options.headers) {
    soup_message_headers_append(request_headers, name.c_str(), value.c_str());
  }
  g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), this);

  // Taken before msg is moved into the pending request, which leaves msg empty.
  SoupMessage* message = msg.get();
  auto* pending = new PendingConnect{this, std::move(msg), std::move(options), std::move(handlers),
                                     std::move(done)};
  // The completion callback also runs on failure and cancellation, so the pending request is freed
  // in those cases too.
  soup_session_websocket_connect_async(session_.get(), message, nullptr, nullptr,
                                       G_PRIORITY_DEFAULT, cancellable_.get(), on_connected,
                                       pending);
}

// Called only when the system's trust store refused the certificate: accept
// it when the extra CA vouches for it and nothing but the issuer was wrong.
gboolean Core::on_accept_certificate(SoupMessage* msg, GTlsCertificate* certificate,
                                     GTlsCertificateFlags errors, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (!core->ca_database_) return FALSE;
  // Any flag besides the unknown issuer refuses the certificate. For example, unknown issuer plus
  // expired leaves expired after the mask, so the extra CA is not consulted.
  if (errors & ~G_TLS_CERTIFICATE_UNKNOWN_CA) return FALSE;
  GUri* uri = soup_message_get_uri(msg);
  int port = g_uri_get_port(uri);
  auto identity = GObjectPtr<GSocketConnectable>::adopt(
      g_network_address_new(g_uri_get_host(uri), port > 0 ? port : 443));
  // Passing the identity makes GIO check the host name as well as the chain. Only a result with no
  // flags overrides the system's refusal.
  GTlsCertificateFlags result = g_tls_database_verify_chain(
      core->ca_database_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
      identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  return result == 0;
}

std::string Core::connect_error_text(const GError* error, SoupMessage* msg) const {
  if (error->domain == SOUP_WEBSOCKET_ERROR) {
    guint status = soup_message_get_status(msg);
    // A server that answers with an ordinary status gives, for example, "HTTP error: 403
    // Forbidden". Status 101 with a bad handshake, or 0 with no response, falls through to the
    // protocol error.
    if (status >= 100 && status != SOUP_STATUS_SWITCHING_PROTOCOLS) {
      const char* phrase = soup_message_get_reason_phrase(msg);
      if (!phrase || !*phrase) phrase = soup_status_get_phrase(status);
      return "HTTP error: " + std::to_string(status) + " " + (phrase ? phrase : "");
    }
    return std::string("WebSocket protocol error: ") + error->message;
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return std::string("IO error: failed to lookup address information: ") + error->message;
  }
  if (error->domain == G_TLS_ERROR && !ca_error_.empty()) {
    return "TLS error: " + std::string(error->message) + " (" + ca_error_ + ")";
  }
  // Only stop() cancels this cancellable, so cancellation means that the client was closed.
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return kClosedText;
  if (error->domain == SOUP_SESSION_ERROR) return std::string("HTTP error: ") + error->message;
  return failure_text(error);
}

void Core::on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back from libsoup, so every return below frees the request.
  std::unique_ptr<PendingConnect> pending(static_cast<PendingConnect*>(data));
  Core* core = pending->core;
  GErrorPtr error;
  auto ws = GObjectPtr<SoupWebsocketConnection>::adopt(
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, out(error)));
  if (!ws) {
    // Built before the message is released, because the status and reason phrase are read from it.
    std::string text = core->connect_error_text(error.get(), pending->msg.get());
    pending->msg.reset();
    guarded([&] { pending->done(std::unexpected(text)); });
    return;
  }
  pending->msg.reset();
  // The handshake can succeed while run() is draining; the new socket is then dropped, not
  // registered.
  if (core->stopping_) {
    ws.reset();
    guarded([&] { pending->done(std::unexpected(std::string(kClosedText))); });
    return;
  }
  core->start_connection(*pending, std::move(ws));
}

void Core::start_connection(PendingConnect& pending, GObjectPtr<SoupWebsocketConnection> owned) {
  SoupWebsocketConnection* ws = owned.get();
  const WsConnectOptions& o = pending.options;
  // libsoup checks each frame against one limit; a frame can be no larger
  // than the whole message either.
  uint64_t frame_limit = o.max_frame_size;
  // Zero means no limit, so the smaller nonzero value wins. Frame 0 with message 1000 gives 1000,
  // frame 500 with message 1000 gives 500, and message 0 leaves the frame limit as it is.
  if (o.max_message_size && (!frame_limit || o.max_message_size < frame_limit)) {
    frame_limit = o.max_message_size;
  }
  soup_websocket_connection_set_max_incoming_payload_size(ws, frame_limit);
  // Newer libsoup also limits the reassembled message.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ws), "max-total-message-size")) {
    // g_object_set takes variable arguments, so the value must be cast to the property's exact
    // 64-bit width.
    g_object_set(ws, "max-total-message-size", static_cast<guint64>(o.max_message_size), nullptr);
  }

  auto connection = std::make_unique<Connection>();
  Connection* c = connection.get();
  c->core = this;
  c->key = next_key_++;
  c->ws = std::move(owned);
  c->handlers = std::move(pending.handlers);
  g_signal_connect(ws, "message", G_CALLBACK(on_message), c);
  g_signal_connect(ws, "pong", G_CALLBACK(on_pong), c);
  g_signal_connect(ws, "error", G_CALLBACK(on_error), c);
  g_signal_connect(ws, "closed", G_CALLBACK(on_closed), c);
  // The signals are connected and the entry stored before done runs, so a send queued from inside
  // done can find its key.
  connections_.emplace(c->key, std::move(connection));

  auto handle = std::make_shared<Handle>(shared_from_this(), c->key);
  guarded([&] { pending.done(std::shared_ptr<WsConnection>(std::move(handle))); });
}

void Core::on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize size = 0;
  const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  WsMessage m;
  m.kind = type == SOUP_WEBSOCKET_DATA_TEXT ? WsKind::text : WsKind::binary;
  // GBytes may return a null pointer for an empty payload, so an empty message leaves data
  // untouched.
  if (size) m.data.assign(raw, size);
  guarded([&] { c->handlers.on_message(std::move(m)); });
}

// libsoup before 3.6 emits "pong" with a GByteArray although the signal
// declares GBytes.
bool pong_is_byte_array() {
  // Asks the library loaded at run time, which may differ from the headers used to build. Version
  // 3.4 gives true and 3.6 gives false.
  return soup_get_major_version() < 3 ||
         (soup_get_major_version() == 3 && soup_get_minor_version() < 6);
}

void Core::on_pong(SoupWebsocketConnection*, gpointer payload, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  WsMessage m;
  m.kind = WsKind::pong;
  if (pong_is_byte_array()) {
    auto* array = static_cast<GByteArray*>(payload);
    if (array->len) m.data.assign(reinterpret_cast<const char*>(array->data), array->len);
  } else {
    gsize size = 0;
    const auto* raw =
        static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(payload), &size));
    if (size) m.data.assign(raw, size);
  }
  guarded([&] { c->handlers.on_message(std::move(m)); });
}

void Core::on_error(SoupWebsocketConnection* ws, GError* error, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  // Once the server's close frame is in, the connection ended cleanly;
  // trouble while tearing down the transport after that does not count.
  if (c->failure || soup_websocket_connection_get_close_code(ws) != 0) return;
  // Only stored here; on_closed passes it to on_end.
  c->failure = failure_text(error);
}

void Core::on_closed(SoupWebsocketConnection* ws, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  Core* core = c->core;
  gushort code = soup_websocket_connection_get_close_code(ws);
  // Zero means that no close frame arrived, so no close message is delivered, only the end.
  if (code != 0) {
    WsMessage m;
    m.kind = WsKind::close;
    // A close frame without a code is reported by libsoup as 1005, a value never sent on the wire.
    // close_code then stays unset.
    if (code != SOUP_WEBSOCKET_CLOSE_NO_STATUS) {
      m.close_code = code;
      const char* reason = soup_websocket_connection_get_close_data(ws);
      if (reason) m.close_reason = reason;
    }
    guarded([&] { c->handlers.on_message(std::move(m)); });
  }
  // A stored failure wins over the close code. With no failure, code 1000 gives the normal text,
  // and a connection that vanished without a close frame gives the reset text.
  std::string end = c->failure ? *c->failure : code != 0 ? kClosedNormally : kResetText;
  // Moved out first because the erase destroys them along with the connection. By the time on_end
  // runs, the key is gone, so a send made from it is refused.
  auto handlers = std::move(c->handlers);
  // Frees `c`; libsoup holds its own reference while it emits this signal.
  core->connections_.erase(c->key);
  guarded([&] { handlers.on_end(std::move(end)); });
}

void Core::send(uint64_t key, const WsMessage& m, const WsSent& done) {
  auto it = connections_.find(key);
  // A connection that is already closing is refused as well, not just one that has been removed.
  if (it == connections_.end() ||
      soup_websocket_connection_get_state(it->second->ws.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
    return done(std::unexpected(std::string(kClosedText)));
  }
  SoupWebsocketConnection* ws = it->second->ws.get();
  auto send_frame = [&](int opcode) {
    GBytesPtr bytes(g_bytes_new(m.data.data(), m.data.size()));
    // libsoup has no public call for ping and pong frames; send_message writes
    // the given type as the frame's opcode, which covers them too.
    soup_websocket_connection_send_message(ws, static_cast<SoupWebsocketDataType>(opcode),
                                           bytes.get());
  };
  switch (m.kind) {
    case WsKind::text:
      // Sends by length, so text containing zero bytes is not cut short as it would be with
      // libsoup's C string call.
      send_frame(SOUP_WEBSOCKET_DATA_TEXT);
      break;
    case WsKind::binary:
      soup_websocket_connection_send_binary(ws, m.data.data(), m.data.size());
      break;
    case WsKind::ping:
      send_frame(0x09);
      break;
    case WsKind::pong:
      send_frame(0x0A);
      break;
    case WsKind::close:
      // Without a code, the close frame goes out with no status. A reason is then dropped, since
      // in the frame it can only follow a code.
      soup_websocket_connection_close(
          ws, m.close_code ? *m.close_code : static_cast<gushort>(SOUP_WEBSOCKET_CLOSE_NO_STATUS),
          m.close_code && !m.close_reason.empty() ? m.close_reason.c_str() : nullptr);
      break;
  }
  // Success means that the frame was handed to libsoup, not that the peer received it.
  done({});
}

}  // namespace

// With an empty ca_file no extra database is loaded, and the system's trust store alone decides.
std::unique_ptr<WsClient> make_ws_client(const std::string& ca_file) {
  return std::make_unique<ThreadedWsClient<Core>>(ca_file);
}

}  // namespace kinora::platform
