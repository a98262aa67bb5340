// Start-up's registrations against the permission data, and the arguments a
// restart after an update is given.
#include <gtest/gtest.h>

#include <map>
#include <set>

#if !defined(_WIN32)
#include "app/host.h"
#endif
#include "core/updater/installer.h"

namespace kinora {
namespace {

#if !defined(_WIN32)
// Adding a command is one line in page_operation_steps plus its name in the
// permission data; forgetting either half fails here. Start-up also opens
// the window, which has no Windows backend yet.
TEST(Startup, RegisteredOperationsMatchThePermissionData) {
  auto ctx = build_context([](std::string_view) { return std::optional<std::string>(); });
  ASSERT_TRUE(ctx) << ctx.error();
  Host host;
  host.argv = host.args = {"kinora"};
  host.ctx = std::move(*ctx);
  host.bridge = std::make_unique<CommandBridge>(host.ctx->permissions, host.sink);
  for (const StartupStep& step : page_operation_steps()) {
    SCOPED_TRACE(step.name);
    ASSERT_FALSE(step.run(host).has_value());
  }
  const PagePermissions& permissions = host.ctx->permissions;
  for (const std::string& name : permissions.allowed) {
    EXPECT_TRUE(host.bridge->has(name)) << name << " is allowed but has no handler";
  }
  for (const std::string& name : permissions.refused) {
    EXPECT_TRUE(host.bridge->has(name)) << name << " is refused but has no handler";
    EXPECT_FALSE(permissions.allows(name)) << name << " is both allowed and refused";
  }
  for (const std::string& name : host.bridge->names()) {
    EXPECT_TRUE(permissions.allowed.contains(name) || permissions.refused.contains(name))
        << name << " has a handler but is not in the permission data";
  }
}
#endif

TEST(Startup, RestartArgumentsLeaveDeepLinksOut) {
  using Args = std::vector<std::string>;
  struct Case {
    Args argv;
    Args restart;
  };
  const Case cases[] = {
      {{"/opt/kinora"}, {"/opt/kinora"}},
      {{"/opt/kinora", "knra://auth?access=A&refresh=R"}, {"/opt/kinora"}},
      {{"/opt/kinora", "KNRA://auth?access=A"}, {"/opt/kinora"}},
      {{"/opt/kinora", "--automation", "knra:x", "other"},
       {"/opt/kinora", "--automation", "other"}},
      {{"/opt/kinora", "knra"}, {"/opt/kinora", "knra"}},
      {{"/opt/kinora", "knrax://a"}, {"/opt/kinora", "knrax://a"}},
      {{"/opt/kinora", "https://knra.example/knra:"},
       {"/opt/kinora", "https://knra.example/knra:"}},
      // The program's own path is never dropped, whatever it is called.
      {{"knra:odd-name"}, {"knra:odd-name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    EXPECT_EQ(updater::restart_arguments(c.argv, "knra"), c.restart);
  }
}

}  // namespace
}  // namespace kinora
