#pragma once

// The page's WebSockets, the same cases on every system: through the page's
// commands and through the system's client itself, against the local
// stand-in of the events host (tools/local-service), driven through its
// control API. A system's test file instantiates the suite with a traits
// type:
//
//   struct Traits {
//     static LocalServiceLink& service();   // started once, kept for the run
//     static WsFailureTexts failure_texts();
//     static int thread_count();            // this process's threads
//     // Waits until the client let go of every connection's system state;
//     // fails the test if it did not.
//     static void expect_connections_released();
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(System, WebSocketContract, ::testing::Types<Traits>);

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/services/websocket.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"
#include "platform/websocket_client.h"
#include "support/recording_sink.h"

namespace kinora::contract {

// The local service as one system reaches it.
class LocalServiceLink {
 public:
  virtual ~LocalServiceLink() = default;
  // Why the service cannot run in this checkout (the test is skipped), or "".
  virtual std::string absent() const { return {}; }
  // Its start-up line: the addresses it serves, "control" among them; null
  // when it never said.
  virtual const Json& announced() const = 0;
  // One control API call; the JSON answer, or null on failure.
  virtual Json control(const std::string& method, const std::string& path,
                       const Json& body = nullptr) = 0;
};

// Where the systems' own words differ, the part of each text that must be there.
struct WsFailureTexts {
  std::string bad_scheme;        // connecting to an http:// address
  std::string refused;           // connecting to a port nobody listens on
  std::string message_too_long;  // the whole end text when a limit is passed
};

template <class Traits>
class WebSocketContract : public ::testing::Test {
 protected:
  static constexpr auto kWait = std::chrono::seconds(10);
  // The channel the page would pass as onMessage.
  static constexpr uint64_t kWatched = 11;
  using Opened = std::expected<std::shared_ptr<platform::WsConnection>, std::string>;

  void SetUp() override {
    if (std::string why = service().absent(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(service().announced().is_object())
        << "the local service did not print its start-up line";
    ASSERT_FALSE(control("POST", "reset", Json::object()).is_null());
    Json pair = control("POST", "tokens/issue", Json::object());
    ASSERT_TRUE(pair.contains("accessToken")) << pair.dump();
    token_ = pair["accessToken"].template get<std::string>();
  }

  static LocalServiceLink& service() { return Traits::service(); }
  static Json control(const std::string& method, const std::string& path,
                      const Json& body = nullptr) {
    return service().control(method, path, body);
  }

  // ws://host:port/events/ws/connect from the events base it announced.
  static std::string events_ws_url() {
    std::string base = service().announced().value("KINORA_EVENTS_URL", "");
    if (base.starts_with("https://")) base = "wss://" + base.substr(8);
    if (base.starts_with("http://")) base = "ws://" + base.substr(7);
    while (base.ends_with("/")) base.pop_back();
    return base + "/events/ws/connect";
  }

  CallResult call(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    bridge_.dispatch(name, args, [promise](CallResult r) { promise->set_value(std::move(r)); });
    if (future.wait_for(kWait) != std::future_status::ready) return std::unexpected("no reply");
    return future.get();
  }
  CallResult connect(const std::string& token) {
    Json headers = Json::array({Json::array({"authorization", "Bearer " + token})});
    return call("plugin:websocket|connect", {{"url", events_ws_url()},
                                             {"onMessage", {{"__channel", kWatched}}},
                                             {"config", {{"headers", headers}}}});
  }
  CallResult send(const Json& id, Json message) {
    return call("plugin:websocket|send", {{"id", id}, {"message", std::move(message)}});
  }
  // Polls the control API until `ready` holds for the answer at `path`.
  static Json poll_control(const std::string& path, const std::function<bool(const Json&)>& ready) {
    Json answer;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      answer = control("GET", path);
      if (ready(answer)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
  }

  // Every handler call of the system's client, and those made after the
  // test let the client go.
  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<platform::WsMessage> messages;
    std::vector<std::string> ends;
    bool client_gone = false;
    int late_calls = 0;

    platform::WsHandlers handlers() {
      return {[this](platform::WsMessage m) {
                std::lock_guard lock(mutex);
                if (client_gone) ++late_calls;
                messages.push_back(std::move(m));
                cv.notify_all();
              },
              [this](std::string end) {
                std::lock_guard lock(mutex);
                if (client_gone) ++late_calls;
                ends.push_back(std::move(end));
                cv.notify_all();
              }};
    }
    bool wait(const std::function<bool()>& ready) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, kWait, ready);
    }
    void mark_gone() {
      std::lock_guard lock(mutex);
      client_gone = true;
    }
    int late() {
      std::lock_guard lock(mutex);
      return late_calls;
    }
  };

  platform::WsConnectOptions with_token(platform::WsConnectOptions options = {}) const {
    options.headers = {{"Authorization", "Bearer " + token_}};
    return options;
  }

