// The development page folder: served like the embedded table, and nothing
// outside the folder is reachable through it.
#include "core/resources/resource_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kinora {
namespace {

namespace fs = std::filesystem;

// Gives each test its own tree: root_ with the served folder dist inside it, so a test can place
// files beside dist that must stay out of reach.
class ResourceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kinora-folder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same seed and test name give the same path, so a tree left by a run that was cut short
    // has to go first.
    fs::remove_all(root_);
    fs::create_directories(dist() / "assets");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path dist() const { return root_ / "dist"; }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and load
  // sees it whole. The parent folder must already exist.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(ResourceFolderTest, ServesTheFolderLikeTheEmbeddedTable) {
  const std::string page =
      "<!doctype html><script type=\"module\" src=\"/assets/app.js\"></script>";
  write(dist() / "index.html", page);
  write(dist() / "assets" / "app.js", "console.log('от диска')");
  write(dist() / "about.html", "<p>about</p>");
  auto folder = ResourceFolder::load(dist());
  ASSERT_TRUE(folder) << folder.error();
  const ResourceTable table = (*folder)->table();

  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  };
  // /about finds its page once .html is added; /anime/5 names no file and falls back to the index
  // page, as a client-side route needs.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/anime/5", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_resource(table, c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->mime, c.mime);
  }
  auto index = serve_resource(table, "/");
  EXPECT_EQ(index->body, page);
  EXPECT_EQ(index->link, "</assets/app.js>; rel=modulepreload");
  EXPECT_EQ(serve_resource(table, "/assets/app.js")->body, "console.log('от диска')");
}

TEST_F(ResourceFolderTest, NothingOutsideTheFolderIsServed) {
  write(dist() / "index.html", "the page");
  // The file sits one level above dist, exactly where /../secret.txt would lead if the request
  // were simply joined to the folder.
  write(root_ / "secret.txt", "secret");
  fs::create_directories(root_ / "outside");
  write(root_ / "outside" / "other.txt", "secret");
  // Where the system allows links (not every Windows account does).
  std::error_code ec;
  // With the error code overload a refused link does not throw; the link requests below then name
  // missing files, and the same answer is expected.
  fs::create_symlink(root_ / "secret.txt", dist() / "link.txt", ec);
  fs::create_directory_symlink(root_ / "outside", dist() / "linked", ec);
  auto folder = ResourceFolder::load(dist());
  ASSERT_TRUE(folder) << folder.error();
  for (const char* request :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/../../secret.txt", "/..%2fsecret.txt",
        "/link.txt", "/linked/other.txt", "//etc/passwd", "/%2fetc%2fpasswd"}) {
    SCOPED_TRACE(request);
    auto served = serve_resource((*folder)->table(), request);
    ASSERT_TRUE(served) << served.error();
    // An escaping request is not an error: it gets the index page, like any unknown path.
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->body, "the page");
  }
}

TEST_F(ResourceFolderTest, RefusesAFolderWithoutAPage) {
  // The folder exists and holds a file, so the missing page alone causes the refusal.
  write(dist() / "assets" / "app.js", "x");
  auto folder = ResourceFolder::load(dist());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("no index.html"), std::string::npos);
  EXPECT_FALSE(ResourceFolder::load(root_ / "missing"));
}

}  // namespace
}  // namespace kinora
