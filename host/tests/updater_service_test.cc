// The updater's check against a scripted HTTP client: what it asks for and
// what it reads.
#include "app/services/updater_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/util/worker_pool.h"
#include "platform/update_target.h"

namespace kinora {
namespace {
using ::testing::HasSubstr;

// Plays the same answer to each get and records what it was asked. The tests read requests and
// body_wanted without the lock, which works because they look only after check has handed back its
// reply.
class ScriptedHttp : public platform::HttpClient {
 public:
  struct Answer {
    std::expected<int, std::string> status;  // or a network error
    std::string body;
  };
  explicit ScriptedHttp(Answer answer) : answer_(std::move(answer)) {}

  std::expected<platform::HttpResponseHead, std::string> get(
      const platform::HttpRequest& request, const platform::HeadHandler& on_head,
      const platform::ChunkHandler& on_chunk) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    // A network error ends the call before any head exists, so on_head is not called and
    // body_wanted stays false.
    if (!answer_.status) return std::unexpected(answer_.status.error());
    // The head carries the size of the whole body, so on_head can judge it before a single chunk
    // arrives.
    platform::HttpResponseHead head{*answer_.status, answer_.body.size()};
    body_wanted = on_head(head);
    if (body_wanted) {
      // Two pieces, like a network would.
      size_t half = answer_.body.size() / 2;
      // An odd length puts the extra byte in the second piece: 5 bytes arrive as 2 and 3.
      for (auto piece : {std::string_view(answer_.body).substr(0, half),
                         std::string_view(answer_.body).substr(half)}) {
        // An error from on_chunk stops the transfer and becomes the result of get.
        if (auto ok = on_chunk(piece); !ok) return std::unexpected(ok.error());
      }
    }
    return head;
  }
  void cancel_all() override {}

  std::vector<platform::HttpRequest> requests;
  bool body_wanted = false;

 private:
  std::mutex mutex_;
  Answer answer_;
};

struct NullSink : PushSink {
  void push(uint64_t, Json) override {}
};

// Runs one check through a real bridge and blocks until its reply. The default endpoint writes two
// placeholders with plain braces and the third percent-encoded, so both spellings have to be
// filled in.
CallResult check(ScriptedHttp::Answer answer, const Json& args = Json::object(),
                 std::shared_ptr<ScriptedHttp>* out = nullptr,
                 std::string endpoint =
                     "https://u.example/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D.json") {
  // Only the endpoint has a value; other names read as unset, so this lookup takes nothing from
  // the machine's environment.
  AppConfig config = build_app_config([&](std::string_view name) -> std::optional<std::string> {
    if (name == "KINORA_UPDATE_ENDPOINT") return endpoint;
    return std::nullopt;
  });
  auto http = std::make_shared<ScriptedHttp>(std::move(answer));
  if (out) *out = http;
  WorkerPool pool(1);
  // The config, the client and the pool are declared before the bridge, so they are destroyed
  // after it.
  CommandBridge bridge(PagePermissions::for_config(config), std::make_shared<NullSink>());
  register_updater_service(bridge, config, pool, UpdaterHooks{}, http);
  std::promise<CallResult> done;
  // The promise takes exactly one reply; a second set_value would throw.
  bridge.dispatch("plugin:updater|check", args,
                  [&](CallResult r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST(UpdaterService, NoContentIsNoUpdateWithoutReadingTheBody) {
  std::shared_ptr<ScriptedHttp> http;
  // The body offers 9.9.9, newer than the running 0.5.6, so the result can be "not available" only
  // if the 204 status alone decides.
  auto r = check({204, R"({"version":"9.9.9","url":"https://x","signature":"s"})"}, Json::object(),
                 &http);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"available", false}}));
  EXPECT_FALSE(http->body_wanted);
}

TEST(UpdaterService, RequestCarriesTheFilledEndpointAndCallerOptions) {
  std::shared_ptr<ScriptedHttp> http;
  // The 404 makes the check fail after the request has been recorded, and the request is all this
  // test looks at.
  auto r = check({404, ""},
                 {{"headers", {{"Accept", "text/plain"}, {"X-One", "1"}}},
                  {"timeout", 1500},
                  {"proxy", "http://proxy.example:3128"}},
                 &http);
  ASSERT_FALSE(r);
  ASSERT_EQ(http->requests.size(), 1u);
  const auto& req = http->requests[0];
  // The build's own target: "linux" here, "windows" in the Windows build.
  EXPECT_EQ(req.url, "https://u.example/" + std::string(platform::kTarget) + "/x86_64/0.5.6.json");
  EXPECT_FALSE(http->body_wanted);  // a failed status's body is never read
  // Defaults first, the caller's after them (they replace on the wire).
  EXPECT_THAT(req.headers,
              ::testing::ElementsAre(
                  std::pair<std::string, std::string>{"Accept", "application/json"},
                  std::pair<std::string, std::string>{"User-Agent", "kinora-updater/0.5.6"},
                  std::pair<std::string, std::string>{"Accept", "text/plain"},
                  std::pair<std::string, std::string>{"X-One", "1"}));
  // The caller's number counts milliseconds, so 1500 is a second and a half.
  EXPECT_EQ(req.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(req.proxy, "http://proxy.example:3128");
}

TEST(UpdaterService, CustomTargetNamesThePlatformEntry) {
  std::shared_ptr<ScriptedHttp> http;
  // The custom target is used twice: in the URL and as the key looked up under platforms. The
  // manifest has only a beta entry, so looking for the build's own target would find nothing.
  auto r = check(
      {200, R"({"version":"0.6.0","platforms":{"beta":{"url":"https://x/beta","signature":"s"}}})"},
      {{"target", "beta"}}, &http);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["available"], true);
  EXPECT_EQ(http->requests[0].url, "https://u.example/beta/x86_64/0.5.6.json");
}

TEST(UpdaterService, CheckFailures) {
  struct Case {
    const char* name;
    ScriptedHttp::Answer answer;
    Json args;
    const char* error;
  };
  // 5u << 20 is 5 MiB, over the 4 MiB limit. The blanks are not valid JSON either, so the expected
  // text also shows that size is judged before parsing.
  const Case cases[] = {
      {"network error is passed on",
       {std::unexpected("Connection refused"), ""},
       Json::object(),
       "Connection refused"},
      {"oversized manifest",
       {200, std::string(5u << 20, ' ')},
       Json::object(),
       "the release JSON is larger than 4 MiB"},
      {"bad timeout",
       {200, "{}"},
       {{"timeout", -1}},
       "invalid args `timeout` for command `plugin:updater|check`: invalid type: integer `-1`, "
       "expected a timeout in milliseconds"},
      {"bad header name",
       {200, "{}"},
       {{"headers", {{"Bad Name", "x"}}}},
       "invalid header name: \"Bad Name\""},
      {"bad target",
       {200, "{}"},
       {{"target", 5}},
       "invalid args `target` for command `plugin:updater|check`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    auto r = check(c.answer, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace kinora
