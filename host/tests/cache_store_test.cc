/*
 * Exercises the cache folder on a real disk, first through read_json and write_json, then through
 * CacheStore, which runs the same operations in order away from the caller's thread. Each test
 * gets its own temporary folder from the CacheFolder fixture and hands its data_dir resolver to
 * the code under test. The tests of the store wait for callbacks with a time limit, so a stuck
 * store fails instead of hanging. The last test covers the files handed to the page at start.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands/cache_files.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/page_scripts.h"
#include "core/config/app_config.h"
#include "support/test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using test::TempDir;

#if !defined(_WIN32)
// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits. A failed call gives 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The refusal carries the system's own error, so its text differs by platform: 40 is ELOOP on
// Linux, 1920 is ERROR_CANT_ACCESS_FILE on Windows.
constexpr const char* kWriteOverLink = "Too many levels of symbolic links (os error 40)";
#else
constexpr const char* kWriteOverLink = "The file cannot be accessed by the system. (os error 1920)";
#endif

// The fixture creates neither the app folder nor the cache folder: a test either lets write_json
// make them or creates them itself. The resolver captures `this`, so copies of it work only while
// the fixture lives.
class CacheFolder : public ::testing::Test {
 protected:
  fs::path app() const { return tmp.path() / "app"; }
  fs::path cache() const { return app() / "cache"; }

  TempDir tmp;
  DataDirResolver data_dir = [this] { return std::expected<fs::path, std::string>(app()); };
};

TEST_F(CacheFolder, LinksAndPipesInsideAreNotFollowedAndAnswerAtOnce) {
  // Comes first because it also creates the cache folder that the links, the pipe and the
  // directory are then put into.
  ASSERT_TRUE(write_json("real.json", "mine", data_dir));
  spit(tmp.path() / "outside.json", "someone else's secret");
  if (!test::make_symlink(tmp.path() / "outside.json", cache() / "link.json", false))
    GTEST_SKIP() << "this system makes no symbolic links";
  // An ASSERT rather than a skip: the link before it has just shown that this system can make
  // them.
  ASSERT_TRUE(test::make_symlink(cache() / "real.json", cache() / "inner-link.json", false));
  std::vector<const char*> names = {"link.json", "inner-link.json", "folder.json"};
#if !defined(_WIN32)
  // Windows has no named pipe inside a folder.
  ASSERT_EQ(::mkfifo((cache() / "pipe.json").c_str(), 0600), 0);
  names.push_back("pipe.json");
#endif
  fs::create_directory(cache() / "folder.json");

  // A FIFO read with a blocking open would never come back: run it on a
  // thread of its own so the test can tell instead of hanging.
  for (const char* name : names) {
    // Shared between the test and the detached thread, so the promise stays alive for the thread
    // even if the test gives up after two seconds.
    auto answer = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    std::thread([answer, name, dir = data_dir] {
      answer->set_value(read_json(name, dir));
    }).detach();
    auto reading = answer->get_future();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << name << " blocked";
    auto r = reading.get();
    ASSERT_FALSE(r) << name << " was read: " << *r;
    // Links, folders and pipes get the same answer as a file that does not exist. That includes
    // inner-link.json, whose target lies inside the cache and is itself readable, as the last line
    // of this test shows.
    EXPECT_EQ(r.error(), "Файл не найден") << name;
  }

  // Writing over a link is refused; the link and what it points at stay.
  auto w = write_json("link.json", "overwritten", data_dir);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), kWriteOverLink);
  EXPECT_TRUE(fs::is_symlink(cache() / "link.json"));
  EXPECT_EQ(slurp(tmp.path() / "outside.json"), "someone else's secret");
  EXPECT_EQ(*read_json("real.json", data_dir), "mine");
}

// Here the cache folder itself is the link. The file behind it is real, so a read that followed
// the link would return "{}" instead of the error. Only app() is created beforehand, because the
// link must take the place of cache().
TEST_F(CacheFolder, ALinkedCacheFolderIsRefused) {
  fs::create_directories(app());
  fs::create_directory(tmp.path() / "elsewhere");
  spit(tmp.path() / "elsewhere" / "userinfo.json", "{}");
  if (!test::make_symlink(tmp.path() / "elsewhere", cache(), true))
    GTEST_SKIP() << "this system makes no symbolic links";

  EXPECT_EQ(read_json("userinfo.json", data_dir).error(), "Не удалось создать папку cache");
  EXPECT_EQ(write_json("new.json", "x", data_dir).error(), "Не удалось создать папку cache");
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "new.json"));
  EXPECT_TRUE(fs::is_symlink(cache()));
}

#if !defined(_WIN32)
// Windows has no mode bits: a folder under the user's profile is private by
// its inherited access list.
TEST_F(CacheFolder, FolderAndFilesArePrivate) {
  ::umask(022);
  // With a umask of 022, default creation would give 0755 for folders and 0644 for files. The
  // stricter modes below therefore have to be set by the write itself.
  ASSERT_TRUE(write_json("local-storage.json", "{}", data_dir));
  EXPECT_EQ(mode_of(app()), 0700u);
  EXPECT_EQ(mode_of(cache()), 0700u);
  EXPECT_EQ(mode_of(cache() / "local-storage.json"), 0600u);

  // Left open by an older version: closed again by the next write.
  fs::permissions(cache(), fs::perms(0755));
  fs::permissions(cache() / "local-storage.json", fs::perms(0644));
  ASSERT_TRUE(write_json("local-storage.json", R"({"a":"1"})", data_dir));
  EXPECT_EQ(mode_of(cache()), 0700u);
  EXPECT_EQ(mode_of(cache() / "local-storage.json"), 0600u);
  EXPECT_EQ(*read_json("local-storage.json", data_dir), R"({"a":"1"})");
}
#endif

// A leftover is named "." + file name + ".tmp-" + exactly six letters or digits. Only regular
// files of that form are removed.
TEST_F(CacheFolder, LeftoversOfInterruptedWritesAreRemoved) {
  fs::create_directories(cache());
  const char* leftovers[] = {".x.json.tmp-abc123", ".local-storage.json.tmp-Zz09aB",
                             "..json.tmp-000000"};
  // Near misses that must survive: five or seven characters after the dash, no leading dot, an
  // underscore among the six, no ".tmp-" part at all, and no file name before ".tmp-".
  const char* kept[] = {"x.json",
                        ".x.json.tmp-abc12",
                        ".x.json.tmp-abc1234",
                        "x.json.tmp-abc123",
                        ".x.json.tmp-abc_12",
                        ".hidden.json",
                        ".tmp-abc123"};
  for (const char* n : leftovers) spit(cache() / n, "partial");
  for (const char* n : kept) spit(cache() / n, "keep");
  // The name fits the pattern, but a directory is left alone and not counted.
  fs::create_directory(cache() / ".dir.tmp-abcdef");

  EXPECT_EQ(remove_interrupted_writes(cache()), std::size(leftovers));
  for (const char* n : leftovers) EXPECT_FALSE(fs::exists(cache() / n)) << n;
  for (const char* n : kept) EXPECT_EQ(slurp(cache() / n), "keep") << n;
  EXPECT_TRUE(fs::is_directory(cache() / ".dir.tmp-abcdef"));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_interrupted_writes(tmp.path() / "missing"), 0u);
}

TEST_F(CacheFolder, TheStoreClearsLeftoversBeforeItsFirstRead) {
  fs::create_directories(cache());
  spit(cache() / ".x.json.tmp-abc123", "partial");
  spit(cache() / "x.json", "whole");
  // Through a link the cleanup must not reach.
  fs::create_directory(tmp.path() / "other");
  spit(tmp.path() / "other" / ".y.json.tmp-abc123", "not ours");

  CacheStore store(data_dir);
  std::promise<std::expected<std::string, std::string>> read;
  // The store answers through the callback, so a promise carries the result back here. When
  // "whole" arrives, the leftover must already be gone, which shows that the cleanup ran before
  // the read.
  store.read("x.json", [&](auto r) { read.set_value(std::move(r)); });
  auto got = read.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(got.get().value_or("failed"), "whole");
  EXPECT_FALSE(fs::exists(cache() / ".x.json.tmp-abc123"));
  EXPECT_TRUE(fs::exists(tmp.path() / "other" / ".y.json.tmp-abc123"));
}

// A disk that takes its time: each write waits until the test lets it go
// (5 s at most).
class SlowDisk {
 public:
  // The returned function holds `this`, so a SlowDisk must outlive the store that uses it.
  // `released_` is never reset: after release() later writes pass straight through.
  CacheStore::Writer writer() {
    return [this](std::string_view name, std::string_view data, const DataDirResolver& dir) {
      std::unique_lock lock(mutex_);
      started_ = true;
      cv_.notify_all();
      // Bounded, so a store that writes on the caller's thread fails the
      // test instead of hanging it.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
      // The real write runs without the lock, so wait_started and release are not held up by it.
      lock.unlock();
      return write_json(name, data, dir);
    };
  }
  // Tests the flag, so a write that began before this call is noticed too. False means that none
  // began within five seconds.
  bool wait_started() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return started_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool released_ = false;
};

TEST_F(CacheFolder, WritesRunOffTheCallingThreadAndKeepTheirOrder) {
  // Declared before the store and the bridge so that it is destroyed after them.
  SlowDisk disk;
  auto store = std::make_shared<CacheStore>(data_dir, disk.writer());
  CommandBridge bridge(PagePermissions::for_config(build_app_config(
                           [](std::string_view) { return std::optional<std::string>(); })),
                       nullptr);
  register_cache_commands(bridge, store);

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, CallResult>> answers;
  // `label` is captured by value because the callback may run after this call has returned.
  // Answers can come from the store's thread as well as from this one, hence the mutex.
  auto dispatch = [&](const char* label, const char* name, const Json& args) {
    bridge.dispatch(name, args, [&, label](CallResult r) {
      std::lock_guard lock(mutex);
      answers.emplace_back(label, std::move(r));
      cv.notify_all();
    });
  };

  // Each dispatch comes back while the disk still holds the first write.
  dispatch("write 1", "write_json", {{"filename", "a.json"}, {"data", "first"}});
  // Makes sure the first write is already inside the disk before more work is queued behind it.
  ASSERT_TRUE(disk.wait_started());
  dispatch("write 2", "write_json", {{"filename", "a.json"}, {"data", "second"}});
  dispatch("read", "read_json", {{"filename", "a.json"}});
  dispatch("bad args", "read_json", Json::object());
  {
    std::lock_guard lock(mutex);
    // Argument errors need no disk and answer at once.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "bad args");
  }

  disk.release();
  std::unique_lock lock(mutex);
  // Four answers: the argument error from before, then the three that waited for the disk.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() == 4; }));
  EXPECT_EQ(answers[1].first, "write 1");
  EXPECT_EQ(answers[2].first, "write 2");
  EXPECT_EQ(answers[3].first, "read");
  ASSERT_TRUE(answers[3].second) << answers[3].second.error();
  // "first" would mean that the read overtook the second write, although both were queued while
  // the disk was held.
  EXPECT_EQ(*answers[3].second, Json("second"));
}

// The destructor must work off the queue before it returns, because the file is read right after
// the scope ends. "19" is the last of the 20 writes, so none was dropped at the end or run out of
// order.
TEST_F(CacheFolder, QueuedWritesAreFinishedWhenTheStoreGoes) {
  {
    CacheStore store(data_dir);
    for (int i = 0; i < 20; ++i) store.write("n.json", std::to_string(i), [](auto) {});
  }
  EXPECT_EQ(slurp(cache() / "n.json"), "19");
}

TEST_F(CacheFolder, StartFilesAreThoseThatReadWithinTheBudget) {
  ASSERT_TRUE(write_json("a.json", "[1]", data_dir));
  ASSERT_TRUE(write_json("big.json", std::string(40, 'x'), data_dir));
  ASSERT_TRUE(write_json("c.json", "{\"t\":\"</script>\\u2028\"}", data_dir));
  // Two bytes that are not valid UTF-8, put on the disk directly rather than through write_json.
  spit(cache() / "bad.json", std::string("\xff\xfe"));
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Missing, invalid and unreadable files are left to the page; so is a file
  // that would pass the budget, while a later, smaller one still fits.
  Files got = read_start_files(
      {"a.json", "missing.json", "../x.json", "bad.json", "big.json", "c.json"}, data_dir, 30);
  // With a budget of 30, a.json takes 3 bytes. big.json would bring the sum to 43 and is passed
  // over, while c.json with its 23 makes 26 and still fits. The result keeps the order of the
  // request.
  EXPECT_EQ(got, (Files{{"a.json", "[1]"}, {"c.json", "{\"t\":\"</script>\\u2028\"}"}}));

  // The page gets each text whole, as a string value of the object literal.
  std::string script = start_files_script(got);
  const std::string head = "Object.defineProperty(window, '__KINORA_START_FILES__', {value: ";
  ASSERT_EQ(script.rfind(head, 0), 0u) << script;
  // The text between `head` and this marker is the object literal. Parsing it as JSON shows that
  // the quotes, the backslash and "</script>" inside a file come back unchanged.
  const size_t end = script.find(", enumerable: false, configurable: true");
  ASSERT_NE(end, std::string::npos) << script;
  nlohmann::json given = nlohmann::json::parse(script.substr(head.size(), end - head.size()));
  EXPECT_EQ(given, (nlohmann::json{{"a.json", "[1]"}, {"c.json", "{\"t\":\"</script>\\u2028\"}"}}));
  // Without files the property is still defined, as an empty object, so the page can read it
  // without checking for it first.
  EXPECT_EQ(start_files_script({}),
            head + "{}, enumerable: false, configurable: true, writable: false});\n");
}

}  // namespace
}  // namespace kinora
