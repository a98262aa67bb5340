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
#include "contract/websocket_contract.h"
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
// Upper bound for the polling loops; they leave as soon as their condition holds.
constexpr auto kWait = 10s;

// A Linux path as Wine shows it (its Z: drive is the Linux root).
std::string dos_path(std::string unix_path) {
  // For example, /tmp/a.pem becomes Z:\tmp\a.pem.
  for (char& c : unix_path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unix_path;
}

std::string env_text(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  // On success n is the length without the terminator. An unset variable gives 0 and a value too
  // long for the buffer gives the size it needs, at least 4096, so both come back as an empty
  // string.
  return n && n < 4096 ? narrow({buf, n}) : "";
}

// The service's start-up line, left by scripts/local-service-fixture.sh.
Json service_env() {
  std::string file = env_text(L"KINORA_LOCAL_SERVICE_ENV");
  // Callers see null when the variable is unset and a discarded value when the file is absent or
  // not JSON, because parsing runs with exceptions off. Neither is an object, which is what SetUp
  // tests.
  if (file.empty()) return nullptr;
  std::ifstream in(std::filesystem::path(widen(dos_path(file))));
  return Json::parse(in, nullptr, false);
}

// A whole request through WinHTTP itself, for the control API.
Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
  // Read once, on the first call, and kept for the whole run. env.value() throws on anything but
  // an object, so callers check service_env() first.
  static const Json env = service_env();
  std::string url = env.value("control", "") + path;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 ask WinHttpCrackUrl for pointers into wurl instead of copies, so wurl must live
  // until host and target are built. The path and the extra part lie next to each other there, so
  // adding their lengths yields one string such as "/requests?path=...".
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
  // The whole body goes along with the headers: both size arguments are equal, so no
  // WinHttpWriteData follows. The header length of -1 lets WinHTTP count the terminated string
  // itself.
  if (WinHttpSendRequest(r, text.empty() ? nullptr : type, DWORD(-1), text.data(),
                         static_cast<DWORD>(text.size()), static_cast<DWORD>(text.size()), 0) &&
      WinHttpReceiveResponse(r, nullptr)) {
    std::string answer;
    char buf[8192];
    DWORD n = 0;
    while (WinHttpReadData(r, buf, sizeof buf, &n) && n > 0) answer.append(buf, n);
    // An answer that is not JSON becomes a discarded value, which is not null. The is_null()
    // checks in the tests therefore catch a request that failed, not an answer of an unexpected
    // form.
    result = Json::parse(answer, nullptr, false);
  }
  WinHttpCloseHandle(r);
  WinHttpCloseHandle(c);
  WinHttpCloseHandle(s);
  return result;
}

