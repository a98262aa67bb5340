// The WebSocket service against real servers on loopback: a libsoup server
// with a WebSocket handler, run on its own thread by the test.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/services/websocket.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"
#include "support/recording_sink.h"

namespace kinora {
namespace {

using namespace std::chrono_literals;
// The upper limit of a wait, not a delay: the waits return as soon as their condition holds.
constexpr auto kWait = 10s;
// The server registers its handlers under this path and url() appends it, so the two cannot drift
// apart.
const char* kPath = "/events/ws/connect";

// Pushes the service sends to the page, by channel.
// A loop thread with its own context, like the one under test has.
class LoopThread {
 public:
  // Returns only once the thread has made the context its default. The wait also keeps `started`,
  // which the thread uses by reference, alive long enough.
  LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      // libsoup attaches its sources to the thread's default context, so without this the server's
      // events would go to a context that nobody runs here.
      g_main_context_push_thread_default(context_);
      started.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.wait();
  }
  ~LoopThread() {
    // The quit runs as a job inside the loop. Called directly from this thread it could come
    // before g_main_loop_run and be lost, and the join would then hang.
    run([this] { g_main_loop_quit(loop_); });
    // run() returns when the job is done, which may be before the loop has wound down, so the
    // context is released only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Runs `task` on the loop thread and waits for it.
  void run(std::function<void()> task) {
    // The promise lives on this stack frame and the job holds only a pointer to it; waiting at the
    // end of the function is what keeps that pointer valid.
    std::promise<void> done;
    auto finished = done.get_future();
    struct Job {
      std::function<void()> task;
      std::promise<void>* done;
    };
    // The C callback cannot capture anything, so the job travels as a raw pointer, and the
    // callback deletes it after its single run.
    auto* job = new Job{std::move(task), &done};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->task();
          // Set after the task, so whatever the task wrote is visible to the caller when run()
          // returns.
          j->done->set_value();
          delete j;
          // Removes the source; otherwise the loop would call it again with a deleted job.
          return G_SOURCE_REMOVE;
        },
        job);
    finished.wait();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// The events host as far as the service is concerned: checks the bearer
// token, records what it gets, pushes, closes and drops on request.
class EventsServer {
 public:
  struct Received {
    int type;
    std::string data;
  };

  // With a certificate the server speaks TLS only, without one plain HTTP. Everything is made on
  // the loop thread, so the server's sources belong to the context that the loop runs.
  explicit EventsServer(GTlsCertificate* certificate = nullptr) {
    loop_.run([&] {
      server_ = certificate ? soup_server_new("tls-certificate", certificate, nullptr)
                            : soup_server_new(nullptr, nullptr);
      // The early handler sees the request headers before the WebSocket handshake is handled, so a
      // 401 set there keeps on_websocket from being called.
      soup_server_add_early_handler(server_, kPath, on_early, this, nullptr);
      soup_server_add_websocket_handler(server_, kPath, nullptr, nullptr, on_websocket, this,
                                        nullptr);
      GError* error = nullptr;
      auto options = static_cast<SoupServerListenOptions>(
          SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
      // Port 0 lets the kernel choose a free port, so several servers can live side by side in one
      // test. On failure port_ stays 0.
      if (!soup_server_listen_local(server_, 0, options, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return;
      }
      // The chosen port is known only after listening and is read back from the server's address.
      // The list and its entries belong to the caller, hence the full free.
      GSList* uris = soup_server_get_uris(server_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    });
  }

  // Teardown is a loop job too, so no callback can be running at the same time.
  ~EventsServer() {
    loop_.run([&] {
      for (auto* ws : clients_) {
        // Disconnected first, so that a "closed" signal set off by the teardown cannot call back
        // into this object.
        g_signal_handlers_disconnect_by_data(ws, this);
        g_object_unref(ws);
      }
      for (auto* socket : sockets_) g_object_unref(socket);
      soup_server_disconnect(server_);
      g_object_unref(server_);
    });
  }

  // Needs no lock: the constructor waits for the job that writes port_, and nothing changes it
  // afterwards.
  int port() const { return port_; }
  std::string url(const char* scheme = "ws", const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + kPath;
  }

  // Compared with the whole header value, scheme included. The loop thread reads it without the
  // lock, so a test that changes it must do so before connecting.
  std::string expected_authorization = "Bearer x";

  // Waits for the first client to be connected.
  bool wait_for_client() {
    // clients_ does not shrink while the server lives, so this stays true after a client has
    // disconnected.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return !clients_.empty(); });
  }
  std::vector<Received> wait_for_messages(size_t count) {
    // On timeout this returns whatever has arrived, so callers check the size before using an
    // index. The result is a copy made under the lock, which later messages cannot disturb.
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
    return received_;
  }
  std::vector<std::string> wait_for_pongs(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kWait, [&] { return pongs_.size() >= count; });
    return pongs_;
  }
  std::optional<std::pair<int, std::string>> wait_for_client_close() {
    // Filled from the "closed" signal, which also comes when a connection ends without a close
    // handshake. No value after the wait means that the signal did not arrive in time.
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kWait, [&] { return client_close_.has_value(); });
    return client_close_;
  }
  // The last Authorization value seen; a later request without the header leaves the earlier value
  // in place.
  std::optional<std::string> authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  // Looks through the headers of all requests so far, ignoring case as HTTP does. A list is
  // returned, so a header sent twice shows up twice.
  std::vector<std::string> handshake_header(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [n, v] : handshake_headers_) {
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) out.push_back(v);
    }
    return out;
  }

