// The WinHTTP clients (updater downloads, the page's WebSockets) against
// the local service, which runs on the Linux side of Wine.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on
#include <winhttp.h>
#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/services/websocket.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"
#include "platform/http_client.h"
#include "platform/websocket_client.h"
#include "platform/windows/winhttp_common.h"
#include "support/recording_sink.h"
#include "windows/win_test_support.h"

namespace kinora {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;
constexpr auto kWait = 10s;
constexpr uint64_t kWatched = 11;

// A Linux path as Wine shows it (its Z: drive is the Linux root).
std::string dos_path(std::string unix_path) {
  for (char& c : unix_path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unix_path;
}

std::string env_text(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? narrow({buf, n}) : "";
}

// The service's start-up line, left by scripts/local-service-fixture.sh.
Json service_env() {
  std::string file = env_text(L"KINORA_LOCAL_SERVICE_ENV");
  if (file.empty()) return nullptr;
  std::ifstream in(std::filesystem::path(widen(dos_path(file))));
  return Json::parse(in, nullptr, false);
}

// A whole request through WinHTTP itself, for the control API.
Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
  static const Json env = service_env();
  std::string url = env.value("control", "") + path;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  std::wstring wurl = widen(url);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return nullptr;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
  HINTERNET s = WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET c = WinHttpConnect(s, host.c_str(), parts.nPort, 0);
  HINTERNET r =
      WinHttpOpenRequest(c, widen(method).c_str(), target.c_str(), nullptr, nullptr, nullptr, 0);
  std::string text = body.is_null() ? "" : body.dump();
  const wchar_t* type = L"Content-Type: application/json\r\n";
  Json result = nullptr;
  if (WinHttpSendRequest(r, text.empty() ? nullptr : type, DWORD(-1), text.data(),
                         static_cast<DWORD>(text.size()), static_cast<DWORD>(text.size()), 0) &&
      WinHttpReceiveResponse(r, nullptr)) {
    std::string answer;
    char buf[8192];
    DWORD n = 0;
    while (WinHttpReadData(r, buf, sizeof buf, &n) && n > 0) answer.append(buf, n);
    result = Json::parse(answer, nullptr, false);
  }
  WinHttpCloseHandle(r);
  WinHttpCloseHandle(c);
  WinHttpCloseHandle(s);
  return result;
}

class LocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = service_env();
    ASSERT_TRUE(env_.is_object()) << "no start-up line of the local service "
                                     "(KINORA_LOCAL_SERVICE_ENV)";
    ASSERT_FALSE(control("POST", "reset", Json::object()).is_null());
  }
  std::string media(const std::string& path) const {
    std::string base = env_.value("KINORA_MEDIA_URL", "");
    while (base.ends_with("/")) base.pop_back();
    return base + path;
  }
  Json env_;
};

struct Download {
  std::expected<platform::HttpResponseHead, std::string> result;
  std::vector<size_t> chunks;
  std::string body;
};

Download download(platform::HttpClient& client, platform::HttpRequest request,
                  const std::function<void(size_t)>& after_chunk = {}) {
  Download d;
  d.result = client.get(
      request, [](const platform::HttpResponseHead&) { return true; },
      [&](std::string_view chunk) -> std::expected<void, std::string> {
        d.chunks.push_back(chunk.size());
        d.body.append(chunk);
        if (after_chunk) after_chunk(d.chunks.size());
        return {};
      });
  return d;
}

using WinHttpDownloads = LocalServiceTest;

TEST_F(WinHttpDownloads, PlainHttpArrivesWholeInProgressiveChunks) {
  auto client = platform::make_http_client({});
  auto d = download(*client, {media("/video/1/1/episode.mp4"), {{"Accept", "*/*"}}, 30s, {}});
  ASSERT_TRUE(d.result) << d.result.error();
  EXPECT_EQ(d.result->status, 200);
  ASSERT_TRUE(d.result->content_length);
  EXPECT_EQ(d.body.size(), *d.result->content_length);
  EXPECT_GT(d.chunks.size(), 2u) << "the body came in one piece: no progress to show";
  EXPECT_EQ(d.body.substr(4, 4), "ftyp");
  // The request went out with our header.
  Json seen = control("GET", "requests?path=/video/1/1/episode.mp4");
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << seen.dump();
  EXPECT_EQ(seen.back()["headers"].value("accept", ""), "*/*");
}

