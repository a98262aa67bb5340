/*
 * Runs the cache file commands and the text protector against real files in temporary folders, and
 * checks exact results, exact error texts and what is left on disk. The cache tests share a
 * fixture whose resolver puts the data folder under the test's own temporary directory. Most of
 * them call the file functions directly; one goes through a command bridge, to cover argument
 * decoding and the asynchronous reply. Checks that need POSIX signals, size limits, mode bits or
 * links are compiled out on Windows.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/commands/cache_files.h"
#include "app/commands/protect_commands.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "support/test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;

using test::slurp;
using test::TempDir;

// GoogleTest builds a new fixture for each test, so no cache file carries over from one test to
// the next.
class CacheFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  // Reads `tmp` only when called. Nothing here creates `app`, so the code under test has to make
  // the folders itself.
  DataDirResolver data_dir = [this] {
    return std::expected<fs::path, std::string>(tmp.path() / "app");
  };
};

TEST_F(CacheFiles, FileNamesAreSingleNames) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // One table for every system: a backslash or a drive prefix is refused even where the file
  // system would take it as an ordinary character. A leading dot, spaces and non-ASCII letters
  // stay allowed.
  const Case cases[] = {
      {"users.json", true},
      {"home_0.json", true},
      {".hidden.json", true},
      {"local-storage.json", true},
      {"", false},
      {".", false},
      {"..", false},
      {"/etc/passwd", false},
      {"../escape.json", false},
      {"a/b.json", false},
      {"a\\b.json", false},
      {"C:evil.json", false},
      {"C:\\evil.json", false},
      {"new\nline.json", false},
      {"tab\t.json", false},
      {"del\x7f.json", false},
      {"bell\a.json", false},
      {"esc\x1b[2J.json", false},
      {"\x1f", false},
      {"пробел и ~!@#$%.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = cache_file_path(c.name, data_dir);
    EXPECT_EQ(path.has_value(), c.accepted);
    if (path) {
      EXPECT_EQ(*path, tmp.path() / "app" / "cache" / c.name);
    } else {
      // The error must quote the refused name unchanged. For the empty name this holds with any
      // text, since `find("")` returns 0.
      EXPECT_NE(path.error().find(c.name), std::string::npos);
    }
  }
  // Nothing escaped the cache folder.
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.json"));
}

TEST_F(CacheFiles, FolderFailuresHaveTheirTexts) {
  DataDirResolver none = [] {
    return std::expected<fs::path, std::string>(std::unexpected("no home"));
  };
  // The resolver's own "no home" is replaced by this fixed text.
  EXPECT_EQ(cache_file_path("a.json", none).error(), "Не удалось получить путь к AppData");
  // A file where the folder should be.
  std::ofstream(tmp.path() / "blocker") << "x";
  // `blocker` is a regular file, so no `cache` folder can be created beneath it.
  DataDirResolver blocked = [this] {
    return std::expected<fs::path, std::string>(tmp.path() / "blocker");
  };
  EXPECT_EQ(cache_file_path("a.json", blocked).error(), "Не удалось создать папку cache");
}

TEST_F(CacheFiles, ReadOfMissingFile) {
  EXPECT_EQ(read_json("never.json", data_dir).error(), "Файл не найден");
}

TEST_F(CacheFiles, WriteThenReadIsByteExact) {
  // The empty text checks that a zero-length file reads back as an empty value, not as an error.
  for (std::string text : {std::string("{\n  \"title\": \"Атака титанов\"\n}"), std::string()}) {
    ASSERT_TRUE(write_json("animes.json", text, data_dir));
    auto back = read_json("animes.json", data_dir);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, text);
    EXPECT_EQ(slurp(tmp.path() / "app" / "cache" / "animes.json"), text);
  }
  // The later write wins and leaves no temporary files behind.
  ASSERT_TRUE(write_json("a.json", "first", data_dir));
  ASSERT_TRUE(write_json("a.json", "second", data_dir));
  EXPECT_EQ(*read_json("a.json", data_dir), "second");
  // Two names were written, `animes.json` and `a.json`, each twice; a leftover temporary file
  // would make the count 3.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(tmp.path() / "app" / "cache")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(CacheFiles, InvalidUtf8IsReported) {
  ASSERT_TRUE(write_json("bad.json", "ok", data_dir));
  // Goes around `write_json` to plant bytes that never occur in UTF-8. The earlier write made the
  // folder, and the temporary stream closes at the end of the statement, before the read.
  std::ofstream(tmp.path() / "app" / "cache" / "bad.json", std::ios::binary) << "\xFF\xFE";
  EXPECT_EQ(read_json("bad.json", data_dir).error(), "stream did not contain valid UTF-8");
}

#if !defined(_WIN32)
// Windows has no per-process file size limit to make a write fail part-way.
TEST_F(CacheFiles, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(write_json("keep.json", "old content", data_dir));
  // A file-size limit makes the write fail part-way, also for root.
  struct sigaction ignore {
  }, previous{};
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // The new content is 25 bytes, so it cannot fit in 8. Only the soft limit is lowered, which lets
  // the process raise it again.
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = write_json("keep.json", "a much longer new content", data_dir);
  // The limit holds for the whole process, so it is lifted before any assertion can return early,
  // and before the signal gets its old action back.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  fs::path cache = tmp.path() / "app" / "cache";
  EXPECT_EQ(slurp(cache / "keep.json"), "old content");
  size_t files = 0;
  for (auto& e : fs::directory_iterator(cache)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}
#endif

TEST_F(CacheFiles, CommandsDecodeArguments) {
  CommandBridge bridge(PagePermissions::for_config(build_app_config(
                           [](std::string_view) { return std::optional<std::string>(); })),
                       nullptr);
  register_cache_commands(bridge, data_dir);
  // The file work answers from the store's worker.
  auto call = [&](const char* name, const Json& args) {
    // The callback shares ownership of the promise, so a reply that comes after the five-second
    // wait still has a live object to set.
    auto answer = std::make_shared<std::promise<CallResult>>();
    bridge.dispatch(name, args, [answer](CallResult r) { answer->set_value(std::move(r)); });
    auto got = answer->get_future();
    if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return CallResult(std::unexpected(std::string("no reply")));
    }
    return got.get();
  };
  EXPECT_EQ(call("write_json", {{"filename", "x.json"}, {"data", {{"a", 1}}}}).error(),
            "invalid args `data` for command `write_json`: invalid type: map, expected a string");
  // The wrong type is refused before any file is touched.
  EXPECT_FALSE(fs::exists(tmp.path() / "app" / "cache" / "x.json"));
  EXPECT_EQ(call("read_json", Json::object()).error(),
            "invalid args `filename` for command `read_json`: command read_json missing required "
            "key filename");
  // An unknown argument such as `extra` is ignored.
  ASSERT_TRUE(call("write_json", {{"filename", "x.json"}, {"data", "Привет"}, {"extra", 1}}));
  EXPECT_EQ(*call("read_json", {{"filename", "x.json"}}), Json("Привет"));
}

TEST(TextProtector, RoundTripAndTamperDetection) {
  TempDir tmp;
  TextProtector protector(tmp.path() / "keys" / "text.key");
  auto sealed = protector.protect("eyJhbGciOi.token");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("eyJhbGciOi"), std::string::npos);
  EXPECT_EQ(*protector.unprotect(*sealed), "eyJhbGciOi.token");
  EXPECT_NE(*protector.protect("eyJhbGciOi.token"), *sealed);  // fresh nonce each time

  // Plain old values, other encodings and altered texts are refused.
  EXPECT_FALSE(protector.unprotect("eyJhbGciOi.token"));
  EXPECT_FALSE(protector.unprotect(""));
  std::string altered = *sealed;
  // Swaps 'A' for 'B' and anything else for 'A', so the text differs whatever character stood
  // there.
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(protector.unprotect(altered));
  EXPECT_EQ(protector.unprotect("eyJhbGciOi.token").error(), "text is not in protected form");

#if !defined(_WIN32)
  // The key file: Windows keeps the user's key in the system and has none.
  struct stat st {};
  ASSERT_EQ(stat((tmp.path() / "keys" / "text.key").c_str(), &st), 0);
  // The mask keeps the permission bits: read and write for the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without its key a sealed text is an error of its own, never "not protected",
  // so the page does not mistake it for a plain legacy value.
  TempDir other;
  auto keyless = TextProtector(other.path() / "k").unprotect(*sealed);
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), "the key that sealed this text is missing");

  // A key file replaced by a link is refused, not followed.
  TempDir linked;
  fs::create_directories(linked.path() / "keys");
  // The link leads to the very key that opens this text, so following it would make `unprotect`
  // succeed and the test fail.
  fs::create_symlink(tmp.path() / "keys" / "text.key", linked.path() / "keys" / "text.key");
  auto through_link = TextProtector(linked.path() / "keys" / "text.key").unprotect(*sealed);
  ASSERT_FALSE(through_link);
  EXPECT_NE(through_link.error().find("is a link"), std::string::npos) << through_link.error();
#endif
}

}  // namespace
}  // namespace kinora