  // Sends to the first client, so wait_for_client must have succeeded before; at(0) throws when
  // there is none. The sized message call is used because libsoup's plain text call stops at a
  // zero byte.
  void push_text(std::string text) {
    loop_.run([&] {
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_websocket_connection_send_message(clients_.at(0), SOUP_WEBSOCKET_DATA_TEXT, bytes);
      g_bytes_unref(bytes);
    });
  }
  void push_binary(std::string data) {
    loop_.run(
        [&] { soup_websocket_connection_send_binary(clients_.at(0), data.data(), data.size()); });
  }
  void close(int code, const char* reason) {
    // Starts the close handshake and does not wait for the client's part; the outcome shows up in
    // wait_for_client_close.
    loop_.run([&] { soup_websocket_connection_close(clients_.at(0), code, reason); });
  }
  // Cuts the TCP connection: with `reset` the peer sees a reset, otherwise
  // an end of stream without a close frame.
  void drop(bool reset) {
    loop_.run([&] {
      GSocket* socket = sockets_.at(0);
      if (reset) {
        // Lingering switched on with a time of 0 makes the close discard the connection and send
        // RST instead of the usual FIN.
        linger l{1, 0};
        setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        g_socket_close(socket, nullptr);
      } else {
        // Shutting down both directions sends a FIN beneath the WebSocket layer, so the client
        // sees the stream end without a close frame.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      }
    });
  }

 private:
  static void on_early(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                       gpointer data) {
    auto* self = static_cast<EventsServer*>(data);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* auth = soup_message_headers_get_one(headers, "Authorization");
    {
      // The lock covers only the recording; the status is set after the block, when other threads
      // can read again.
      std::lock_guard lock(self->mutex_);
      if (auth) self->authorization_ = auth;
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, headers);
      const char* name;
      const char* value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        self->handshake_headers_.emplace_back(name, value);
      }
    }
    // The null check has to come first, because comparing a std::string with a null pointer is
    // undefined.
    if (!auth || self->expected_authorization != auth) {
      soup_server_message_set_status(msg, SOUP_STATUS_UNAUTHORIZED, nullptr);
    }
  }

