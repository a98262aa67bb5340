// The WebSocket service against the local stand-in of the events host
// (tools/local-service, a Node program), driven through its control API.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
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
constexpr auto kWait = 10s;
// The channel the page would pass as onMessage.
constexpr uint64_t kWatched = 11;

// The service as a child process: started with --exit-with-stdin, so it also
// goes away if the test binary dies.
class LocalService {
 public:
  LocalService() {
    main_js_ = std::filesystem::path(KINORA_SOURCE_DIR) / "tools/local-service/src/main.js";
    if (!std::filesystem::exists(main_js_)) return;
    cache_dir_ = std::filesystem::temp_directory_path() /
                 ("kinora-ws-local-service-" + std::to_string(getpid()));
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {
        "node",        main_js_.string(),  "--no-discord", "--no-media", "--exit-with-stdin",
        "--cache-dir", cache_dir_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ <= 0) return;
    std::string line = read_line(60s);
    try {
      env_ = Json::parse(line);
    } catch (const std::exception&) {
      env_ = nullptr;
    }
  }

  ~LocalService() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) close(stdout_);
    if (!cache_dir_.empty()) std::filesystem::remove_all(cache_dir_);
  }

  bool present() const { return std::filesystem::exists(main_js_); }
  bool started() const { return env_.is_object(); }

  // ws://host:port/events/ws/connect from the events base it announced.
  std::string events_ws_url() const {
    std::string base = env_.value("KINORA_EVENTS_URL", "");
    if (base.starts_with("https://")) base = "wss://" + base.substr(8);
    if (base.starts_with("http://")) base = "ws://" + base.substr(7);
    while (base.ends_with("/")) base.pop_back();
    return base + "/events/ws/connect";
  }

  // One control API call; the JSON answer, or null on failure.
  Json control(const char* method, const std::string& path, const Json& body = nullptr) {
    std::string url = env_.value("control", "") + path;
    SoupMessage* msg = soup_message_new(method, url.c_str());
    if (!body.is_null()) {
      std::string text = body.dump();
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session_, msg, nullptr, &error);
    Json result = nullptr;
    if (answer) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
      if (soup_message_get_status(msg) == SOUP_STATUS_OK) {
        result = Json::parse(std::string(data, size), nullptr, false);
      }
      g_bytes_unref(answer);
    } else {
      ADD_FAILURE() << path << ": " << error->message;
      g_error_free(error);
    }
    g_object_unref(msg);
    return result;
  }

 private:
  std::string read_line(std::chrono::seconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  std::filesystem::path main_js_;
  std::filesystem::path cache_dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  Json env_;
  SoupSession* session_ = soup_session_new();

 public:
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;
};

class WebSocketLocalService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new LocalService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    if (!service_->present()) GTEST_SKIP() << "tools/local-service is not in this checkout";
    ASSERT_TRUE(service_->started()) << "the local service did not print its start-up line";
    ASSERT_FALSE(service().control("POST", "reset", Json::object()).is_null());
    Json pair = service().control("POST", "tokens/issue", Json::object());
    ASSERT_TRUE(pair.contains("accessToken")) << pair.dump();
    token_ = pair["accessToken"].get<std::string>();
  }

  LocalService& service() { return *service_; }

  CallResult call(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    bridge_.dispatch(name, args, [promise](CallResult r) { promise->set_value(std::move(r)); });
    if (future.wait_for(kWait) != std::future_status::ready) return std::unexpected("no reply");
    return future.get();
  }
  CallResult connect(const std::string& token) {
    Json headers = Json::array({Json::array({"authorization", "Bearer " + token})});
    return call("plugin:websocket|connect", {{"url", service().events_ws_url()},
                                             {"onMessage", {{"__channel", kWatched}}},
                                             {"config", {{"headers", headers}}}});
  }
  CallResult send(const Json& id, Json message) {
    return call("plugin:websocket|send", {{"id", id}, {"message", std::move(message)}});
  }
  // Polls the control API until `ready` holds for the answer at `path`.
  Json poll_control(const std::string& path, const std::function<bool(const Json&)>& ready) {
    Json answer;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      answer = service().control("GET", path);
      if (ready(answer)) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
  }

  static LocalService* service_;
  std::string token_;
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  AppConfig config_ = build_app_config([](std::string_view) { return std::nullopt; });
  CommandBridge bridge_{PagePermissions::for_config(config_), sink_};
  std::shared_ptr<WebSocketService> ws_ = register_websocket_service(bridge_, config_);
};