TEST_F(WinHttpDownloads, StatusesAreAnswersNotErrors) {
  auto client = platform::make_http_client({});
  Json fault = {{"path", "/video/1/1/episode.mp4"}, {"status", 503}, {"body", "busy"}};
  ASSERT_FALSE(control("POST", "faults", fault).is_null());
  auto d = download(*client, {media("/video/1/1/episode.mp4"), {}, 10s, {}});
  ASSERT_TRUE(d.result) << d.result.error();
  EXPECT_EQ(d.result->status, 503);
  EXPECT_EQ(d.body, "busy");
}

TEST_F(WinHttpDownloads, CancelEndsTheTransferAndEveryLaterOne) {
  auto client = platform::make_http_client({});
  const std::string url = media("/video/1/1/episode.mp4");
  // Mid-body: cancelled from the progress callback after the first chunk.
  auto d = download(*client, {url, {}, 30s, {}}, [&](size_t n) {
    if (n == 1) client->cancel_all();
  });
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), "the request to " + url + " was cancelled");
  EXPECT_LT(d.chunks.size(), 3u);
  auto later = download(*client, {url, {}, 30s, {}});
  ASSERT_FALSE(later.result);
  EXPECT_EQ(later.result.error(), "the request to " + url + " was cancelled");
}

TEST_F(WinHttpDownloads, CancelEndsARequestWaitingForItsHead) {
  const std::string url = media("/video/1/1/episode.mp4");
  // Waiting for a head that the server holds back: cancelled from another
  // thread, the call returns at once.
  auto other = platform::make_http_client({});
  Json slow = {{"path", "/video/1/1/episode.mp4"}, {"delayMs", 20000}};
  ASSERT_FALSE(control("POST", "faults", slow).is_null());
  auto pending = std::async(std::launch::async, [&] {
    return download(*other, {url, {}, {}, {}});
  });
  // Cancelled only once the server holds the request: the client is then
  // waiting for the head, not still connecting.
  const auto seen_by = std::chrono::steady_clock::now() + kWait;
  Json seen;
  do {
    std::this_thread::sleep_for(50ms);
    seen = control("GET", "requests?path=/video/1/1/episode.mp4");
  } while ((!seen.is_array() || seen.empty()) && std::chrono::steady_clock::now() < seen_by);
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << "the request never reached the server";
  std::this_thread::sleep_for(200ms);
  other->cancel_all();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "cancel did not end the request";
  auto held = pending.get();
  ASSERT_FALSE(held.result);
  EXPECT_EQ(held.result.error(), "the request to " + url + " was cancelled");
}

TEST_F(WinHttpDownloads, TimeoutsAndFailuresSayWhatHappened) {
  auto client = platform::make_http_client({});
  const std::string url = media("/video/1/1/episode.mp4");
  Json slow = {{"path", "/video/1/1/episode.mp4"}, {"delayMs", 5000}};
  ASSERT_FALSE(control("POST", "faults", slow).is_null());
  auto late = download(*client, {url, {}, 400ms, {}});
  ASSERT_FALSE(late.result);
  EXPECT_EQ(late.result.error(), "the request to " + url + " timed out after 400 ms");

  struct Case {
    std::string url;
    std::string starts;
    std::string contains;
  };
  for (const Case& c : std::vector<Case>{
           {"ftp://127.0.0.1/x",
            "error sending request for url (ftp://127.0.0.1/x): ", "unsupported URL scheme ftp"},
           // Port 9 (discard) has no listener on a test machine.
           {"http://127.0.0.1:9/x",
            "error sending request for url (http://127.0.0.1:9/x): ", "(os error 12029)"}}) {
    SCOPED_TRACE(c.url);
    auto d = download(*client, {c.url, {}, 5s, {}});
    ASSERT_FALSE(d.result);
    EXPECT_TRUE(d.result.error().starts_with(c.starts)) << d.result.error();
    EXPECT_NE(d.result.error().find(c.contains), std::string::npos) << d.result.error();
  }

  auto broken = platform::make_http_client({"Z:\\no\\such\\ca.pem"});
  auto d = download(*broken, {url, {}, 5s, {}});
  ASSERT_FALSE(d.result);
  EXPECT_TRUE(
      d.result.error().starts_with("could not load the trusted CA file Z:\\no\\such\\ca.pem"))
      << d.result.error();
}