  static void on_websocket(SoupServer*, SoupServerMessage* msg, const char*,
                           SoupWebsocketConnection* ws, gpointer data) {
    auto* self = static_cast<EventsServer*>(data);
    // The handlers are connected before the client is published. Since signals are delivered on
    // this same thread, no message can slip in between.
    g_signal_connect(ws, "message", G_CALLBACK(on_message), self);
    g_signal_connect(ws, "pong", G_CALLBACK(on_pong), self);
    g_signal_connect(ws, "closed", G_CALLBACK(on_closed), self);
    std::lock_guard lock(self->mutex_);
    // The handler gets the connection only on loan. The extra reference keeps it alive for later
    // pushes and is given back in the destructor.
    self->clients_.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(ws)));
    // The socket beneath the connection is kept for drop(), which has to act below the WebSocket
    // layer.
    self->sockets_.push_back(G_SOCKET(g_object_ref(soup_server_message_get_socket(msg))));
    self->cv_.notify_all();
  }
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
    auto* self = static_cast<EventsServer*>(data);
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::lock_guard lock(self->mutex_);
    // Copied with its length, so zero bytes inside a message survive and the data outlives the
    // signal.
    self->received_.push_back({type, std::string(raw, size)});
    self->cv_.notify_all();
  }
  static void on_pong(SoupWebsocketConnection*, gpointer payload, gpointer data) {
    auto* self = static_cast<EventsServer*>(data);
    std::string bytes;
    // Before libsoup 3.6 the signal carries a GByteArray, not the declared GBytes.
    if (soup_get_major_version() == 3 && soup_get_minor_version() < 6) {
      // The branch goes by the version of the library loaded at run time, because the headers this
      // was built with may be from another release.
      auto* array = static_cast<GByteArray*>(payload);
      bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
    } else {
      gsize size = 0;
      const void* raw = g_bytes_get_data(static_cast<GBytes*>(payload), &size);
      bytes.assign(static_cast<const char*>(raw), size);
    }
    std::lock_guard lock(self->mutex_);
    self->pongs_.push_back(bytes);
    self->cv_.notify_all();
  }
  static void on_closed(SoupWebsocketConnection* ws, gpointer data) {
    auto* self = static_cast<EventsServer*>(data);
    // The reason can be null, and a std::string may not be built from null, so the line below
    // replaces it with empty text.
    const char* reason = soup_websocket_connection_get_close_data(ws);
    std::lock_guard lock(self->mutex_);
    self->client_close_.emplace(soup_websocket_connection_get_close_code(ws), reason ? reason : "");
    self->cv_.notify_all();
  }

  // Declared first, so it is destroyed last: the thread is joined only after the lock and lists
  // below are gone, which works because the destructor has already cut off the callbacks that use
  // them.
  LoopThread loop_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  // Guards the records below, which the loop thread fills and the test thread reads. Jobs on the
  // loop thread read clients_ and sockets_ without it, because only that thread changes them.
  std::mutex mutex_;
  std::condition_variable cv_;
  // Entries here and in sockets_ each hold a reference that the destructor releases.
  std::vector<SoupWebsocketConnection*> clients_;
  std::vector<GSocket*> sockets_;
  std::optional<std::string> authorization_;
  std::vector<std::pair<std::string, std::string>> handshake_headers_;
  std::vector<Received> received_;
  std::vector<std::string> pongs_;
  std::optional<std::pair<int, std::string>> client_close_;
};

using Env = std::map<std::string, std::string>;

// A bridge with the service, as start-up builds it, plus call helpers.
class Page {
 public:
  // The configuration sees only the given map and not the process environment. The lookup captures
  // a copy of the map, so it does not depend on the argument's lifetime.
  explicit Page(Env env = {})
      : sink_(std::make_shared<test::RecordingSink>()),
        config_(build_app_config([env](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        })),
        bridge_(PagePermissions::for_config(config_), sink_) {
    service_ = register_websocket_service(bridge_, config_);
  }

  std::future<CallResult> call_async(const std::string& name, Json args) {
    // Shared, because the reply callback may outlive this call: if the caller gives up waiting, a
    // late reply still finds its promise.
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    bridge_.dispatch(name, args, [promise](CallResult r) { promise->set_value(std::move(r)); });
    return future;
  }
  CallResult call(const std::string& name, Json args) {
    auto future = call_async(name, std::move(args));
    // A missing reply becomes an ordinary error after kWait, so the test fails with a readable
    // text instead of hanging.
    if (future.wait_for(kWait) != std::future_status::ready) return std::unexpected("no reply");
    return future.get();
  }

  CallResult connect(const std::string& url, uint64_t channel, Json config = nullptr) {
    Json args = {{"url", url}, {"onMessage", {{"__channel", channel}}}};
    // A null config leaves the key out altogether, which is how a connect without any headers is
    // made.
    if (!config.is_null()) args["config"] = config;
    return call("plugin:websocket|connect", args);
  }
  // The id is taken as Json, so a connect result can be passed on unchanged, or a made-up number
  // such as 42.
  CallResult send(const Json& id, Json message) {
    return call("plugin:websocket|send", {{"id", id}, {"message", std::move(message)}});
  }

  test::RecordingSink& sink() { return *sink_; }
  WebSocketService& service() { return *service_; }

 private:
  // The order matters: members are built from top to bottom, and the bridge needs both the sink
  // and the config.
  std::shared_ptr<test::RecordingSink> sink_;
  AppConfig config_;
  CommandBridge bridge_;
  std::shared_ptr<WebSocketService> service_;
};

