/*
 * Follows a page's request through the host: relay messages, the permission check, argument
 * decoding and the reply that carries the call's id, with the event bus and the app config tested
 * beside them. Permissions are built from test_config, so what is allowed depends on the variables
 * a test passes in. The callbacks write to locals by reference and the results are read without
 * waiting, so replies and pushes must arrive before the call that causes them returns.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/bridge/args.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/event_bus.h"
#include "core/bridge/relay_protocol.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"
#include "support/recording_sink.h"

namespace kinora {
namespace {

// A name missing from `env` answers nullopt, as an unset variable would; a name mapped to an empty
// text counts as found. The lambda keeps its own copy of the map.
AppConfig test_config(std::map<std::string, std::string> env = {}) {
  return build_app_config([env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// The refused operations are registered too, with a handler that would answer "ran". That is what
// separates the two errors: a registered name that is not permitted gets the ACL text, while a
// name without a handler, such as drop_tables, is "not found".
TEST(PagePermissions, AllowedRefusedAndUnknown) {
  AppConfig config = test_config();
  CommandBridge bridge(PagePermissions::for_config(config), nullptr);
  for (const char* name : {"plugin:process|restart", "plugin:process|exit", "plugin:os|hostname",
                           "plugin:window|minimize", "read_json"}) {
    bridge.add_sync(name,
                    [](const Json&, const CallContext&) -> CallResult { return Json("ran"); });
  }
  auto call = [&](const char* name, Json args = Json::object()) {
    // Starts as an error, so a dispatch that never replies fails the comparisons below with "no
    // reply".
    CallResult out = std::unexpected(std::string("no reply"));
    bridge.dispatch(name, args, [&](CallResult r) { out = std::move(r); });
    return out;
  };
  EXPECT_EQ(call("plugin:process|restart").error(),
            "Command plugin:process|restart not allowed by ACL");
  EXPECT_EQ(call("plugin:process|exit").error(), "Command plugin:process|exit not allowed by ACL");
  EXPECT_EQ(call("plugin:os|hostname").error(), "Command plugin:os|hostname not allowed by ACL");
  EXPECT_EQ(call("plugin:nothing|here").error(), "Command plugin:nothing|here not found");
  EXPECT_EQ(call("drop_tables").error(), "Command drop_tables not found");
  EXPECT_EQ(*call("plugin:window|minimize"), Json("ran"));
  EXPECT_EQ(*call("read_json"), Json("ran"));
}

// Runs the permission check without a bridge. open_url takes web, mailto and tel addresses on
// whatever host, while open_path takes only addresses under the two configured sites. One site is
// given without a trailing "/" and the other with it, and paths below both must pass.
TEST(PagePermissions, OpenerPatterns) {
  PagePermissions p = PagePermissions::for_config(
      test_config({{"KINORA_SITE_URL", "https://kinora.example"},
                   {"KINORA_SHORT_SITE_URL", "https://knra.kinora.example/"}}));
  struct Case {
    const char* op;
    const char* key;
    const char* value;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:opener|open_url", "url", "https://anywhere.example/x", true},
      {"plugin:opener|open_url", "url", "http://127.0.0.1:8080/", true},
      {"plugin:opener|open_url", "url", "mailto:help@kinora.example", true},
      {"plugin:opener|open_url", "url", "tel:+70000000000", true},
      {"plugin:opener|open_url", "url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "url", "javascript:alert(1)", false},
      {"plugin:opener|open_url", "url", "knra://auth", false},
      {"plugin:opener|open_path", "path", "https://kinora.example/auth/goapp", true},
      {"plugin:opener|open_path", "path", "https://knra.kinora.example/anime/5", true},
      {"plugin:opener|open_path", "path", "https://kinora.example/", true},
      {"plugin:opener|open_path", "path", "https://evil.example/auth/goapp", false},
      {"plugin:opener|open_path", "path", "https://kinora.example.evil.example/x", false},
      {"plugin:opener|open_path", "path", "http://kinora.example/auth", false},
      {"plugin:opener|open_path", "path", "/usr/bin/xterm", false},
      // Hostile addresses, for both operations.
      {"plugin:opener|open_url", "url", "data:text/html,<script>x</script>", false},
      {"plugin:opener|open_url", "url", "blob:kinora://app/1f0e", false},
      {"plugin:opener|open_url", "url", "kinora://app/index.html", false},
      {"plugin:opener|open_url", "url", "JavaScript:alert(1)", false},
      {"plugin:opener|open_url", "url", "HTTPS://anywhere.example/x", false},
      {"plugin:opener|open_url", "url", " https://anywhere.example/x", false},
      {"plugin:opener|open_url", "url", "\thttps://anywhere.example/x", false},
      {"plugin:opener|open_url", "url", "https://anywhere.example/x\nfile:///etc/passwd", false},
      {"plugin:opener|open_url", "url", "https://anywhere.example/x y", false},
      {"plugin:opener|open_url", "url", "https://anywhere.example/\x7f", false},
      {"plugin:opener|open_path", "path", "https://kinora.example/\r\nfile:///etc/passwd", false},
      {"plugin:opener|open_path", "path", "https://kinora.example/a b", false},
      {"plugin:opener|open_path", "path", "file:///home", false},
      {"plugin:opener|open_path", "path", "javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = p.check(c.op, Json{{c.key, c.value}});
    // An ASSERT, because error() below may be read only when the check really refused.
    // SCOPED_TRACE adds the address to the failure message.
    ASSERT_EQ(r.has_value(), c.allowed);
    // A refused address answers the list's own refusal, nothing made up.
    if (!c.allowed) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.op + " not allowed by ACL");
    }
  }
}

TEST(PagePermissions, OpenerRefusesAnAddressWithANul) {
  PagePermissions p = PagePermissions::for_config(test_config());
  // The length is given because a plain literal would stop at the NUL: 25 characters up to the
  // "/", the NUL itself, then 18 more make 44. Cut at 25, the text would be an ordinary https
  // address and the test would prove nothing.
  const std::string nul("https://anywhere.example/\0file:///etc/passwd", 44);
  EXPECT_FALSE(p.check("plugin:opener|open_url", Json{{"url", nul}}));
}

TEST(GlobMatch, Wildcards) {
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(glob_match("https://h/**", "https://h/"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_FALSE(glob_match("https://h/**", "https://h"));
  EXPECT_TRUE(glob_match("*", ""));
}

// The texts are compared whole, since the page receives them as they are. The table varies only
// the JSON kind; the prefix with the argument and command names stays the same.
TEST(Args, DecodingTexts) {
  const std::string cmd = "update_rich_presence";
  struct Case {
    Json value;
    std::string reason;
  };
  const Case cases[] = {
      {5, "invalid type: integer `5`, expected a string"},
      {-3, "invalid type: integer `-3`, expected a string"},
      {1.5, "invalid type: floating point `1.5`, expected a string"},
      {nullptr, "invalid type: null, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
      {Json::array(), "invalid type: sequence, expected a string"},
      {true, "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = args::text(Json{{"details", c.value}}, "details", cmd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `details` for command `update_rich_presence`: " + c.reason);
  }
  // A missing key is reported differently from a wrong type: the reason names the command and the
  // key once more.
  EXPECT_EQ(args::text(Json{{"details", "x"}}, "largeImage", cmd).error(),
            "invalid args `largeImage` for command `update_rich_presence`: command "
            "update_rich_presence missing required key largeImage");
  EXPECT_EQ(args::boolean(Json{{"value", "yes"}}, "value", "plugin:window|set_fullscreen").error(),
            "invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: string "
            "\"yes\", expected a boolean");
  // An empty string is a valid text, and keys that were not asked for are ignored.
  EXPECT_EQ(*args::text(Json{{"details", ""}, {"extra", 1}}, "details", cmd), "");
}

// Two listeners share one sink and are told apart by channel number. Of two emits only the first
// may arrive, on channel 7: the second comes after unlisten, and channel 8 listens to another
// event. unlisten needs both the event name and the id that listen returned.
TEST(EventBus, ListenEmitUnlisten) {
  auto sink = std::make_shared<test::RecordingSink>();
  EventBus bus;
  uint64_t a = bus.listen("deep-link://new-url", Channel(7, sink));
  bus.listen("other", Channel(8, sink));
  bus.emit("deep-link://new-url", Json::array({"knra://anime?id=5"}));
  bus.unlisten("deep-link://new-url", a);
  bus.emit("deep-link://new-url", Json::array({"knra://x"}));
  auto pushes = sink->all();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].first, 7u);
  EXPECT_EQ(pushes[0].second, (Json{{"event", "deep-link://new-url"},
                                    {"payload", Json::array({"knra://anime?id=5"})}}));
}

// One good call, one for a command without a handler and one text that is not JSON; each must
// produce exactly one reply, in the order sent.
TEST(RelayProtocol, RepliesCarryTheCallId) {
  CommandBridge bridge(PagePermissions::for_config(test_config()), nullptr);
  bridge.add_sync("read_json", [](const Json& a, const CallContext&) -> CallResult {
    return Json(a.value("filename", ""));
  });
  std::vector<Json> replies;
  auto reply = [&](std::string text) { replies.push_back(Json::parse(text)); };
  handle_relay_message(bridge, R"({"id":3,"cmd":"read_json","args":{"filename":"a.json"}})", reply);
  handle_relay_message(bridge, R"({"id":4,"cmd":"plugin:process|restart","args":{}})", reply);
  handle_relay_message(bridge, "not json", reply);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], (Json{{"id", 3}, {"ok", true}, {"value", "a.json"}}));
  // The permission test gets the ACL text for this same command. Here only read_json is
  // registered, so the answer is "not found".
  EXPECT_EQ(
      replies[1],
      (Json{{"id", 4}, {"ok", false}, {"error", "Command plugin:process|restart not found"}}));
  // A message that cannot be parsed still gets a failure reply; its id and error text are left
  // open here.
  EXPECT_EQ(replies[2]["ok"], false);
}

TEST(AppConfig, DefaultsAndOverrides) {
  AppConfig plain = test_config();
  EXPECT_EQ(plain.identifier, "tv.kinora.client");
  EXPECT_EQ(plain.identifier.size(), 16u);
  // Compared with a literal, so this line has to change along with the version the config reports.
  EXPECT_EQ(plain.version, "0.5.6");
  EXPECT_EQ(plain.window.width, 1024);
  EXPECT_EQ(plain.window.min_height, 650);
  EXPECT_FALSE(plain.window.decorations);
  // These two are checked by length alone, which catches a default that was cut short or padded.
  EXPECT_EQ(plain.settings.update_pubkey.size(), 152u);
  EXPECT_EQ(plain.settings.discord_app_id.size(), 19u);
  EXPECT_TRUE(plain.settings.page_overrides.empty());

  AppConfig local = test_config({{"KINORA_API_URL", "http://127.0.0.1:9/"},
                                 {"KINORA_UPDATE_ENDPOINT", "https://127.0.0.1:10/m.json"}});
  // Overrides are kept exactly as given, trailing "/" included.
  EXPECT_EQ(local.settings.api_url, "http://127.0.0.1:9/");
  EXPECT_EQ(local.settings.update_endpoint, "https://127.0.0.1:10/m.json");
  // Only page-facing overrides reach the page.
  EXPECT_EQ(local.settings.page_overrides, (Json{{"KINORA_API_URL", "http://127.0.0.1:9/"}}));
}

}  // namespace
}  // namespace kinora