// A one-shot loopback server answering every request with a redirect.
class Redirector {
 public:
  explicit Redirector(std::string location) : location_(std::move(location)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] {
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      char buf[4096];
      recv(c, buf, sizeof buf, 0);
      std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, answer.data(), static_cast<int>(answer.size()), 0);
      shutdown(c, SD_SEND);
      closesocket(c);
    });
  }
  ~Redirector() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/moved"; }

 private:
  std::string location_;
  SOCKET listener_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(WinHttpDownloads, RedirectsAreFollowed) {
  Redirector moved(media("/video/1/1/episode.mp4"));
  auto client = platform::make_http_client({});
  auto d = download(*client, {moved.url(), {}, 30s, {}});
  ASSERT_TRUE(d.result) << d.result.error();
  EXPECT_EQ(d.result->status, 200);
  EXPECT_EQ(d.body.substr(4, 4), "ftyp");
}

TEST_F(WinHttpDownloads, HttpsTrustsTheExtraCaAndOnlyIt) {
  std::string manifest = env_.value("KINORA_UPDATE_ENDPOINT", "");
  ASSERT_FALSE(manifest.empty());
  // By name, as a real update host is reached: Wine's certificate policy
  // does not match an IP address against the certificate's IP entries (it
  // reports the name invalid, 12038, and WinHTTP ends the handshake with
  // 12157). The local certificate names both.
  for (auto [key, value] :
       {std::pair{"{{target}}", "windows"}, {"{{arch}}", "x86_64"}, {"127.0.0.1", "localhost"}}) {
    manifest.replace(manifest.find(key), std::string(key).size(), value);
  }
  const std::string ca = dos_path(env_.value("KINORA_CA_FILE", ""));

  // The refusal first: Wine's WinHTTP keeps verified connections in one pool
  // for the whole process and would hand the trusting client's one over.
  auto plain = platform::make_http_client({});
  auto refused = download(*plain, {manifest, {}, 15s, {}});
  ASSERT_FALSE(refused.result) << "a certificate of an unknown CA was taken";
  EXPECT_TRUE(refused.result.error().starts_with("error sending request for url (" + manifest))
      << refused.result.error();

  auto trusting = platform::make_http_client({ca});
  auto d = download(*trusting, {manifest, {}, 15s, {}});
  ASSERT_TRUE(d.result) << d.result.error();
  // No update is offered for Windows: the server answers, which is what counts.
  EXPECT_GT(d.result->status, 0);
}

class WinHttpWebSocket : public LocalServiceTest {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Json pair = control("POST", "tokens/issue", Json::object());
    ASSERT_TRUE(pair.contains("accessToken")) << pair.dump();
    token_ = pair["accessToken"].get<std::string>();
  }
  std::string events_ws_url() const {
    std::string base = env_.value("KINORA_EVENTS_URL", "");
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
  Json poll_control(const std::string& path, const std::function<bool(const Json&)>& ready) {
    Json answer;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      answer = control("GET", path);
      if (ready(answer)) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
  }

  std::string token_;
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  AppConfig config_ = build_app_config([](std::string_view) { return std::nullopt; });
  CommandBridge bridge_{PagePermissions::for_config(config_), sink_};
  std::shared_ptr<WebSocketService> ws_ = register_websocket_service(bridge_, config_);
};

TEST_F(WinHttpWebSocket, HeadersTextBothWaysBinaryOnlyOut) {
  auto id = connect(token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  Json requests = control("GET", "requests?path=/events/ws/connect");
  ASSERT_TRUE(requests.is_array() && !requests.empty()) << requests.dump();
  EXPECT_EQ(requests.back()["headers"].value("authorization", ""), "Bearer " + token_);
  EXPECT_EQ(requests.back()["status"], 101);

  const std::string report = R"({"key":"send_watch_data","value":{"anime_title":"Тест"}})";
  ASSERT_TRUE(send(*id, {{"type", "Text"}, {"data", report}}));
  ASSERT_TRUE(send(*id, Json::parse(R"({"type":"Binary","data":[1,2,3]})")));
  Json messages = poll_control("ws/messages", [](const Json& m) { return m.size() >= 2; });
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["data"], report);
  EXPECT_EQ(messages[1]["binary"], true);
  EXPECT_EQ(messages[1]["data"], "AQID");

  EXPECT_EQ(control("POST", "ws/push", {{"text", "hello"}}).value("sent", 0), 1);
  EXPECT_EQ(control("POST", "ws/push", {{"binaryBase64", "AP8="}}).value("sent", 0), 1);
  auto pushes = sink_->wait(kWatched, 2, kWait);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json::parse(R"({"type":"Text","data":"hello"})"));
  // The page takes no binary message: one ends the connection.
  EXPECT_EQ(pushes[1], Json("WebSocket protocol error: binary messages are not accepted"));
}

