// The window's rules as tables: which addresses are the app, which the
// opener takes, and when a press on a drag region becomes a move.
#include "core/config/shell_policy.h"

#include <gtest/gtest.h>

namespace kinora::shell_policy {
namespace {

TEST(ShellPolicy, AppAddress) {
  struct Case {
    const char* uri;
    bool app;
  };
  // A plain prefix test would accept app.evil.example and apps; after the origin the address must
  // end or go on with a slash.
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
  // Every string starts with the empty one, so an empty origin has to match nothing.
  EXPECT_FALSE(is_app_address("kinora://app/", ""));
}

TEST(ShellPolicy, OpenerSchemes) {
  struct Case {
    const char* uri;
    bool taken;
  };
  // The whole scheme is compared, so httpx does not pass as http. The app's own addresses are
  // refused as well: they belong in the window.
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
  // Distance counts, not each axis: (3, 3) is about 4.24 and drags, (2, 3) is about 3.6 and does
  // not. Exactly 4 is already a drag, in either direction.
  const Case cases[] = {
      {0, 0, false}, {3, 0, false}, {2, 3, false}, {-3.9, 0, false},
      {4, 0, true},  {0, -4, true}, {3, 3, true},  {-10, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    EXPECT_EQ(is_drag(c.dx, c.dy), c.drag);
  }
}

TEST(ShellPolicy, ResizeEdges) {
  using E = ResizeEdge;
  struct Case {
    double x, y;
    // No value means the point lies inside the frame, where a press does not resize.
    std::optional<ResizeEdge> edge;
  };
  // A 1024 x 650 window: a 5 px frame, corners 16 px along each side.
  const Case cases[] = {
      {512, 325, std::nullopt},   {5, 325, std::nullopt},     {1018.9, 325, std::nullopt},
      {512, 5, std::nullopt},     {512, 644.9, std::nullopt}, {15, 15, std::nullopt},
      {0, 325, E::west},          {4.9, 325, E::west},        {1019, 325, E::east},
      {1023, 325, E::east},       {512, 0, E::north},         {512, 645, E::south},
      {0, 0, E::north_west},      {15, 2, E::north_west},     {2, 15, E::north_west},
      {16, 2, E::north},          {2, 16, E::west},           {1023, 0, E::north_east},
      {1008, 3, E::north_east},   {1021, 15, E::north_east},  {1007, 3, E::north},
      {0, 649, E::south_west},    {3, 634, E::south_west},    {3, 633, E::west},
      {1023, 649, E::south_east}, {1008, 647, E::south_east}, {1020, 640, E::south_east},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // The far edges start at 1024 - 5 = 1019 and 650 - 5 = 645. A corner needs a point on the
    // frame that is also within 16 px of the window's corner along that side: (1008, 3) is
    // north-east, (1007, 3) is plain north, and (15, 15) touches no frame at all.
    EXPECT_EQ(resize_edge(c.x, c.y, 1024, 650), c.edge);
  }
}

}  // namespace
}  // namespace kinora::shell_policy
