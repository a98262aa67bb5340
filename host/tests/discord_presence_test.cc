/*
 * Runs the presence commands against a fake Discord listening on a real Unix socket. A call goes
 * through the bridge to DiscordRPC, then to the client and its socket, where the fake's thread
 * records each frame for the test to compare. Private folders in the environment decide which
 * sockets the client can find. Tests about reconnecting move a clock by hand, because after a
 * failure the client doesn't search again until a pause of 15 seconds is over.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "app/commands/update_rich_presence.h"
#include "app/discord/discord_rpc.h"
#include "app/discord/presence_client.h"
#include "core/config/app_config.h"
#include "core/discord/frame.h"
#include "platform/ipc_socket.h"
#include "platform/system.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr const char* kAppId = "1234567890123456789";

// Sets an environment variable for the object's lifetime, then restores the old value, or unsets
// the variable if it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string, because the pointer from getenv may not survive the
    // setenv that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the fixture passes literals.
  const char* name_;
  std::optional<std::string> old_;
};

using test::TempDir;

struct Frame {
  uint32_t opcode = 0;
  uint32_t length = 0;
  std::string payload;
  std::string raw;  // header and payload as received
};

// A stream may deliver a frame in pieces, so this reads on until size bytes are there. False means
// that the peer closed or the read failed before that.
bool read_all(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Plays the Discord application on one socket: answers the handshake with
// `reply` (raw bytes; empty: hang up instead) and records every frame it reads.
class FakeDiscord {
 public:
  FakeDiscord(const std::string& path, std::string reply, bool hang_up_after_reply = false)
      : path_(path), reply_(std::move(reply)), hang_up_after_reply_(hang_up_after_reply) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
      // Reports without stopping the test, since a constructor can't use the fatal assertions. No
      // thread is started in this case.
      ADD_FAILURE() << "fake listener at " << path << ": " << std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~FakeDiscord() { stop(); }

  // The header's length comes from the body's size, so the text can be edited without adjusting a
  // number.
  static std::string ready_reply() {
    std::string body = R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})";
    return discord::encode_header(1, static_cast<uint32_t>(body.size())) + body;
  }

  // Closes both the connection and the listening socket: Discord has quit.
  void stop() {
    // Wakes a thread still waiting in accept4; otherwise the join below would hang when no client
    // ever came.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
    }
    // The thread has to end before the listener is closed, because it may still be using that
    // descriptor.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path_.c_str());
  }

  bool wait_for_frames(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= n; });
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Stays true after the connection ends, so a false answer means that no client was ever
  // accepted.
  bool connected() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  // Serves one connection and then ends. A test that wants Discord back after a quit therefore
  // creates a new fake on the same path.
  void run() {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    {
      std::lock_guard lock(mutex_);
      conn_fd_ = c;
      accepted_ = true;
    }
    bool first = true;
    while (true) {
      char header[8];
      if (!read_all(c, header, 8)) break;
      Frame f;
      auto h = discord::decode_header(std::string_view(header, 8));
      f.opcode = h.opcode;
      f.length = h.length;
      f.payload.resize(h.length);
      if (h.length && !read_all(c, f.payload.data(), h.length)) break;
      f.raw = std::string(header, 8) + f.payload;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(f);
      }
      cv_.notify_all();
      if (first) {
        first = false;
        // Leaving the loop closes the connection, so the client meets end of stream where it
        // expects a reply.
        if (reply_.empty()) break;  // hang up instead of answering
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        // Lets a test send a cut-off reply and then end the stream; with the connection open the
        // client would go on waiting for the rest.
        if (hang_up_after_reply_) break;
      }
    }
    // Held while closing, so that stop() can't shut down a descriptor number that is already
    // closed.
    std::lock_guard lock(mutex_);
    ::close(c);
    conn_fd_ = -1;
  }

  std::string path_;
  std::string reply_;
  bool hang_up_after_reply_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  bool accepted_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

// Each test gets private $XDG_RUNTIME_DIR and $TMPDIR folders. /tmp is always
// searched too, so a real Discord (or another fake) there would be found
// first; such a machine cannot run these tests meaningfully.
class DiscordPresence : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 0; n <= 9; ++n) {
      auto s = platform::connect_ipc("/tmp/discord-ipc-" + std::to_string(n));
      // Skipping in SetUp also keeps the test body from running. The loop covers numbers 0 to 9,
      // the ten that a search goes through.
      if (s) GTEST_SKIP() << "something listens on /tmp/discord-ipc-" << n;
    }
  }

  std::string runtime_socket(int n) const {
    return runtime_.path().string() + "/discord-ipc-" + std::to_string(n);
  }

  // The reply has to come before dispatch returns, because got is a local variable captured by
  // reference and read right after. A missing reply fails the expectation and is also returned as
  // an error.
  CallResult call(CommandBridge& bridge, const Json& args) {
    std::optional<CallResult> got;
    bridge.dispatch("update_rich_presence", args, [&](CallResult r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::unexpected("no reply"));
  }

  // The configuration is built without any environment values, so each bridge starts with the same
  // permissions. The commands share ownership of rpc, so a test may keep its own pointer to it or
  // drop it.
  CommandBridge make_bridge(std::shared_ptr<DiscordRPC> rpc) {
    AppConfig config = build_app_config([](std::string_view) { return std::nullopt; });
    CommandBridge bridge(PagePermissions::for_config(config),
                         std::make_shared<test::RecordingSink>());
    register_presence_commands(bridge, std::move(rpc));
    return bridge;
  }

  // The folders are declared before the variables that hold their paths. Destruction runs the
  // other way, so the environment is restored before the folder objects go.
  TempDir runtime_;
  TempDir tmp_;
  ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path()};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

TEST_F(DiscordPresence, SearchOrderIsNumberFirstThenFolders) {
  const std::string r = runtime_.path().string();
  const std::string t = tmp_.path().string();
  auto in = [](const std::string& dir, int n) { return dir + "/discord-ipc-" + std::to_string(n); };
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    std::optional<std::string> tmpdir;
    std::vector<std::string> expected;
  };
  // For one socket number the order is the runtime folder, its two sandbox folders, $TMPDIR and
  // then /tmp. Trailing slashes are dropped. In the last case $TMPDIR is /tmp itself, which is
  // listed only once.
  const Case cases[] = {
      {"runtime folder, its Flatpak and Snap folders, temp folders",
       r,
       t,
       {in(r, 4), in(r + "/app/com.discordapp.Discord", 4), in(r + "/snap.discord", 4), in(t, 4),
        "/tmp/discord-ipc-4"}},
      {"trailing slashes",
       r + "/",
       t + "//",
       {in(r, 4), in(r + "/app/com.discordapp.Discord", 4), in(r + "/snap.discord", 4), in(t, 4),
        "/tmp/discord-ipc-4"}},
      {"no runtime folder: no sandbox folders either",
       std::nullopt,
       t,
       {in(t, 4), "/tmp/discord-ipc-4"}},
      {"a relative runtime folder is left out with its sandbox folders",
       "run/user",
       "/tmp/",
       {"/tmp/discord-ipc-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime)
      ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    EXPECT_EQ(platform::discord_ipc_candidates(4), c.expected);
  }
  ::setenv("XDG_RUNTIME_DIR", r.c_str(), 1);
  ::setenv("TMPDIR", t.c_str(), 1);

  // A lower number in a later folder wins over a higher one in an earlier folder.
  FakeDiscord later_folder(tmp_.path().string() + "/discord-ipc-0", FakeDiscord::ready_reply());
  FakeDiscord earlier_folder(runtime_socket(1), FakeDiscord::ready_reply());
  // Number 0 lies in the temp folder and number 1 in the runtime folder, which comes first within
  // a number. Reaching the first fake shows that all folders are tried for 0 before 1 is looked
  // at.
  discord::PresenceClient client(kAppId);
  ASSERT_TRUE(client.connect());
  EXPECT_TRUE(later_folder.wait_for_frames(1));
  EXPECT_FALSE(earlier_folder.connected());
}

TEST_F(DiscordPresence, FindsDiscordPackagedAsFlatpakOrSnap) {
  for (const char* folder : {"/app/com.discordapp.Discord", "/snap.discord"}) {
    SCOPED_TRACE(folder);
    const fs::path dir = runtime_.path().string() + folder;
    fs::create_directories(dir);
    {
      FakeDiscord sandboxed((dir / "discord-ipc-0").string(), FakeDiscord::ready_reply());
      // Declared after the fake and so destroyed before it. The inner block ends both before the
      // folder is removed.
      auto rpc = connect_discord(kAppId);
      EXPECT_TRUE(sandboxed.wait_for_frames(1));
    }
    fs::remove_all(dir);
  }
}

TEST_F(DiscordPresence, ConnectsToTheOnlyListenerAndSendsTheExactHandshake) {
  FakeDiscord discord(runtime_socket(3), FakeDiscord::ready_reply());
  auto rpc = connect_discord(kAppId);
  ASSERT_TRUE(discord.wait_for_frames(1));
  // This text is 41 bytes long, so the expected header is four zero bytes for opcode 0, one byte
  // holding 41 and three more zeros.
  const std::string body = R"({"client_id":"1234567890123456789","v":1})";
  EXPECT_EQ(discord.frames()[0].raw, std::string("\0\0\0\0", 4) +
                                         std::string(1, static_cast<char>(body.size())) +
                                         std::string("\0\0\0", 3) + body);
}

TEST_F(DiscordPresence, EachUpdateReachesDiscordAsOneFrame) {
  FakeDiscord discord(runtime_socket(0), FakeDiscord::ready_reply());
  auto bridge = make_bridge(connect_discord(kAppId));

  auto first = call(bridge, {{"details", "Эпизод 3"}, {"stateText", ""}, {"largeImage", "a1"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->is_null());
  // The extra key "x" is ignored rather than refused.
  ASSERT_TRUE(call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "a2"}, {"x", 1}}));
  ASSERT_TRUE(discord.wait_for_frames(3));

  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 3u);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<std::string> nonces;
  // Starts at 1 because frame 0 is the handshake.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(frames[i].opcode, 1u);
    EXPECT_EQ(frames[i].length, frames[i].payload.size());
    Json p = Json::parse(frames[i].payload);
    nonces.push_back(p["nonce"]);
    EXPECT_TRUE(std::regex_match(nonces.back(), uuid)) << nonces.back();
    // Everything but the nonce is fixed; compare the exact text around it.
    Json expected = {
        {"args",
         {{"activity",
           {{"assets", {{"large_image", i == 1 ? "a1" : "a2"}, {"large_text", "Kinora"}}},
            {"details", i == 1 ? "Эпизод 3" : "d"},
            {"state", i == 1 ? "" : "s"}}},
          {"pid", ::getpid()}}},
        {"cmd", "SET_ACTIVITY"},
        {"nonce", nonces.back()}};
    // The JSON library's default object keeps its keys sorted, so dump() gives the same byte order
    // that the payload must have.
    EXPECT_EQ(frames[i].payload, expected.dump());
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(DiscordPresence, ArgumentErrorsSendNothing) {
  FakeDiscord discord(runtime_socket(0), FakeDiscord::ready_reply());
  auto bridge = make_bridge(connect_discord(kAppId));
  // Waits for the handshake first, so that each later frame can be put down to a call made below.
  ASSERT_TRUE(discord.wait_for_frames(1));

  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"details", "d"}, {"stateText", "s"}},
       "invalid args `largeImage` for command `update_rich_presence`: command "
       "update_rich_presence missing required key largeImage"},
      {{{"details", 5}, {"stateText", "s"}, {"largeImage", "i"}},
       "invalid args `details` for command `update_rich_presence`: invalid type: integer `5`, "
       "expected a string"},
      {{{"details", "d"}, {"stateText", nullptr}, {"largeImage", "i"}},
       "invalid args `stateText` for command `update_rich_presence`: invalid type: null, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call(bridge, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // A valid call afterwards is the next frame: nothing went out in between.
  ASSERT_TRUE(call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "ok"}}));
  // A stream keeps its order, so a frame sent by one of the failed calls would stand at index 1,
  // before the valid one.
  ASSERT_TRUE(discord.wait_for_frames(2));
  EXPECT_EQ(discord.frames().size(), 2u);
  EXPECT_NE(discord.frames()[1].payload.find(R"("large_image":"ok")"), std::string::npos);
}

TEST_F(DiscordPresence, AfterDiscordQuitsEveryCallFailsWithTheSystemText) {
  auto discord = std::make_unique<FakeDiscord>(runtime_socket(0), FakeDiscord::ready_reply());
  auto bridge = make_bridge(connect_discord(kAppId));
  ASSERT_TRUE(call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "i"}}));
  ASSERT_TRUE(discord->wait_for_frames(2));
  // Destroying the fake joins its thread and closes the connection, so the next write by the
  // client fails with EPIPE.
  discord.reset();

  const std::string broken = platform::system_error_text(EPIPE);
  EXPECT_EQ(broken, "Broken pipe (os error 32)");
  // The first round fails in the write itself, and the second repeats the same text during the
  // pause.
  for (int i = 0; i < 2; ++i) {
    auto r = call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "i"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), broken);
  }
  // Not again before the pause after the failure is over, even with Discord back.
  FakeDiscord again(runtime_socket(0), FakeDiscord::ready_reply());
  // No hand-moved clock is used here, so this relies on the test getting this far well within the
  // 15 seconds.
  EXPECT_FALSE(call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "i"}}));
  EXPECT_FALSE(again.connected());
}

TEST_F(DiscordPresence, WithoutDiscordAtStartTheClientIsAbsent) {
  // connect_discord still returns a usable object when nothing listens; the failure shows only in
  // the answers to later calls.
  auto bridge = make_bridge(connect_discord(kAppId));
  auto r = call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "i"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Discord RPC client is not initialized");

  // Discord appearing a moment later changes nothing until the pause is over.
  FakeDiscord late(runtime_socket(0), FakeDiscord::ready_reply());
  r = call(bridge, {{"details", "d"}, {"stateText", "s"}, {"largeImage", "i"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Discord RPC client is not initialized");
}

// A clock the test moves by hand.
struct FakeClock {
  // Shared, so that the clock given to the client sees each later advance().
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  discord::PresenceClient::Clock clock() const {
    // The lambda holds its own share of the time point, so it stays valid even after the FakeClock
    // is gone.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::milliseconds by) { *now += by; }
};

const Json kActivity = {{"details", "d"}, {"stateText", "s"}, {"largeImage", "i"}};

TEST_F(DiscordPresence, WithoutDiscordAtStartAnUpdateConnectsOnceThePauseIsOver) {
  FakeClock clock;
  auto rpc = connect_discord(kAppId, platform::discord_ipc_candidates, clock.clock());
  auto bridge = make_bridge(rpc);
  FakeDiscord late(runtime_socket(2), FakeDiscord::ready_reply());
  // One millisecond short of the pause that began with the failed search at start, so the call
  // must not touch the socket.
  clock.advance(14'999ms);
  auto r = call(bridge, kActivity);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Discord RPC client is not initialized");
  EXPECT_FALSE(late.connected());

  // Now exactly 15,000 ms have passed, which is enough: the limit itself counts as over.
  clock.advance(1ms);
  r = call(bridge, {{"details", "Смотрит аниме"}, {"stateText", "s"}, {"largeImage", "i"}});
  ASSERT_TRUE(r) << r.error();
  // The call that reconnects also delivers its own activity, so the handshake and the update both
  // arrive from that one call.
  ASSERT_TRUE(late.wait_for_frames(2));
  auto frames = late.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_NE(frames[1].payload.find("Смотрит аниме"), std::string::npos);
}

TEST_F(DiscordPresence, AfterAFailedWriteTheNextCallPastThePauseConnectsAgain) {
  FakeClock clock;
  auto first = std::make_unique<FakeDiscord>(runtime_socket(0), FakeDiscord::ready_reply());
  auto rpc = connect_discord(kAppId, platform::discord_ipc_candidates, clock.clock());
  auto bridge = make_bridge(rpc);
  ASSERT_TRUE(call(bridge, {{"details", "old"}, {"stateText", "s"}, {"largeImage", "i"}}));
  ASSERT_TRUE(first->wait_for_frames(2));
  first.reset();  // Discord quits

  const std::string broken = platform::system_error_text(EPIPE);
  auto r = call(bridge, kActivity);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), broken);

  FakeDiscord back(runtime_socket(0), FakeDiscord::ready_reply());
  // The steps add up to 14,999 ms. Failing calls on the way don't restart the pause, since one
  // more millisecond is enough to connect below.
  for (auto step : {1000ms, 13'999ms}) {
    clock.advance(step);
    r = call(bridge, kActivity);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), broken) << "the failure is told again, without a new search";
    EXPECT_FALSE(back.connected());
  }
  clock.advance(1ms);
  ASSERT_TRUE(call(bridge, {{"details", "new"}, {"stateText", "s"}, {"largeImage", "i"}}));
  ASSERT_TRUE(back.wait_for_frames(2));
  // The handshake and the call's own activity: nothing older is sent again.
  std::this_thread::sleep_for(100ms);
  // The sleep gives an unwanted third frame time to arrive; wait_for_frames returns as soon as two
  // are there.
  auto frames = back.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_NE(frames[1].payload.find(R"("details":"new")"), std::string::npos);
  EXPECT_EQ(frames[1].payload.find("old"), std::string::npos);

  // A search that finds nothing starts a new pause.
  back.stop();
  EXPECT_FALSE(call(bridge, kActivity));  // the write fails
  // Ends the pause begun by the failed write, so the next call searches again. Finding no
  // listener, it changes the error from the broken pipe to the failed connection.
  clock.advance(15s);
  r = call(bridge, kActivity);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't connect to the Discord IPC socket");
  FakeDiscord third(runtime_socket(0), FakeDiscord::ready_reply());
  // Only 14 of the 15 seconds since the failed search have passed, so the new listener isn't
  // contacted yet.
  clock.advance(14s);
  EXPECT_FALSE(call(bridge, kActivity));
  EXPECT_FALSE(third.connected());
}

TEST_F(DiscordPresence, ClearingSendsSetActivityWithoutAnActivity) {
  auto discord = std::make_unique<FakeDiscord>(runtime_socket(0), FakeDiscord::ready_reply());
  auto rpc = connect_discord(kAppId);
  auto bridge = make_bridge(rpc);
  ASSERT_TRUE(call(bridge, kActivity));
  std::optional<CallResult> cleared;
  bridge.dispatch("clear_rich_presence", Json::object(),
                  [&](CallResult r) { cleared = std::move(r); });
  ASSERT_TRUE(cleared && *cleared) << (cleared ? cleared->error() : "no reply");
  EXPECT_EQ(**cleared, Json(nullptr));
  ASSERT_TRUE(discord->wait_for_frames(3));
  // Index 2 because the handshake and the first activity come before it.
  const Frame frame = discord->frames()[2];
  EXPECT_EQ(frame.opcode, 1u);
  EXPECT_EQ(frame.length, frame.payload.size());
  const std::string pid = std::to_string(platform::current_process_id());
  // With the nonce matched by a pattern, the rest is compared literally: args holds the pid and no
  // activity key at all.
  EXPECT_TRUE(std::regex_match(
      frame.payload,
      std::regex(
          R"(\{"args":\{"pid":)" + pid +
          R"(\},"cmd":"SET_ACTIVITY","nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})")))
      << frame.payload;

  // Without a live connection there is nothing shown and nothing to send.
  discord.reset();
  // The failed write is what ends the connection on the client's side; until then it hasn't
  // noticed that Discord quit.
  EXPECT_FALSE(call(bridge, kActivity));
  FakeDiscord back(runtime_socket(0), FakeDiscord::ready_reply());
  // Succeeds without connecting, in contrast to an update, which may open a new connection once
  // the pause is over.
  EXPECT_TRUE(rpc->clear());
  EXPECT_FALSE(back.connected());
  // A default-constructed object has no client at all, which is an error even for clearing.
  DiscordRPC never;
  EXPECT_EQ(never.clear().error(), "Discord RPC client is not initialized");
}

TEST_F(DiscordPresence, HandshakeReplyIsReadExactlyButNotJudged) {
  auto frame = [](uint32_t op, const std::string& body) {
    return discord::encode_header(op, static_cast<uint32_t>(body.size())) + body;
  };
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> error;  // nullopt: connects
    bool hang_up = false;
  };
  // The refusal has opcode 2 and still connects, so the opcode isn't judged. In the short case the
  // whole frame is 8 + 7 = 15 bytes; keeping 12 leaves 4 of the 7 announced payload bytes, and
  // hanging up ends the client's wait for the other 3.
  const Case cases[] = {
      {"refusal still connects", frame(2, R"({"code":4000,"message":"Invalid Client ID"})"),
       std::nullopt},
      {"hang-up before answering", "", "failed to fill whole buffer"},
      {"short payload", frame(1, "{\"a\":1}").substr(0, 12), "failed to fill whole buffer", true},
      {"not UTF-8", frame(1, "\"\xff\""), "stream did not contain valid UTF-8"},
      {"not JSON", frame(1, "{oops"), "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscord discord(runtime_socket(0), c.reply, c.hang_up);
    discord::PresenceClient client(kAppId);
    auto r = client.connect();
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // Looks for a part of the text only, because the full parse message has more around it.
      EXPECT_NE(r.error().find(*c.error), std::string::npos) << r.error();
    }
  }
}

TEST(DiscordClient, ErrorTextsWithoutASocket) {
  int searches = 0;
  // Takes the place of the search for paths and finds none, so no socket is opened. It runs once
  // for each number, which makes one full search count as 10.
  discord::PresenceClient client(kAppId, [&searches](int) {
    ++searches;
    return std::vector<std::string>{};
  });
  // A client that never connected searches on its first activity.
  auto sent = client.send_activity({"d", "s", "i"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Couldn't connect to the Discord IPC socket");
  EXPECT_EQ(searches, 10);
  EXPECT_EQ(client.send_activity({"d", "s", "i"}).error(), sent.error());
  EXPECT_EQ(searches, 10) << "no second search within the pause";
  // Only the error text is checked for this direct connect, not whether it searched again.
  auto connected = client.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), "Couldn't connect to the Discord IPC socket");
}

TEST(DiscordClient, ALockPoisonedByAFailedTaskStaysPoisoned) {
  DiscordRPC rpc;
  // An exception from the task doesn't escape: its message becomes the returned error, and the
  // object is marked as poisoned.
  auto boom = rpc.with_client(
      [](std::optional<discord::PresenceClient>&) -> std::expected<void, std::string> {
        throw std::runtime_error("frame half written");
      });
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error(), "frame half written");
  for (int i = 0; i < 2; ++i) {
    auto r = rpc.update({"d", "s", "i"});
    ASSERT_FALSE(r);
    // This object has no client either, yet the answer names the poisoned lock, so that check
    // comes before the one for a missing client.
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  }
  // An ordinary failure does not poison.
  DiscordRPC empty;
  // Asked twice, because a lock poisoned by the first failure would change the second answer.
  EXPECT_EQ(empty.update({"d", "s", "i"}).error(), "Discord RPC client is not initialized");
  EXPECT_EQ(empty.update({"d", "s", "i"}).error(), "Discord RPC client is not initialized");
}

}  // namespace
}  // namespace kinora
