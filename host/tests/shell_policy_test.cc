// The window's rules as tables: which addresses are the app, which the
// opener takes, and when a press on a drag region becomes a move.
#include "config/shell_policy.h"

#include <gtest/gtest.h>

namespace kinora::shell_policy {
namespace {

TEST(ShellPolicy, AppAddress) {
  struct Case {
    const char* uri;
    bool app;
  };
  const Case cases[] = {
      {"kinora://app/", true},
      {"kinora://app", true},
      {"kinora://app/assets/index.js", true},
      {"kinora://app.evil.example/", false},
      {"kinora://apps/", false},
      {"kinora://other/", false},
      {"https://app/", false},
      {"kinora:/app/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_address(c.uri, "kinora://app"), c.app);
  }
  EXPECT_FALSE(is_app_address("kinora://app/", ""));
}

TEST(ShellPolicy, OpenerSchemes) {
  struct Case {
    const char* uri;
    bool taken;
  };
  const Case cases[] = {
      {"https://kinora.example/x", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:help@kinora.example", true},
      {"tel:+70000000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"knra://auth?access=a", false},
      {"kinora://app/", false},
      {"data:text/html,x", false},
      {"httpx://a", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(opener_takes(c.uri), c.taken);
  }
  // The permission data and the link hook say the same as opener_takes.
  EXPECT_EQ(opener_url_patterns(),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_EQ(opener_protocols_js(), "['mailto:', 'tel:', 'http:', 'https:']");
}

TEST(ShellPolicy, DragThreshold) {
  struct Case {
    double dx, dy;
    bool drag;
  };
  const Case cases[] = {
      {0, 0, false}, {3, 0, false}, {2, 3, false}, {-3.9, 0, false},
      {4, 0, true},  {0, -4, true}, {3, 3, true},  {-10, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    EXPECT_EQ(is_drag(c.dx, c.dy), c.drag);
  }
}

}  // namespace
}  // namespace kinora::shell_policy