class LocalServiceTest : public ::testing::Test {
 protected:
  // The object check must come before control(), which would throw without a start-up line. A
  // fatal failure here also keeps the test body from running.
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

// The chunk sizes are in order of arrival and add up to the size of the body. Both keep what came
// before a failure, so a cancelled transfer can still be measured.
struct Download {
  std::expected<platform::HttpResponseHead, std::string> result;
  std::vector<size_t> chunks;
  std::string body;
};

// Collects one GET. The head callback returns true whatever the status, so the body of a 503 is
// gathered too. after_chunk runs once the chunk is recorded and gets the count so far, starting at
// 1.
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
  // An MP4 file opens with a four-byte box size followed by the box type, so bytes 4 to 7 show
  // that the real file arrived.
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
    // This runs inside the client's own data callback, so cancel_all() must work while get() is
    // still on the stack. The check below leaves room for one more chunk after the cancel.
    if (n == 1) client->cancel_all();
  });
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), "the request to " + url + " was cancelled");
  EXPECT_LT(d.chunks.size(), 3u);
  // The same client is used again on purpose: cancelling is permanent for a client, and a new
  // request fails with the same text.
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
  // The lambda borrows url and other. The future is declared after them, and its destructor waits
  // for the thread, so they stay valid even when an assertion returns early.
  auto pending = std::async(std::launch::async, [&] {
    return download(*other, {url, {}, {}, {}});
  });
  // Cancelled only once the server holds the request: the client is then
  // waiting for the head, not still connecting.
  const auto seen_by = std::chrono::steady_clock::now() + kWait;
  Json seen;
  do {
    std::this_thread::sleep_for(50ms);
    // control() may give null or a discarded value, so the loop tests is_array() before empty()
    // and simply asks again.
    seen = control("GET", "requests?path=/video/1/1/episode.mp4");
  } while ((!seen.is_array() || seen.empty()) && std::chrono::steady_clock::now() < seen_by);
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << "the request never reached the server";
  // The server may list the request before the client has moved on from sending to waiting, so
  // allow it a moment.
  std::this_thread::sleep_for(200ms);
  other->cancel_all();
  // Ready must mean cancelled, not that the delay ran out: about 10 s of polling, 0.2 s of pause
  // and 5 s here make 15.2 s, still short of the 20 s the server holds the answer.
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
  // 400 ms is far below the 5000 ms delay, so the timeout has to strike first, and the message
  // must repeat the limit in milliseconds.
  auto late = download(*client, {url, {}, 400ms, {}});
  ASSERT_FALSE(late.result);
  EXPECT_EQ(late.result.error(), "the request to " + url + " timed out after 400 ms");

  struct Case {
    std::string url;
    std::string starts;
    std::string contains;
  };
  // Each message has to begin with the request's URL and name the cause somewhere after it. The
  // first case is turned down for its scheme, the second gets as far as a connection attempt;
  // 12029 is WinHTTP's code for being unable to connect.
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

  // A CA file that cannot be loaded does not stop make_http_client(); the error comes out of the
  // request made with that client.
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
  // The address has port 0, so the system picks a free one and getsockname() tells which. listen()
  // comes before the thread starts, so a client may connect as soon as the constructor returns,
  // even if accept() has not been reached.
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
      // This is how the thread ends when no client ever came: the destructor has closed the
      // listener.
      if (c == INVALID_SOCKET) return;
      char buf[4096];
      recv(c, buf, sizeof buf, 0);
      // The empty body and "Connection: close" complete the answer here, so the client has to open
      // a new connection for the target.
      std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, answer.data(), static_cast<int>(answer.size()), 0);
      shutdown(c, SD_SEND);
      closesocket(c);
    });
  }
  ~Redirector() {
    // The order matters: closing the listener releases a thread still blocked in accept(), which
    // join() would otherwise wait for without end. Winsock is given up last, as the thread uses it
    // until it finishes.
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
  // Declared before the client so that it outlives it. The redirector sends no content, so the 200
  // and the "ftyp" below can come only from the target.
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
    // Replaces the first occurrence of each key. All three must be present in the endpoint,
    // because replace() throws std::out_of_range when find() returns npos.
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

// The local service as the WebSocket contract reaches it from here.
class WineSideService final : public contract::LocalServiceLink {
 public:
  const Json& announced() const override { return env_; }
  Json control(const std::string& method, const std::string& path, const Json& body) override {
    // The qualification is needed: a plain control() would find this member and call itself
    // endlessly.
    return kinora::control(method, path, body);
  }

 private:
  Json env_ = service_env();
};

// What the shared WebSocketContract suite needs to know about this platform, handed over as its
// type parameter.
struct WindowsTraits {
  static contract::LocalServiceLink& service() {
    // Built on first use and kept until the program ends, so the start-up line is read once for
    // the whole suite.
    static WineSideService link;
    return link;
  }
  static contract::WsFailureTexts failure_texts() {
    return {"unsupported URL scheme http", "(os error 12029)",
            "Space limit exceeded: Message too long"};
  }
  static int thread_count() {
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop. -1 marks a failed snapshot and cannot be mistaken for a count, since this
    // process has at least one thread.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size is filled in.
    entry.dwSize = sizeof entry;
    int n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == self) ++n;
    }
    CloseHandle(snapshot);
    return n;
  }
  // WinHTTP lets go of every connection: a held handshake's once the server
  // has answered it (WinHTTP under Wine cannot stop that step).
  static void expect_connections_released() {
    const auto until = std::chrono::steady_clock::now() + kWait;
    // Release happens in the background, so the count is polled and the expectation below judges
    // it only after zero is reached or kWait has passed.
    while (platform::win::websocket_contexts_alive() != 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(platform::win::websocket_contexts_alive(), 0) << "connection contexts still held";
  }
};

}  // namespace

namespace contract {
// Stands in the contract namespace because the macro looks up the suite's generated names in the
// namespace where they were registered.
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, WebSocketContract, ::testing::Types<WindowsTraits>);
}  // namespace contract
}  // namespace kinora