LocalService* WebSocketLocalService::service_ = nullptr;

TEST_F(WebSocketLocalService, BearerHeaderReportsAndPushes) {
  auto id = connect(token_);
  ASSERT_TRUE(id.has_value()) << id.error();

  // Node hands headers over under lower-case names.
  Json requests = service().control("GET", "requests?path=/events/ws/connect");
  ASSERT_TRUE(requests.is_array() && !requests.empty()) << requests.dump();
  EXPECT_EQ(requests.back()["headers"].value("authorization", ""), "Bearer " + token_);
  EXPECT_EQ(requests.back()["status"], 101);

  const std::string report =
      R"({"key":"send_watch_data","value":{"anime_id":7,"episode":3,"translation":"AniDUB",)"
      R"("time":125,"agent":"Desktop App","anime_title":"Тест"}})";
  ASSERT_TRUE(send(*id, {{"type", "Text"}, {"data", report}}));
  ASSERT_TRUE(send(*id, Json::parse(R"({"type":"Binary","data":[1,2,3]})")));
  Json messages = poll_control("ws/messages", [](const Json& m) { return m.size() >= 2; });
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["data"], report);
  EXPECT_EQ(messages[0]["json"]["value"]["anime_title"], "Тест");
  EXPECT_EQ(messages[1]["binary"], true);
  EXPECT_EQ(messages[1]["data"], "AQID");

  EXPECT_EQ(service().control("POST", "ws/push", {{"text", "hello"}}).value("sent", 0), 1);
  // The page takes no binary message: one ends the connection.
  EXPECT_EQ(service().control("POST", "ws/push", {{"binaryBase64", "AP8="}}).value("sent", 0), 1);
  auto pushes = sink_->wait(kWatched, 2, kWait);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Text","data":"hello"})"));
  EXPECT_EQ(pushes[1], Json("WebSocket protocol error: binary messages are not accepted"));
}

TEST_F(WebSocketLocalService, UnknownTokenIsRefused) {
  auto id = connect("not-a-token");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "HTTP error: 401 Unauthorized");
  EXPECT_EQ(ws_->open_connections(), 0u);
}

TEST_F(WebSocketLocalService, DroppedConnectionGivesErrorText) {
  auto id = connect(token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(service().control("POST", "ws/drop", {{"mode", "terminate"}}).value("dropped", 0), 1);
  auto pushes = sink_->wait(kWatched, 1, kWait);
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_TRUE(pushes[0].is_string()) << pushes[0].dump();
  EXPECT_NE(pushes[0].get<std::string>().find("error"), std::string::npos) << pushes[0];
  EXPECT_EQ(ws_->open_connections(), 0u);
}

TEST_F(WebSocketLocalService, ServerAndPageCloses) {
  auto id = connect(token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  service().control("POST", "ws/drop", {{"mode", "close"}, {"code", 4000}, {"reason", "bye"}});
  auto pushes = sink_->wait(kWatched, 2, kWait);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Close","data":{"code":4000,"reason":"bye"}})"));
  EXPECT_EQ(pushes[1], "Connection closed normally");

  auto again = connect(token_);
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_TRUE(send(
      *again,
      Json::parse(R"({"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}})")));
  pushes = sink_->wait(kWatched, 4, kWait);
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[2]["type"], "Close");
  EXPECT_EQ(pushes[2]["data"]["code"], 1000);
  EXPECT_EQ(pushes[3], "Connection closed normally");
  Json open = poll_control("ws/connections", [](const Json& c) { return c.empty(); });
  EXPECT_EQ(open, Json::array());
}

}  // namespace
}  // namespace kinora
