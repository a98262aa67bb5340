/*
 * Checks how a link on the command line is recognised, kept for the page and hidden in the log
 * line. The table tests cover the pure functions for schemes, arguments, list printing and query
 * removal. The fixture then wires a service to an event bus and a bridge, so that a link handed
 * over can be seen both as a pushed event and as the answer to a later query. Both paths run
 * synchronously, which is why the tests read their results right after each call.
 */
#include "core/links/deep_link.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "core/bridge/event_bus.h"
#include "core/config/app_config.h"
#include "support/recording_sink.h"

namespace kinora {
namespace {

TEST(DeepLinkUrl, AbsoluteUrlSchemes) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"knra://auth?access=a&refresh=r", "knra"},
      {"KNRA://anime?id=5", "knra"},
      {"knra:x", "knra"},
      {"a+b-c.d1://", "a+b-c.d1"},
      {"https://kinora.example/anime/5", "https"},
      {"knra:", std::nullopt},      // nothing after the colon
      {"1knra://x", std::nullopt},  // must start with a letter
      {"kn_ra://x", std::nullopt},  // "_" is not a scheme character
      {"kn ra://x", std::nullopt},
      {" knra://x", std::nullopt},
      {"://x", std::nullopt},
      {"knra", std::nullopt},
      {"/home/user/file.mkv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absolute_url_scheme(c.text), c.scheme) << c.text;
  }
}