// A reply as readable text, so failures show what came back.
std::string shown(const CallResult& r) { return r ? r->dump() : "error: " + r.error(); }

Json bearer(const std::string& token = "Bearer x") {
  // The inner array is spelled out because the JSON library would read a braced list of name and
  // value pairs as an object. The result is {"headers":[["authorization","Bearer x"]]}.
  return {{"headers", Json::array({Json::array({"authorization", token})})}};
}

// A port with nothing listening on it.
int closed_port() {
  // Binding to port 0 makes the kernel pick a free port, which getsockname then reports. The
  // socket never listens and is closed at once, so connecting to that port is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  // The address holds the port in network byte order.
  return ntohs(addr.sin_port);
}

class WebSocketLoopback : public ::testing::Test {
 protected:
  // Connects channel 7 with the bearer token and waits until the server has it.
  uint64_t open(Json config = bearer()) {
    // The server accepts only the right token, so a test that passes its own config has to start
    // from bearer().
    auto id = page.connect(server.url(), 7, std::move(config));
    EXPECT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(id->is_number_unsigned()) << id->dump();
    // The client's reply can arrive before the server has run on_websocket, and pushes need the
    // server's entry for the client.
    EXPECT_TRUE(server.wait_for_client());
    return id->get<uint64_t>();
  }

  // The server is declared before the page, so the page and its connections go first at the end of
  // each test.
  EventsServer server;
  Page page;
};

TEST_F(WebSocketLoopback, ConnectsWithTheBearerHeader) {
  // The second header checks that the ones given by the page are passed on, and not just the
  // token.
  auto id = page.connect(server.url(), 7,
                         {{"headers", Json::array({Json::array({"authorization", "Bearer x"}),
                                                   Json::array({"x-client", "desktop"})})}});
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_TRUE(id->is_number_unsigned());
  EXPECT_EQ(server.authorization(), "Bearer x");
  EXPECT_EQ(server.handshake_header("x-client"), std::vector<std::string>{"desktop"});
  EXPECT_EQ(page.service().open_connections(), 1u);

  // A second connection gets its own id.
  auto second = page.connect(server.url(), 8, bearer());
  // Both connections go to the same server from the same page, so the ids have to differ for send
  // to tell them apart.
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*second, *id);
}

TEST_F(WebSocketLoopback, RefusedHandshakeGivesTheHttpStatusAndNoId) {
  auto id = page.connect(server.url(), 7, bearer("Bearer wrong"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "HTTP error: 401 Unauthorized");
  // Without a config no Authorization header is sent, and the server refuses that in the same way
  // as a wrong token.
  auto none = page.connect(server.url(), 7);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "HTTP error: 401 Unauthorized");
  EXPECT_EQ(page.service().open_connections(), 0u);
  // A failed handshake is reported in the reply alone; nothing may appear on the channel.
  EXPECT_TRUE(page.sink().now(7).empty());
}

TEST_F(WebSocketLoopback, SendsTextAndBinary) {
  uint64_t id = open();
  // 21 counts bytes, not letters: 12 for the first word, a space, the zero byte, a space, and 6
  // for the second word. The length is needed because the literal would otherwise end at the zero
  // byte.
  const std::string text = std::string("привет \0 мир", 21);
  // A successful send has no value, so its reply is JSON null. Comparing through shown() prints
  // the error text on failure.
  EXPECT_EQ(shown(page.send(id, {{"type", "Text"}, {"data", text}})), "null");
  EXPECT_EQ(shown(page.send(id, Json::parse(R"({"type":"Binary","data":[0,1,128,255]})"))), "null");
  EXPECT_EQ(shown(page.send(id, Json::parse(R"({"type":"Text","data":""})"))), "null");

  // The three messages come back in the order they were sent, with text and binary still told
  // apart by type.
  auto got = server.wait_for_messages(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, SOUP_WEBSOCKET_DATA_TEXT);
  EXPECT_EQ(got[0].data, text);
  EXPECT_EQ(got[1].type, SOUP_WEBSOCKET_DATA_BINARY);
  EXPECT_EQ(got[1].data, std::string("\x00\x01\x80\xff", 4));
  EXPECT_EQ(got[2].type, SOUP_WEBSOCKET_DATA_TEXT);
  EXPECT_EQ(got[2].data, "");
}