  Opened open(platform::WsClient& client, Seen& seen, platform::WsConnectOptions options) {
    return open_url(client, seen, events_ws_url(), std::move(options));
  }
  Opened open(platform::WsClient& client, Seen& seen) { return open(client, seen, with_token()); }
  static Opened open_url(platform::WsClient& client, Seen& seen, const std::string& url,
                         platform::WsConnectOptions options) {
    auto promise = std::make_shared<std::promise<Opened>>();
    auto future = promise->get_future();
    client.connect(url, std::move(options), seen.handlers(),
                   [promise](Opened result) { promise->set_value(std::move(result)); });
    if (future.wait_for(kWait) != std::future_status::ready) {
      return std::unexpected(std::string("no answer to the handshake"));
    }
    return future.get();
  }

  // The server's id of the connection opened last.
  static int newest_connection() {
    Json list = control("GET", "ws/connections");
    return list.is_array() && !list.empty() ? list.back().value("id", 0) : 0;
  }

  // A push from the server arrives at a fresh client: the client works.
  void expect_a_working_client() {
    auto client = platform::make_ws_client("");
    Seen seen;
    auto c = open(*client, seen);
    ASSERT_TRUE(c) << c.error();
    Json push = {{"text", "still here"}, {"connection", newest_connection()}};
    ASSERT_EQ(control("POST", "ws/push", push).value("sent", 0), 1);
    ASSERT_TRUE(seen.wait([&] { return !seen.messages.empty(); })) << "no push arrived";
    EXPECT_EQ(seen.messages[0].data, "still here");
  }

  // Polls `ready` for at most `limit`.
  static bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::string token_;
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  AppConfig config_ = build_app_config([](std::string_view) { return std::nullopt; });
  CommandBridge bridge_{PagePermissions::for_config(config_), sink_};
  std::shared_ptr<WebSocketService> ws_ = register_websocket_service(bridge_, config_);
};

TYPED_TEST_SUITE_P(WebSocketContract);

TYPED_TEST_P(WebSocketContract, BearerHeaderReportsAndPushes) {
  auto id = this->connect(this->token_);
  ASSERT_TRUE(id.has_value()) << id.error();

  // Node hands headers over under lower-case names.
  Json requests = this->control("GET", "requests?path=/events/ws/connect");
  ASSERT_TRUE(requests.is_array() && !requests.empty()) << requests.dump();
  EXPECT_EQ(requests.back()["headers"].value("authorization", ""), "Bearer " + this->token_);
  EXPECT_EQ(requests.back()["status"], 101);

  const std::string report =
      R"({"key":"send_watch_data","value":{"anime_id":7,"episode":3,"translation":"AniDUB",)"
      R"("time":125,"agent":"Desktop App","anime_title":"Тест"}})";
  ASSERT_TRUE(this->send(*id, {{"type", "Text"}, {"data", report}}));
  ASSERT_TRUE(this->send(*id, Json::parse(R"({"type":"Binary","data":[1,2,3]})")));
  Json messages = this->poll_control("ws/messages", [](const Json& m) { return m.size() >= 2; });
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["data"], report);
  EXPECT_EQ(messages[0]["json"]["value"]["anime_title"], "Тест");
  EXPECT_EQ(messages[1]["binary"], true);
  EXPECT_EQ(messages[1]["data"], "AQID");

  EXPECT_EQ(this->control("POST", "ws/push", {{"text", "hello"}}).value("sent", 0), 1);
  // The page takes no binary message: one ends the connection.
  EXPECT_EQ(this->control("POST", "ws/push", {{"binaryBase64", "AP8="}}).value("sent", 0), 1);
  auto pushes = this->sink_->wait(this->kWatched, 2, this->kWait);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Text","data":"hello"})"));
  EXPECT_EQ(pushes[1], Json("WebSocket protocol error: binary messages are not accepted"));
}

TYPED_TEST_P(WebSocketContract, UnknownTokenIsRefused) {
  auto id = this->connect("not-a-token");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "HTTP error: 401 Unauthorized");
  EXPECT_EQ(this->ws_->open_connections(), 0u);
}

