// The scripts the host puts into the page: embedded as their files hold them,
// and calling only what the page may call.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/bridge/script_text.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"

namespace kinora {
namespace {

std::string script_file(const std::string& name) {
  std::ifstream in(KINORA_SOURCE_DIR "/host/src/core/bridge/scripts/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Script {
  const char* file;
  std::string_view (*embedded)();
};
const Script kScripts[] = {
    {"relay.js", &script_text::relay},
    {"window-open.js", &script_text::window_open},
    {"startup-probe.js", &script_text::startup_probe},
};

TEST(PageScripts, EmbeddedTextIsTheFile) {
  for (const Script& s : kScripts) {
    SCOPED_TRACE(s.file);
    const std::string file = script_file(s.file);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(s.embedded(), file);
  }
}

TEST(PageScripts, CallOnlyWhatThePageMayCall) {
  PagePermissions permissions = PagePermissions::for_config(
      build_app_config([](std::string_view) { return std::optional<std::string>(); }));
  const std::regex operation("'(plugin:[a-z-]+\\|[a-z_]+)'");
  int named = 0;
  for (const Script& s : kScripts) {
    const std::string text(s.embedded());
    for (std::sregex_iterator it(text.begin(), text.end(), operation), end; it != end; ++it) {
      ++named;
      EXPECT_TRUE(permissions.allows((*it)[1].str())) << s.file << " calls " << (*it)[1];
    }
  }
  // The relay's drag and link hooks and window.open: the scan found them.
  EXPECT_GE(named, 4);
}

}  // namespace
}  // namespace kinora
