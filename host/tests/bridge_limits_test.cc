/*
 * Checks what the command bridge answers to deep-link operations and how args::integer treats
 * numbers at the edges of int64_t. Both tests run a table of inputs against exact error texts, so
 * a change of wording fails here too. The first goes through a real bridge, by way of make_bridge
 * and call; the second calls the decoder directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/bridge/args.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/event_bus.h"
#include "core/config/app_config.h"
#include "core/links/deep_link.h"

namespace kinora {
namespace {

// The lookup finds no variable, so the permissions come from the config's defaults.
CommandBridge make_bridge() {
  return CommandBridge(PagePermissions::for_config(build_app_config(
                           [](std::string_view) { return std::optional<std::string>(); })),
                       nullptr);
}

// Works only for handlers that reply before dispatch returns: `got` is a local captured by
// reference and is read straight away. A null `args`, which the default `{}` makes, is sent as an
// empty object.
CallResult call(const CommandBridge& bridge, std::string_view name, const Json& args = {}) {
  std::optional<CallResult> got;
  bridge.dispatch(name, args.is_null() ? Json::object() : args,
                  [&](CallResult r) { got = std::move(r); });
  return got.value_or(std::unexpected(std::string("no reply")));
}

TEST(DeepLinkOperations, RegistrationIsRefusedByTheAclNotUnknown) {
  EventBus bus;
  auto bridge = make_bridge();
  register_deep_link_service(bridge, std::make_shared<DeepLinkService>("knra", bus));
  struct Case {
    const char* name;
    std::optional<std::string> error;  // nullopt: answered
  };
  const Case cases[] = {
      {"plugin:deep-link|register", "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:deep-link|unregister", "Command plugin:deep-link|unregister not allowed by ACL"},
      {"plugin:deep-link|is_registered",
       "Command plugin:deep-link|is_registered not allowed by ACL"},
      {"plugin:deep-link|get_current", std::nullopt},
      {"plugin:deep-link|no_such_thing", "Command plugin:deep-link|no_such_thing not found"},
  };
  for (const Case& c : cases) {
    auto r = call(bridge, c.name, {{"protocol", "knra"}});
    // error() may be read only when there is no value, so the ASSERT has to come first.
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
    }
  }
}

TEST(ArgumentDecoding, IntegersOutsideTheSignedRangeAreRefused) {
  struct Case {
    Json value;
    std::optional<int64_t> decoded;
    const char* error;
  };
  constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();
  constexpr int64_t kMaxI = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMinI = std::numeric_limits<int64_t>::min();
  // The limit is on the value, not on how Json stores it: 7u is held unsigned and decodes, while
  // 2^63, one past kMaxI, is refused. That +1 is done in uint64_t because it would overflow
  // int64_t.
  const Case cases[] = {
      {Json(kMaxU), std::nullopt,
       "invalid args `id` for command `c`: invalid value: integer `18446744073709551615`, "
       "expected i64"},
      {Json(uint64_t(kMaxI) + 1), std::nullopt,
       "invalid args `id` for command `c`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {Json(uint64_t(kMaxI)), kMaxI, ""},
      {Json(kMinI), kMinI, ""},
      {Json(-1), -1, ""},
      {Json(7u), 7, ""},
      {Json(1.5), std::nullopt,
       "invalid args `id` for command `c`: invalid type: floating point `1.5`, expected an "
       "integer"},
  };
  for (const Case& c : cases) {
    auto got = args::integer(Json{{"id", c.value}}, "id", "c");
    if (c.decoded) {
      ASSERT_TRUE(got) << c.value.dump() << ": " << got.error();
      EXPECT_EQ(*got, *c.decoded);
    } else {
      ASSERT_FALSE(got) << c.value.dump() << " decoded as " << *got;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Parsed from the page's text, the way the relay sees it.
  auto from_text = args::integer(Json::parse(R"({"id":18446744073709551615})"), "id", "c");
  // Only the refusal is checked here; the table above covers the text for the same number.
  ASSERT_FALSE(from_text);
}

}  // namespace
}  // namespace kinora