TYPED_TEST_P(WebSocketContract, DroppedConnectionGivesErrorText) {
  auto id = this->connect(this->token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(this->control("POST", "ws/drop", {{"mode", "terminate"}}).value("dropped", 0), 1);
  auto pushes = this->sink_->wait(this->kWatched, 1, this->kWait);
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_TRUE(pushes[0].is_string()) << pushes[0].dump();
  EXPECT_NE(pushes[0].template get<std::string>().find("error"), std::string::npos) << pushes[0];
  EXPECT_EQ(this->ws_->open_connections(), 0u);
}

TYPED_TEST_P(WebSocketContract, ServerAndPageCloses) {
  auto id = this->connect(this->token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  this->control("POST", "ws/drop", {{"mode", "close"}, {"code", 4000}, {"reason", "bye"}});
  auto pushes = this->sink_->wait(this->kWatched, 2, this->kWait);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Close","data":{"code":4000,"reason":"bye"}})"));
  EXPECT_EQ(pushes[1], "Connection closed normally");

  auto again = this->connect(this->token_);
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_TRUE(this->send(
      *again,
      Json::parse(R"({"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}})")));
  pushes = this->sink_->wait(this->kWatched, 4, this->kWait);
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[2]["type"], "Close");
  EXPECT_EQ(pushes[2]["data"]["code"], 1000);
  EXPECT_EQ(pushes[3], "Connection closed normally");
  Json open = this->poll_control("ws/connections", [](const Json& c) { return c.empty(); });
  EXPECT_EQ(open, Json::array());
}

TYPED_TEST_P(WebSocketContract, ClosingWhileTheServerNeverAnswersReturnsPromptly) {
  auto client = platform::make_ws_client("");
  typename TestFixture::Seen seen;
  auto a = this->open(*client, seen);
  ASSERT_TRUE(a) << a.error();
  auto b = this->open(*client, seen);
  ASSERT_TRUE(b) << b.error();
  // Both stay open but the server reads nothing more: the close frames the
  // client sends on its way out are never answered.
  ASSERT_EQ(this->control("POST", "ws/mute", Json::object()).value("muted", 0), 2);
  // A third connection's handshake is still waiting for the server's answer.
  Json held = {{"path", "/events/ws/connect"}, {"delayMs", 4000}, {"times", 1}};
  ASSERT_FALSE(this->control("POST", "faults", held).is_null());
  struct Answer {
    std::mutex mutex;
    int calls = 0;
    std::string error;
  };
  auto answer = std::make_shared<Answer>();
  client->connect(this->events_ws_url(), this->with_token(), seen.handlers(),
                  [answer](typename TestFixture::Opened result) {
                    std::lock_guard lock(answer->mutex);
                    ++answer->calls;
                    answer->error = result ? "connected" : result.error();
                  });
  Json requests = this->poll_control("requests?path=/events/ws/connect",
                                     [](const Json& r) { return r.is_array() && r.size() >= 3; });
  ASSERT_EQ(requests.size(), 3u) << "the held handshake never reached the server";

  const auto start = std::chrono::steady_clock::now();
  client.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  seen.mark_gone();
  EXPECT_LT(took, std::chrono::seconds(3))
      << "closing took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
      << " ms";
  {
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->calls, 1) << "the held handshake was never answered";
    EXPECT_EQ(answer->error, "Trying to work with closed connection");
  }
  TypeParam::expect_connections_released();
  EXPECT_EQ(seen.late(), 0) << "a handler ran after the client was gone";
  this->expect_a_working_client();
}

TYPED_TEST_P(WebSocketContract, NothingReachesAHandlerOnceTheClientIsGone) {
  auto client = platform::make_ws_client("");
  typename TestFixture::Seen seen;
  auto c = this->open(*client, seen);
  ASSERT_TRUE(c) << c.error();
  // The server keeps talking while the client goes away.
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    for (int i = 0; !stop; ++i) {
      this->control("POST", "ws/push", {{"text", std::to_string(i)}});
    }
  });
  ASSERT_TRUE(seen.wait([&] { return seen.messages.size() >= 5; })) << "the pushes do not arrive";
  client.reset();
  seen.mark_gone();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  talker.join();
  EXPECT_EQ(seen.late(), 0) << "a handler ran after the client was gone";
  {
    std::lock_guard lock(seen.mutex);
    // Whatever arrived before, arrived whole and in order.
    for (size_t i = 0; i < seen.messages.size(); ++i) {
      ASSERT_EQ(seen.messages[i].data, std::to_string(i));
    }
  }
  // A send on a connection of a gone client is answered at once.
  std::optional<std::expected<void, std::string>> sent;
  platform::WsMessage text;
  text.data = "too late";
  (*c)->send(std::move(text), [&](std::expected<void, std::string> r) { sent = std::move(r); });
  ASSERT_TRUE(sent.has_value()) << "the send was not answered at once";
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error(), "Trying to work with closed connection");
}