TEST_F(WinHttpWebSocket, CloseCodesFromTheServerAndFromThePage) {
  auto id = connect(token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  control("POST", "ws/drop", {{"mode", "close"}, {"code", 4000}, {"reason", "bye"}});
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

TEST_F(WinHttpWebSocket, RefusalsAndBreaksGiveTheirTexts) {
  auto refused = connect("not-a-token");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "HTTP error: 401 Unauthorized");
  EXPECT_EQ(ws_->open_connections(), 0u);

  auto id = connect(token_);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(control("POST", "ws/drop", {{"mode", "terminate"}}).value("dropped", 0), 1);
  auto pushes = sink_->wait(kWatched, 1, kWait);
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_TRUE(pushes[0].is_string()) << pushes[0].dump();
  EXPECT_NE(pushes[0].get<std::string>().find("error"), std::string::npos) << pushes[0];
  EXPECT_EQ(ws_->open_connections(), 0u);
}

// The platform client itself, below the bridge: what its handlers see, and
// when, around the client's end.
class WinWsClient : public WinHttpWebSocket {
 protected:
  using Opened = std::expected<std::shared_ptr<platform::WsConnection>, std::string>;

  // Every handler call, and those made after the test let the client go.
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
    auto promise = std::make_shared<std::promise<Opened>>();
    auto future = promise->get_future();
    client.connect(events_ws_url(), std::move(options), seen.handlers(),
                   [promise](Opened result) { promise->set_value(std::move(result)); });
    if (future.wait_for(kWait) != std::future_status::ready) {
      return std::unexpected(std::string("no answer to the handshake"));
    }
    return future.get();
  }
  Opened open(platform::WsClient& client, Seen& seen) { return open(client, seen, with_token()); }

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

  static int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == self) ++n;
    }
    CloseHandle(snapshot);
    return n;
  }

  // Polls `ready` for at most `limit`.
  static bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

TEST_F(WinWsClient, ClosingWhileTheServerNeverAnswersReturnsPromptly) {
  auto client = platform::make_ws_client("");
  Seen seen;
  auto a = open(*client, seen);
  ASSERT_TRUE(a) << a.error();
  auto b = open(*client, seen);
  ASSERT_TRUE(b) << b.error();
  // Both stay open but the server reads nothing more: the close frames the
  // client sends on its way out are never answered.
  ASSERT_EQ(control("POST", "ws/mute", Json::object()).value("muted", 0), 2);
  // A third connection's handshake is still waiting for the server's answer.
  Json held = {{"path", "/events/ws/connect"}, {"delayMs", 4000}, {"times", 1}};
  ASSERT_FALSE(control("POST", "faults", held).is_null());
  struct Answer {
    std::mutex mutex;
    int calls = 0;
    std::string error;
  };
  auto answer = std::make_shared<Answer>();
  client->connect(events_ws_url(), with_token(), seen.handlers(), [answer](Opened result) {
    std::lock_guard lock(answer->mutex);
    ++answer->calls;
    answer->error = result ? "connected" : result.error();
  });
  Json requests = poll_control("requests?path=/events/ws/connect",
                               [](const Json& r) { return r.is_array() && r.size() >= 3; });
  ASSERT_EQ(requests.size(), 3u) << "the held handshake never reached the server";

  const auto start = std::chrono::steady_clock::now();
  client.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  seen.mark_gone();
  EXPECT_LT(took, 3s) << "closing took "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  {
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->calls, 1) << "the held handshake was never answered";
    EXPECT_EQ(answer->error, "Trying to work with closed connection");
  }
  // WinHTTP lets go of every connection: the held handshake's once the
  // server has answered it (WinHTTP under Wine cannot stop that step).
  EXPECT_TRUE(eventually([] { return platform::win::websocket_contexts_alive() == 0; }, kWait))
      << platform::win::websocket_contexts_alive() << " connection contexts still held";
  EXPECT_EQ(seen.late(), 0) << "a handler ran after the client was gone";
  expect_a_working_client();
}

TEST_F(WinWsClient, NothingReachesAHandlerOnceTheClientIsGone) {
  auto client = platform::make_ws_client("");
  Seen seen;
  auto c = open(*client, seen);
  ASSERT_TRUE(c) << c.error();
  // The server keeps talking while the client goes away.
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    for (int i = 0; !stop; ++i) {
      control("POST", "ws/push", {{"text", std::to_string(i)}});
    }
  });
  ASSERT_TRUE(seen.wait([&] { return seen.messages.size() >= 5; })) << "the pushes do not arrive";
  client.reset();
  seen.mark_gone();
  std::this_thread::sleep_for(500ms);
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