TEST_F(WebSocketLoopback, DeliversServerMessagesInOrder) {
  uint64_t id = open();
  server.push_text("{\"key\":\"hello\"}");
  server.push_text("");
  // A text that mentions an error must still arrive as a Text record; real failures are plain
  // strings, so the page can tell them apart.
  server.push_text("error-looking text inside a record");
  auto pushes = page.sink().wait(7, 3);
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Text","data":"{\"key\":\"hello\"}"})"));
  EXPECT_EQ(pushes[1], Json::parse(R"({"type":"Text","data":""})"));
  EXPECT_EQ(pushes[2]["type"], "Text");
  EXPECT_EQ(page.service().open_connections(), 1u);
  (void)id;
}

TEST_F(WebSocketLoopback, PingIsAnsweredAndPongReachesTheServer) {
  uint64_t id = open();
  EXPECT_EQ(shown(page.send(id, Json::parse(R"({"type":"Ping","data":[1,2,3]})"))), "null");
  // The test server has no ping handler; its WebSocket library sends the pong, which must bring
  // back the same three bytes.
  auto pushes = page.sink().wait(7, 1);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Pong","data":[1,2,3]})"));

  // A pong may also be sent without a ping before it. 104 and 105 are the bytes of "hi".
  EXPECT_EQ(shown(page.send(id, Json::parse(R"({"type":"Pong","data":[104,105]})"))), "null");
  EXPECT_EQ(server.wait_for_pongs(1), std::vector<std::string>{"hi"});
}

TEST_F(WebSocketLoopback, ServerCloseGivesCloseRecordThenClosedNormally) {
  uint64_t id = open();
  server.close(4001, "bye");
  // The end of a connection gives two pushes: first the close record, then a plain string as the
  // last word on the channel.
  auto pushes = page.sink().wait(7, 2);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Close","data":{"code":4001,"reason":"bye"}})"));
  EXPECT_EQ(pushes[1], Json("Connection closed normally"));
  // Checked after the second push has arrived, so the entry must be gone by the time the page
  // hears that the connection is closed.
  EXPECT_EQ(page.service().open_connections(), 0u);
  auto after = page.send(id, {{"type", "Text"}, {"data", "late"}});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "connection not found for the given id: " + std::to_string(id));
}

TEST_F(WebSocketLoopback, ServerCloseWithoutCodeGivesEmptyCloseRecord) {
  open();
  // This code, 1005, means that no code was given and must not travel on the wire, so the close
  // frame goes out without one.
  server.close(SOUP_WEBSOCKET_CLOSE_NO_STATUS, nullptr);
  auto pushes = page.sink().wait(7, 2);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Close","data":null})"));
  EXPECT_EQ(pushes[1], Json("Connection closed normally"));
}

TEST_F(WebSocketLoopback, PageCloseIsCleanAndEndsTheConnection) {
  uint64_t id = open();
  // The close is sent like any other message; its null reply says that it was accepted, not that
  // the connection has ended.
  auto closed = page.send(
      id,
      Json::parse(R"({"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}})"));
  EXPECT_EQ(shown(closed), "null");
  // Nothing more may be sent: the close handshake is under way, or (on a
  // fast loopback) already over.
  auto during = page.send(id, {{"type", "Text"}, {"data", "x"}});
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error() == "Trying to work with closed connection" ||
              during.error() == "connection not found for the given id: " + std::to_string(id))
      << during.error();

  // The server must see the code and reason exactly as the page gave them.
  EXPECT_EQ(server.wait_for_client_close(),
            (std::pair<int, std::string>{1000, "Disconnected by client"}));
  auto pushes = page.sink().wait(7, 2);
  ASSERT_EQ(pushes.size(), 2u);
  // The server's answer to the close reaches the page as a record too, so the channel ends the
  // same way whichever side began.
  EXPECT_EQ(
      pushes[0],
      Json::parse(R"({"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}})"));
  EXPECT_EQ(pushes[1], Json("Connection closed normally"));
  EXPECT_EQ(page.service().open_connections(), 0u);
}

