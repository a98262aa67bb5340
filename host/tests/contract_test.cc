// The page<->host contract: the generated tables against
// contract/operations.json, and the window's queries against the table.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/services/shell_services.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/config/operations.h"
#include "core/config/page_permissions.h"
#include "platform/shell.h"

namespace kinora {
namespace {

// KINORA_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time. If
// the JSON can't be opened, the parser gets an empty stream and throws, so the test fails instead
// of comparing nothing.
Json contract_json() {
  std::ifstream in(KINORA_SOURCE_DIR "/contract/operations.json");
  return Json::parse(in);
}

TEST(Contract, GeneratedTablesHoldTheJson) {
  const Json doc = contract_json();
  using Row = std::tuple<std::string, std::string, bool>;
  std::vector<Row> want, got;
  for (const Json& op : doc.at("operations")) {
    // A missing "windowQuery" counts as false, while a missing "name" or "access" throws.
    want.emplace_back(op.at("name"), op.at("access"), op.value("windowQuery", false));
  }
  for (const contract::Operation& op : contract::operations()) {
    // Everything except Access::page is written as "refused", so the JSON has to use exactly these
    // two words to match.
    got.emplace_back(std::string(op.name), op.access == contract::Access::page ? "page" : "refused",
                     op.window_query);
  }
  // Comparing vectors also checks order and count, so a moved or repeated row fails as well.
  EXPECT_EQ(got, want);

  std::vector<std::string> files(contract::start_files().begin(), contract::start_files().end());
  EXPECT_EQ(files, doc.at("startFiles").get<std::vector<std::string>>());
}

TEST(Contract, PermissionsFollowTheTable) {
  AppConfig config =
      build_app_config([](std::string_view) { return std::optional<std::string>(); });
  // The lookup above answers nullopt for each variable, so the permissions don't depend on the
  // environment of the machine running the test.
  PagePermissions permissions = PagePermissions::for_config(config);
  size_t page = 0, refused = 0;
  for (const contract::Operation& op : contract::operations()) {
    const bool allowed = op.access == contract::Access::page;
    EXPECT_EQ(permissions.allows(op.name), allowed) << op.name;
    EXPECT_EQ(permissions.refused.contains(op.name), !allowed) << op.name;
    // The conditional picks one of the two counters as an lvalue, so the increment lands on that
    // variable.
    ++(allowed ? page : refused);
  }
  // Nothing allowed or refused beyond the table.
  EXPECT_EQ(permissions.allowed.size(), page);
  EXPECT_EQ(permissions.refused.size(), refused);
}

// Answers each query with its own name, so a call that reaches the window
// under another name shows.
class EchoShell : public platform::Shell {
 public:
  void minimize() override {}
  void toggle_maximize() override {}
  void unmaximize() override {}
  void set_fullscreen(bool) override {}
  void start_dragging() override {}
  void close() override {}
  nlohmann::json query(std::string_view operation) override {
    return "answer to " + std::string(operation);
  }
  std::shared_ptr<PushSink> push_sink() override { return nullptr; }
  void run() override {}
};

TEST(Contract, EveryWindowQueryReachesTheWindowByItsName) {
  AppConfig config =
      build_app_config([](std::string_view) { return std::optional<std::string>(); });
  CommandBridge bridge(PagePermissions::for_config(config), nullptr);
  EchoShell window;
  // The services get a shared pointer to a Shell*, not ownership of the window, which stays in
  // this stack frame.
  register_window_services(bridge, std::make_shared<platform::Shell*>(&window));

  const std::vector<std::string> queries = contract::window_queries();
  // An empty list would let the loop below pass without a check and make front() undefined.
  ASSERT_FALSE(queries.empty());
  for (const std::string& q : queries) {
    // Starting as an error makes a dispatch that doesn't reply before returning fail with "no
    // reply".
    CallResult out = std::unexpected(std::string("no reply"));
    bridge.dispatch("plugin:window|" + q, Json{{"label", "main"}},
                    [&](CallResult r) { out = std::move(r); });
    ASSERT_TRUE(out) << q << ": " << out.error();
    EXPECT_EQ(*out, Json("answer to " + q));
  }
  // A question for another window is not passed on.
  CallResult other = std::unexpected(std::string("no reply"));
  bridge.dispatch("plugin:window|" + queries.front(), Json{{"label", "second"}},
                  [&](CallResult r) { other = std::move(r); });
  EXPECT_EQ(other.error(), "window not found: second");
}

}  // namespace
}  // namespace kinora