TEST(DeepLinkUrl, ArgumentRules) {
  using Args = std::vector<std::string>;
  struct Case {
    Args argv;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/opt/kinora/kinora", "knra://profile?username=mika"}, "knra://profile?username=mika"},
      {{"kinora", "Knra://anime?id=7"}, "Knra://anime?id=7"},
      {{"kinora"}, std::nullopt},
      {{}, std::nullopt},
      {{"kinora", "knra://a", "knra://b"}, std::nullopt},
      {{"kinora", "https://kinora.example/"}, std::nullopt},
      {{"kinora", "knrax://a"}, std::nullopt},
      {{"kinora", "not a url"}, std::nullopt},
      // The program path is never the link, even when it looks like one.
      {{"knra://a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_in_args(c.argv, "knra"), c.link) << ::testing::PrintToString(c.argv);
  }
}

TEST(DeepLinkUrl, DebugListEscapesLikeADebugPrint) {
  struct Case {
    std::vector<std::string> items;
    std::string shown;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"kinora"}, R"(["kinora"])"},
      {{"a", "b"}, R"(["a", "b"])"},
      {{"say \"hi\"", "C:\\dir", "it's"}, R"(["say \"hi\"", "C:\\dir", "it's"])"},
      {{"l1\nl2\r\t", std::string("nul\0", 4)}, R"(["l1\nl2\r\t", "nul\0"])"},
      {{"\x1b[0m\x7f"}, R"(["\u{1b}[0m\u{7f}"])"},
      {{"Серия", "\xff"}, "[\"Серия\", \"\xEF\xBF\xBD\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_list(c.items), c.shown);
}

class DeepLinkServiceTest : public ::testing::Test {
 protected:
  DeepLinkServiceTest() {
    // The id 7 comes back as the first half of each recorded pair, which shows that the event went
    // to this channel.
    bus_.listen(kDeepLinkEvent, Channel(7, sink_));
    AppConfig config = build_app_config([](std::string_view) { return std::nullopt; });
    bridge_ = std::make_unique<CommandBridge>(PagePermissions::for_config(config), sink_);
    register_deep_link_service(*bridge_, service_);
  }

  // Asks through the bridge as the page does. The reply has to arrive before dispatch returns,
  // since got is read at once; without a good reply the caller receives a string that matches none
  // of the expected values.
  Json get_current() {
    std::optional<CallResult> got;
    bridge_->dispatch(kDeepLinkGetCurrent, Json::object(), [&](CallResult r) { got = r; });
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : Json("no answer");
  }

  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  EventBus bus_;
  // Built from bus_, so it has to stay declared after it; members are initialised in the order
  // they are declared.
  std::shared_ptr<DeepLinkService> service_ = std::make_shared<DeepLinkService>("knra", bus_);
  std::unique_ptr<CommandBridge> bridge_;
};

TEST_F(DeepLinkServiceTest, FirstStartLinkIsKeptForTheQuery) {
  EXPECT_EQ(get_current(), Json(nullptr));
  // Arguments without a link return false and leave the current value null, not an empty array.
  EXPECT_FALSE(service_->hand_over({"kinora"}));
  EXPECT_EQ(get_current(), Json(nullptr));

  EXPECT_TRUE(service_->hand_over({"kinora", "knra://anime?id=12"}));
  EXPECT_EQ(get_current(), Json::array({"knra://anime?id=12"}));
  ASSERT_EQ(sink_->all().size(), 1u);
  EXPECT_EQ(sink_->all()[0].first, 7u);
  // The inner parentheses keep the preprocessor from splitting the macro arguments at the commas
  // inside the braces.
  EXPECT_EQ(sink_->all()[0].second, (Json{{"event", "deep-link://new-url"},
                                          {"payload", Json::array({"knra://anime?id=12"})}}));
}

TEST_F(DeepLinkServiceTest, SecondInstanceHandsOverOnlyASingleLink) {
  std::ostringstream out;
  on_second_instance(*service_, {"/usr/bin/kinora", "knra://profile?username=a"}, "/home/u", out);
  // The printed line loses the query, while the event payload checked below still carries the
  // whole link.
  EXPECT_EQ(out.str(),
            "A new app instance was opened with [\"/usr/bin/kinora\", "
            "\"knra://profile?\u2026\"] and the deep link event was already triggered\n");
  ASSERT_EQ(sink_->all().size(), 1u);
  EXPECT_EQ(sink_->all()[0].second["payload"], Json::array({"knra://profile?username=a"}));

  // Two arguments, another scheme, or none: a line, but no notification, and
  // the earlier link stays current.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"kinora", "knra://a", "knra://b"}, {"kinora", "https://x.example/"}, {"kinora"}}) {
    std::ostringstream line;
    on_second_instance(*service_, argv, "", line);
    // debug_list can be used unshortened here because none of these arguments is a link with a
    // query to cut.
    EXPECT_EQ(line.str(), "A new app instance was opened with " + debug_list(argv) +
                              " and the deep link event was already triggered\n");
  }
  EXPECT_EQ(sink_->all().size(), 1u);
  EXPECT_EQ(get_current(), Json::array({"knra://profile?username=a"}));

  // A later single link replaces the earlier one and sends a second event. The text added to out
  // isn't checked again.
  on_second_instance(*service_, {"kinora", "knra://anime?id=3"}, "", out);
  EXPECT_EQ(sink_->all().size(), 2u);
  EXPECT_EQ(get_current(), Json::array({"knra://anime?id=3"}));
}

TEST_F(DeepLinkServiceTest, TheLineShowsNoTokenButThePageGetsTheWholeLink) {
  const std::string link = "knra://auth?access=eyJhY2Nlc3M.secret1&refresh=eyJyZWZyZXNo.secret2";
  std::ostringstream out;
  on_second_instance(*service_, {"/usr/bin/kinora", link}, "", out);
  EXPECT_EQ(out.str(),
            "A new app instance was opened with [\"/usr/bin/kinora\", \"knra://auth?\u2026\"] and "
            "the deep link event was already triggered\n");
  // Both tokens contain "secret", so this still catches a leak if the exact wording expected above
  // is changed.
  EXPECT_EQ(out.str().find("secret"), std::string::npos);
  EXPECT_EQ(get_current(), Json::array({link}));
}

TEST(DeepLinkUrl, LinksLoseTheirQueriesInLogs) {
  struct Case {
    const char* arg;
    const char* shown;
  };
  const Case cases[] = {
      {"knra://auth?access=a.b.c&refresh=d.e.f", "knra://auth?\u2026"},
      {"KNRA://auth?access=x", "KNRA://auth?\u2026"},
      {"knra:auth?access=x", "knra:auth?\u2026"},
      {"knra://auth#access=x", "knra://auth?\u2026"},
      {"knra://auth/x#y?z", "knra://auth/x?\u2026"},
      {"knra://anime", "knra://anime"},
      {"knra://", "knra://"},
      // Not our scheme, or not a link at all: shown as given.
      {"https://kinora.example/auth?access=x", "https://kinora.example/auth?access=x"},
      {"knrax://auth?access=x", "knrax://auth?access=x"},
      {"/usr/bin/kinora", "/usr/bin/kinora"},
      {"--flag?x", "--flag?x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_link_queries({c.arg}, "knra"), std::vector<std::string>{c.shown}) << c.arg;
  }
  // Every argument is looked at, not just a single link.
  EXPECT_EQ(without_link_queries({"kinora", "knra://a?t=1", "knra://b?t=2"}, "knra"),
            (std::vector<std::string>{"kinora", "knra://a?\u2026", "knra://b?\u2026"}));
}

}  // namespace
}  // namespace kinora