TEST_F(WebSocketLoopback, ServerDropGivesAPlainErrorText) {
  struct Case {
    bool reset;
    std::string text;
  };
  // The two ways of cutting must stay distinguishable: a reset is an IO error with the system's
  // number, while a bare end of stream breaks the WebSocket protocol.
  for (const Case& c :
       {Case{true, "IO error: Connection reset by peer (os error 104)"},
        Case{false, "WebSocket protocol error: Connection reset without closing handshake"}}) {
    SCOPED_TRACE(c.text);
    // Each case gets its own server and page, because drop() and the channel checks look at the
    // first client only.
    EventsServer host;
    Page app;
    auto id = app.connect(host.url(), 3, bearer());
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(host.wait_for_client());
    host.drop(c.reset);
    auto pushes = app.sink().wait(3, 1);
    // One push and no more: without a close frame there is no close record to send first.
    ASSERT_EQ(pushes.size(), 1u);
    // A plain string, not a record: the page reconnects on it.
    ASSERT_TRUE(pushes[0].is_string()) << pushes[0].dump();
    EXPECT_EQ(pushes[0], Json(c.text));
    EXPECT_NE(pushes[0].get<std::string>().find("error"), std::string::npos);
    EXPECT_EQ(app.service().open_connections(), 0u);
  }
}