TEST_F(WinWsClient, OpenCloseCyclesLeaveNoThreadBehind) {
  // WinHTTP starts pool threads of its own with the first connection: one
  // full cycle first, so they are part of the count before.
  expect_a_working_client();
  if (HasFatalFailure()) return;
  const int before = thread_count();
  ASSERT_GT(before, 0);
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto client = platform::make_ws_client("");
    Seen seen;
    auto silent = open(*client, seen);
    ASSERT_TRUE(silent) << silent.error();
    Json mute = {{"connection", newest_connection()}};
    ASSERT_EQ(control("POST", "ws/mute", mute).value("muted", 0), 1);
    auto answering = open(*client, seen);
    ASSERT_TRUE(answering) << answering.error();
    client.reset();
  }
  // Counted while the muted connections are still open at the server: a
  // thread still waiting on one of them is left behind.
  int after = thread_count();
  // Idle pool threads may take a moment to go; the client's own do not come back.
  EXPECT_TRUE(eventually([&] { return (after = thread_count()) <= before; }, kWait))
      << before << " threads before the cycles, " << after << " after";
  EXPECT_TRUE(eventually([] { return platform::win::websocket_contexts_alive() == 0; }, kWait))
      << platform::win::websocket_contexts_alive() << " connection contexts still held";
}

TEST_F(WinWsClient, FailedHandshakesGiveTheirTexts) {
  auto client = platform::make_ws_client("");
  struct Case {
    std::string url;
    std::string starts;
    std::string contains;
  };
  const std::string base = events_ws_url();
  for (const Case& c :
       std::vector<Case>{{"http://127.0.0.1/x", "URL error: ", "unsupported URL scheme http"},
                         // Port 9 (discard) has no listener on a test machine.
                         {"ws://127.0.0.1:9/x", "IO error: ", "(os error 12029)"},
                         {base.substr(0, base.rfind('/')) + "/nowhere", "HTTP error: 404", ""}}) {
    SCOPED_TRACE(c.url);
    Seen seen;
    auto promise = std::make_shared<std::promise<Opened>>();
    auto future = promise->get_future();
    client->connect(c.url, with_token(), seen.handlers(),
                    [promise](Opened result) { promise->set_value(std::move(result)); });
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready) << "no answer";
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    EXPECT_NE(result.error().find(c.contains), std::string::npos) << result.error();
  }
  // The client goes on working after its failures.
  Seen seen;
  auto c = open(*client, seen);
  ASSERT_TRUE(c) << c.error();
}

TEST_F(WinWsClient, LongMessagesArriveWholeAndLimitsEndTheConnection) {
  auto client = platform::make_ws_client("");
  Seen seen;
  auto c = open(*client, seen);
  ASSERT_TRUE(c) << c.error();
  // Larger than one receive: the pieces are joined into one message.
  std::string text(200 * 1024, 'x');
  for (size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('a' + i / 1000 % 26);
  ASSERT_EQ(control("POST", "ws/push", {{"text", text}}).value("sent", 0), 1);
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
    Seen small;
    auto tight = open(*client, small, with_token(options));
    ASSERT_TRUE(tight) << tight.error();
    Json connections = control("GET", "ws/connections");
    ASSERT_FALSE(connections.empty());
    const int id = connections.back().value("id", 0);
    ASSERT_EQ(control("POST", "ws/push", {{"text", "small"}, {"connection", id}}).value("sent", 0),
              1);
    ASSERT_EQ(control("POST", "ws/push", {{"text", std::string(2000, 'y')}, {"connection", id}})
                  .value("sent", 0),
              1);
    ASSERT_TRUE(small.wait([&] { return !small.ends.empty(); })) << "the connection did not end";
    ASSERT_EQ(small.messages.size(), 1u);
    EXPECT_EQ(small.messages[0].data, "small");
    EXPECT_EQ(small.ends, std::vector<std::string>{"Space limit exceeded: Message too long"});
    // The client said why and the server let the connection go.
    Json left = poll_control("ws/connections", [id](const Json& list) {
      for (const Json& open_one : list) {
        if (open_one.value("id", 0) == id) return false;
      }
      return true;
    });
    for (const Json& open_one : left)
      EXPECT_NE(open_one.value("id", 0), id) << "still open at the server";
  }
}

}  // namespace
}  // namespace kinora