TYPED_TEST_P(WebSocketContract, OpenCloseCyclesLeaveNoThreadBehind) {
  // The system may start pool threads of its own with the first connection:
  // one full cycle first, so they are part of the count before.
  this->expect_a_working_client();
  if (this->HasFatalFailure()) return;
  const int before = TypeParam::thread_count();
  ASSERT_GT(before, 0);
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto client = platform::make_ws_client("");
    typename TestFixture::Seen seen;
    auto silent = this->open(*client, seen);
    ASSERT_TRUE(silent) << silent.error();
    Json mute = {{"connection", this->newest_connection()}};
    ASSERT_EQ(this->control("POST", "ws/mute", mute).value("muted", 0), 1);
    auto answering = this->open(*client, seen);
    ASSERT_TRUE(answering) << answering.error();
    client.reset();
  }
  // Counted while the muted connections are still open at the server: a
  // thread still waiting on one of them is left behind.
  int after = TypeParam::thread_count();
  // Idle pool threads may take a moment to go; the client's own do not come back.
  EXPECT_TRUE(
      this->eventually([&] { return (after = TypeParam::thread_count()) <= before; }, this->kWait))
      << before << " threads before the cycles, " << after << " after";
  TypeParam::expect_connections_released();
}

TYPED_TEST_P(WebSocketContract, FailedHandshakesGiveTheirTexts) {
  auto client = platform::make_ws_client("");
  const WsFailureTexts texts = TypeParam::failure_texts();
  struct Case {
    std::string url;
    std::string starts;
    std::string contains;
  };
  const std::string base = this->events_ws_url();
  for (const Case& c :
       std::vector<Case>{{"http://127.0.0.1/x", "URL error: ", texts.bad_scheme},
                         // Port 9 (discard) has no listener on a test machine.
                         {"ws://127.0.0.1:9/x", "IO error: ", texts.refused},
                         {base.substr(0, base.rfind('/')) + "/nowhere", "HTTP error: 404", ""}}) {
    SCOPED_TRACE(c.url);
    typename TestFixture::Seen seen;
    auto result = this->open_url(*client, seen, c.url, this->with_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    EXPECT_NE(result.error().find(c.contains), std::string::npos) << result.error();
  }
  // The client goes on working after its failures.
  typename TestFixture::Seen seen;
  auto c = this->open(*client, seen);
  ASSERT_TRUE(c) << c.error();
}

TYPED_TEST_P(WebSocketContract, LongMessagesArriveWholeAndLimitsEndTheConnection) {
  auto client = platform::make_ws_client("");
  typename TestFixture::Seen seen;
  auto c = this->open(*client, seen);
  ASSERT_TRUE(c) << c.error();
  // Larger than one receive: the pieces are joined into one message.
  std::string text(200 * 1024, 'x');
  for (size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('a' + i / 1000 % 26);
  ASSERT_EQ(this->control("POST", "ws/push", {{"text", text}}).value("sent", 0), 1);
  ASSERT_TRUE(seen.wait([&] { return !seen.messages.empty(); }));
  EXPECT_EQ(seen.messages[0].kind, platform::WsKind::text);
  EXPECT_TRUE(seen.messages[0].data == text) << seen.messages[0].data.size() << " bytes arrived";

  struct Case {
    const char* name;
    uint64_t max_frame;
    uint64_t max_message;
  };
  for (const Case& limit : {Case{"message", 0, 1000}, Case{"frame", 1000, 0}}) {
    SCOPED_TRACE(limit.name);
    platform::WsConnectOptions options;
    options.max_frame_size = limit.max_frame;
    options.max_message_size = limit.max_message;
    typename TestFixture::Seen small;
    auto tight = this->open(*client, small, this->with_token(options));
    ASSERT_TRUE(tight) << tight.error();
    const int id = this->newest_connection();
    ASSERT_NE(id, 0);
    ASSERT_EQ(
        this->control("POST", "ws/push", {{"text", "small"}, {"connection", id}}).value("sent", 0),
        1);
    ASSERT_EQ(
        this->control("POST", "ws/push", {{"text", std::string(2000, 'y')}, {"connection", id}})
            .value("sent", 0),
        1);
    ASSERT_TRUE(small.wait([&] { return !small.ends.empty(); })) << "the connection did not end";
    ASSERT_EQ(small.messages.size(), 1u);
    EXPECT_EQ(small.messages[0].data, "small");
    EXPECT_EQ(small.ends, std::vector<std::string>{TypeParam::failure_texts().message_too_long});
    // The client said why and the server let the connection go.
    Json left = this->poll_control("ws/connections", [id](const Json& list) {
      for (const Json& open_one : list) {
        if (open_one.value("id", 0) == id) return false;
      }
      return true;
    });
    for (const Json& open_one : left) {
      EXPECT_NE(open_one.value("id", 0), id) << "still open at the server";
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(WebSocketContract, BearerHeaderReportsAndPushes, UnknownTokenIsRefused,
                            DroppedConnectionGivesErrorText, ServerAndPageCloses,
                            ClosingWhileTheServerNeverAnswersReturnsPromptly,
                            NothingReachesAHandlerOnceTheClientIsGone,
                            OpenCloseCyclesLeaveNoThreadBehind, FailedHandshakesGiveTheirTexts,
                            LongMessagesArriveWholeAndLimitsEndTheConnection);

}  // namespace kinora::contract