TEST_F(WebSocketLoopback, UnknownIdAndBadArguments) {
  auto unknown = page.send(42, {{"type", "Text"}, {"data", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "connection not found for the given id: 42");

  uint64_t id = open();
  // The connection exists, so the error comes from the message argument and not from the id.
  auto bad = page.send(id, {{"type", "Text"}, {"data", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `message` for command `plugin:websocket|send`: invalid type: integer "
            "`5`, expected a string");

  // Uses call directly, because the connect helper always adds the channel.
  auto no_channel = page.call("plugin:websocket|connect", {{"url", server.url()}});
  ASSERT_FALSE(no_channel);
  EXPECT_EQ(no_channel.error(),
            "invalid args `onMessage` for command `plugin:websocket|connect`: command "
            "plugin:websocket|connect missing required key onMessage");

  auto bad_header =
      page.connect(server.url(), 9, Json::parse(R"({"headers": [["bad name", "v"]]})"));
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error(),
            "invalid args `config` for command `plugin:websocket|connect`: invalid HTTP header "
            "name \"bad name\"");
  // Neither the refused send nor the two refused connects changes the count: the first connection
  // is still there, alone.
  EXPECT_EQ(page.service().open_connections(), 1u);
}

TEST_F(WebSocketLoopback, UnreachableOrInvalidAddressGivesErrorAndNoId) {
  const std::string refused = "ws://127.0.0.1:" + std::to_string(closed_port()) + kPath;
  // The address that is no URL has no exact text here, so the detail after the prefix is left
  // open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {refused, "IO error: Connection refused (os error 111)"},
      {"http://127.0.0.1:1/", "URL error: URL scheme not supported"},
      {"not a url", ""},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto id = page.connect(url, 5, bearer());
    ASSERT_FALSE(id.has_value());
    // A case without an exact text is held only to the "URL error: " prefix.
    if (!error.empty()) {
      EXPECT_EQ(id.error(), error);
    } else {
      EXPECT_TRUE(id.error().starts_with("URL error: ")) << id.error();
    }
  }
  EXPECT_TRUE(page.sink().now(5).empty());
  EXPECT_EQ(page.service().open_connections(), 0u);
}

TEST_F(WebSocketLoopback, HandshakeWaitDoesNotHoldTheCaller) {
  // Accepts TCP connections (in the kernel's queue) but never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes TCP connections for a listening socket by itself, so the client connects
  // and then waits for an HTTP answer that does not come.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + kPath;

  auto pending = page.call_async("plugin:websocket|connect",
                                 {{"url", url}, {"onMessage", {{"__channel", 1}}}});
  // dispatch returned; the handshake is still waiting on the network thread,
  // which keeps serving other calls meanwhile.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  // Opened from the same page while the first connect hangs, so a service that blocked on one
  // handshake would fail here.
  uint64_t id = open();
  EXPECT_EQ(shown(page.send(id, {{"type", "Text"}, {"data", "meanwhile"}})), "null");
  // A wait of 0 ms only asks for the state: the first call must still be open after the second has
  // done its work.
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);

  close(fd);  // resets the queued connection
  ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  // Closing the listener must end the waiting call; the exact text is left open as long as it
  // mentions an error.
  EXPECT_NE(result.error().find("error"), std::string::npos) << result.error();
}

TEST_F(WebSocketLoopback, IncomingSizeLimitFromConfig) {
  Json config = bearer();
  config["maxMessageSize"] = 64;
  uint64_t id = open(config);
  // 60 characters fit the limit of 64 and must pass untouched, so the limit does not refuse
  // messages merely for being near it.
  server.push_text(std::string(60, 'a'));
  auto first = page.sink().wait(7, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["data"], std::string(60, 'a'));

  server.push_text(std::string(1000, 'b'));
  // The sink keeps earlier pushes, so two are awaited: the 60-character record and then the error.
  auto pushes = page.sink().wait(7, 2);
  ASSERT_GE(pushes.size(), 2u);
  ASSERT_TRUE(pushes.back().is_string()) << pushes.back().dump();
  EXPECT_NE(pushes.back().get<std::string>().find("error"), std::string::npos);
  EXPECT_EQ(page.service().open_connections(), 0u);
  (void)id;
}

// The page takes small texts only: a binary message, or a text over the
// ceiling, ends the connection with an error text and reaches the page as
// nothing else; a page's own limits cannot raise the ceiling.
TEST_F(WebSocketLoopback, BinaryAndOversizeMessagesEndTheConnection) {
  // 1,048,576 bytes. The cases go one byte over it, and the end of the test sends exactly this
  // many.
  constexpr size_t kCeiling = 1u << 20;
  struct Case {
    const char* name;
    Json limits;
    bool binary;
    size_t size;
    int close_code;
    const char* error;
  };
  // A small binary message is refused for its kind with 1003. The 16 MiB one breaks both rules and
  // counts as oversize, 1009. The last two cases ask for no limit or a larger one and must still
  // be stopped at the ceiling.
  const Case cases[] = {
      {"binary", Json::object(), true, 3, 1003, "binary messages are not accepted"},
      {"empty binary", Json::object(), true, 0, 1003, "binary messages are not accepted"},
      {"text over the ceiling", Json::object(), false, kCeiling + 1, 1009, "error"},
      {"16 MiB binary", Json::object(), true, 16u << 20, 1009, "error"},
      {"no limit asked",
       {{"maxMessageSize", nullptr}, {"maxFrameSize", nullptr}},
       false,
       kCeiling + 1,
       1009,
       "error"},
      {"larger limits asked",
       {{"maxMessageSize", 64u << 20}, {"maxFrameSize", 16u << 20}},
       false,
       kCeiling + 1,
       1009,
       "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventsServer host;
    Page app;
    Json config = bearer();
    // update() copies null values as they are, so the service really receives "maxMessageSize":
    // null next to the token from bearer().
    config.update(c.limits);
    auto id = app.connect(host.url(), 3, config);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(host.wait_for_client());
    if (c.binary) {
      host.push_binary(std::string(c.size, '\x01'));
    } else {
      host.push_text(std::string(c.size, 'a'));
    }
    // The server's view is taken first, so the page's channel is checked after the connection has
    // ended on the server's side.
    auto closed = host.wait_for_client_close();
    ASSERT_TRUE(closed);
    // Oversize: the client's library may close with 1009 or cut the
    // connection at once (seen here as no code).
    if (c.close_code == 1003) {
      EXPECT_EQ(closed->first, 1003);
    } else {
      EXPECT_TRUE(closed->first == 1009 || closed->first == 0) << closed->first;
    }
    auto pushes = app.sink().wait(3, 1);
    // Exactly one push: neither the refused message nor a close record may reach the page. The
    // printed text is cut to 200 characters because a wrongly delivered message could be over a
    // megabyte.
    ASSERT_EQ(pushes.size(), 1u) << pushes.back().dump().substr(0, 200);
    ASSERT_TRUE(pushes[0].is_string()) << pushes[0].dump().substr(0, 200);
    EXPECT_NE(pushes[0].get<std::string>().find("error"), std::string::npos) << pushes[0];
    EXPECT_NE(pushes[0].get<std::string>().find(c.error), std::string::npos) << pushes[0];
    EXPECT_EQ(app.service().open_connections(), 0u);
  }
  // A text at the ceiling still goes through whole.
  EventsServer host;
  Page app;
  auto id = app.connect(host.url(), 3, bearer());
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(host.wait_for_client());
  // Exactly at the ceiling, so the limit is inclusive, and the connection must stay open
  // afterwards.
  host.push_text(std::string(kCeiling, 'a'));
  auto pushes = app.sink().wait(3, 1);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["data"].get<std::string>().size(), kCeiling);
  EXPECT_EQ(app.service().open_connections(), 1u);
}

// Certificates made for the test with the openssl tool: a CA and two server
// certificates it signed, one for 127.0.0.1 and one for another name.
class TestPki {
 public:
  TestPki() {
    // The process id keeps test programs that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("kinora-ws-pki-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The && chain stops at the first failure. The order is needed, since both server certificates
    // are signed with the CA's key and certificate made here.
    ok_ = run("openssl req -x509 " + ec + "-keyout " + d + "/ca.key -out " + d +
              "/ca.pem -days 2 -subj /CN=Kinora-Test-CA -addext basicConstraints=critical,CA:TRUE "
              "-addext keyUsage=critical,keyCertSign") &&
          leaf("loopback", "IP:127.0.0.1") && leaf("other", "DNS:other.invalid");
  }
  ~TestPki() { std::filesystem::remove_all(dir_); }

  bool ok() const { return ok_; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  // The caller owns the returned certificate and must unref it. A failure is recorded in the
  // running test and gives null.
  GTlsCertificate* certificate(const std::string& name) const {
    GError* error = nullptr;
    GTlsCertificate* c = g_tls_certificate_new_from_files((dir_ / (name + ".pem")).c_str(),
                                                          (dir_ / (name + ".key")).c_str(), &error);
    if (!c) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return c;
  }

 private:
  static bool run(const std::string& command) {
    // The output is discarded, so the exit status is all that counts; a missing openssl also ends
    // up as false.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool leaf(const std::string& name, const std::string& san) {
    const std::string d = dir_.string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(dir_ / (name + ".ext")) << "subjectAltName=" << san << "\n";
    // Two steps: a new key with a signing request, then the CA's signature. The address or name is
    // added in the second through the .ext file, because signing does not take over extensions
    // from the request by default.
    return run("openssl req " +
               std::string("-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ") +
               "-keyout " + d + "/" + name + ".key -out " + d + "/" + name +
               ".csr -subj /CN=" + name) &&
           run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
               "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d +
               "/" + name + ".ext");
  }
  std::filesystem::path dir_;
  bool ok_ = false;
};

TEST(WebSocketServiceTls, ExtraCaIsTrustedForWss) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
  GTlsCertificate* loopback = pki.certificate("loopback");
  GTlsCertificate* other = pki.certificate("other");
  ASSERT_TRUE(loopback && other);
  {
    // The inner scope ends the servers and pages before the certificates are released below.
    EventsServer host(loopback);
    EventsServer wrong_name(other);

    // The CA made above is not in the system's trust store, so this setting is what lets the
    // connection succeed.
    Page trusting(Env{{"KINORA_CA_FILE", pki.ca()}});
    auto id = trusting.connect(host.url("wss"), 1, bearer());
    ASSERT_TRUE(id.has_value()) << id.error();
    // The token still arrives over TLS, so the extra CA does not replace the other connect
    // options.
    EXPECT_EQ(host.authorization(), "Bearer x");
    EXPECT_EQ(shown(trusting.send(*id, {{"type", "Text"}, {"data", "over tls"}})), "null");
    auto got = host.wait_for_messages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "over tls");

    // The CA vouches only for the names in its certificates.
    auto mismatch = trusting.connect(wrong_name.url("wss"), 2, bearer());
    ASSERT_FALSE(mismatch.has_value());
    // Signed by the same CA but issued for other.invalid, while the client connects to 127.0.0.1.
    EXPECT_TRUE(mismatch.error().starts_with("TLS error: ")) << mismatch.error();

    // Without the setting only the system's trust store counts.
    Page plain;
    // The same host that accepted the trusting page is refused here, so the missing setting is the
    // only difference.
    auto refused = plain.connect(host.url("wss"), 1, bearer());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("TLS error: ")) << refused.error();

    // An unreadable CA file is named in the error instead of being ignored.
    Page broken(Env{{"KINORA_CA_FILE", "/nonexistent/ca.pem"}});
    auto failed = broken.connect(host.url("wss"), 1, bearer());
    ASSERT_FALSE(failed.has_value());
    // Only the path is looked for, so the rest of the wording may change.
    EXPECT_NE(failed.error().find("/nonexistent/ca.pem"), std::string::npos) << failed.error();
  }
  g_object_unref(loopback);
  g_object_unref(other);
}

}  // namespace
}  // namespace kinora
