/*
 * Checks the JSON nesting limit first at the depth counter, then at the parser wrapper, the update
 * manifest decoder and the relay message handler. The small cases pass their own limit of 3, while
 * the others run against the default limit. Inputs come from one helper that wraps brackets around
 * a core, either alone or spliced into an otherwise plausible document. Most refusals are matched
 * by their exact text, so the wording and the prefixes the callers add are part of what is tested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/bridge/command_bridge.h"
#include "core/bridge/relay_protocol.h"
#include "core/config/app_config.h"
#include "core/updater/manifest.h"
#include "core/util/json_limits.h"

namespace kinora {
namespace {

// `depth` nested arrays around `core`: "[[[core]]]".
std::string nested(size_t depth, const std::string& core = "") {
  return std::string(depth, '[') + core + std::string(depth, ']');
}

// What a hostile update server or page sends: 200,000 levels in 400 KB.
constexpr size_t kHostile = 200'000;

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    bool fits;  // within 3 levels
  };
  // Depth is the highest number of brackets open at once, so siblings reuse a level. In the
  // escaped backslash case the string ends before the comma, and the outer bracket plus three more
  // make 4. In the unbalanced case six closers come before four openers: a count allowed to fall
  // to -6 would end at -2 and miss the depth of 4.
  const Case cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", true},
      {"exactly the limit", R"({"a":[{"b":1}]})", true},
      {"one more", R"({"a":[{"b":[]}]})", false},
      {"siblings do not add up", R"([[[1]],[[2]],{"x":{"y":3}}])", true},
      {"brackets inside a string", R"(["[[[[{{{{"])", true},
      {"escaped quote keeps the string open", R"(["\"[[[[[", 1])", true},
      {"escaped backslash closes it", R"(["\\", [[[1]]]])", false},
      {"unbalanced closers do not hide depth", R"(]]]]]][[[[)", false},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_json_depth(c.text, 3).has_value(), c.fits) << c.name;
  }
  EXPECT_EQ(check_json_depth(nested(4), 3).error(), "nesting deeper than 3 levels");
}

TEST(JsonDepth, DefaultLimitKeepsRealDocumentsAndStopsHostileOnes) {
  // The limit is inclusive: 512 levels parse and 513 do not. The expected texts spell the number
  // out, so a change to kMaxJsonDepth has to be repeated in them.
  EXPECT_TRUE(parse_untrusted_json(nested(kMaxJsonDepth, "1")));
  EXPECT_EQ(parse_untrusted_json(nested(kMaxJsonDepth + 1, "1")).error(),
            "nesting deeper than 512 levels");
  EXPECT_FALSE(parse_untrusted_json(nested(kHostile)));
  // Other faults still get the parser's message.
  auto bad = parse_untrusted_json("{oops");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
}

TEST(JsonDepth, HostileManifestsAreRefusedBeforeAnythingCopiesThem) {
  const std::string deep_platforms =
      R"({"version":"0.5.7","platforms":{"linux-x86_64":)" + nested(kHostile) + "}}";
  // Here the depth sits under a key beside the usual fields, so the limit has to cover the whole
  // body and not just the platforms.
  const std::string deep_notes_elsewhere =
      R"({"version":"0.5.7","url":"https://x/a","signature":"s","extra":)" + nested(kHostile) + "}";
  for (const std::string& body : {nested(kHostile), deep_platforms, deep_notes_elsewhere}) {
    auto m = updater::decode_manifest(body);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "invalid release JSON: nesting deeper than 512 levels");
  }
  // A real manifest with some nesting still decodes.
  auto ok = updater::decode_manifest(
      R"({"version":"0.5.7","platforms":{"linux-x86_64":{"url":"https://x/a","signature":"s"}}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->version_text, "0.5.7");
}

TEST(JsonDepth, HostileRelayMessagesGetAnErrorAnswer) {
  CommandBridge bridge(PagePermissions::for_config(build_app_config(
                           [](std::string_view) { return std::optional<std::string>(); })),
                       nullptr);
  // Set only by the handler, so it shows at the end that no refused message reached the command.
  bool ran = false;
  bridge.add_sync("read_json", [&](const Json&, const CallContext&) -> CallResult {
    ran = true;
    return Json(nullptr);
  });
  const std::string messages[] = {
      nested(kHostile),
      R"({"id":)" + nested(kHostile) + R"(,"cmd":"read_json","args":{}})",
      R"({"id":1,"cmd":"read_json","args":{"filename":)" + nested(kHostile) + "}}",
  };
  for (const std::string& message : messages) {
    std::optional<std::string> answer;
    handle_relay_message(bridge, message, [&](std::string a) { answer = std::move(a); });
    ASSERT_TRUE(answer);
    // The id is null even for the third message, which carries id 1: the text is refused as a
    // whole, before its id is read.
    EXPECT_EQ(Json::parse(*answer),
              (Json{{"id", nullptr},
                    {"ok", false},
                    {"error", "malformed host call: nesting deeper than 512 levels"}}));
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kinora
