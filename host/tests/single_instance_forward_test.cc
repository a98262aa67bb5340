/*
 * Exercises the hand-over of a command line from a second launch to the running copy, over a Unix
 * socket guarded by a lock file. The text encoding and the frame reader are tested on their own;
 * the fixture then runs real instances in a private runtime folder. A launch that gets the lock
 * listens; one that does not sends its working directory and arguments as a frame and waits for a
 * 4-byte answer. What arrives is posted to a queue and recorded when the test pumps it. Further
 * tests cover crashed, silent, oversized and foreign peers.
 */
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/services/instance_service.h"
#include "support/main_queue.h"

// Handed to execve so that the child sees the marker variable and the test's XDG_RUNTIME_DIR.
extern char** environ;

namespace kinora {
namespace {

namespace fs = std::filesystem;
// The socket and lock file names begin with this id, so the paths spelled out in the fixture must
// change with it.
constexpr const char* kId = "tv.kinora.client";
constexpr const char* kSecondLaunchEnv = "KINORA_TEST_SECOND_LAUNCH";

// When a test re-executes this binary with kSecondLaunchEnv set, the process
// plays a second launch of the program and exits before any test runs.
[[maybe_unused]] const bool kPlaysSecondLaunch = [] {
  if (!std::getenv(kSecondLaunchEnv)) return false;
  // An initializer that runs before main is given no argv, so the arguments are read back from the
  // kernel, which ends each with a NUL.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  for (size_t start = 0; start < all.size();) {
    // For "kinora", NUL, "a|b", NUL the first end is 6 and the next start 7; the second end is 10,
    // and start 11 equals the size, which stops the loop.
    size_t end = all.find('\0', start);
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  auto si = SingleInstance::acquire(kId, current_dir_or_empty(), argv, nullptr);
  // The exit code is all the parent sees: 0 for a forwarded launch, otherwise 10 plus the role, so
  // a failure names the role it ended in.
  std::_Exit(si->role() == InstanceRole::second_forwarded ? 0 : 10 + static_cast<int>(si->role()));
}();

using test::MainQueue;

// One delivery as the callback saw it, with the thread it ran on, since the callback is promised
// on the main thread.
struct Received {
  std::vector<std::string> argv;
  std::string cwd;
  std::thread::id thread;
};

// Points XDG_RUNTIME_DIR at a fresh folder before any instance exists, so the tests never meet a
// running copy of the program or each other. Instances live in the test bodies and are gone before
// the members their callbacks use.
class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // literal.
    char tmpl[] = "/tmp/kinora-si-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_xdg_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~SingleInstanceTest() override {
    // The optional tells a variable that was unset from one that was set to nothing, so the
    // environment is put back as it was.
    if (old_xdg_) {
      ::setenv("XDG_RUNTIME_DIR", old_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Acquires as the copy meant to listen. Its callback goes through the queue and therefore runs
  // on the thread that pumps it; the mutex covers received_ in case a delivery ever came from
  // elsewhere.
  std::unique_ptr<SingleInstance> first(std::vector<std::string> argv = {"kinora"}) {
    return SingleInstance::acquire(
        kId, "/first", argv,
        [this](std::vector<std::string> a, std::string cwd) {
          std::lock_guard lock(mutex_);
          received_.push_back({std::move(a), std::move(cwd), std::this_thread::get_id()});
        },
        queue_.poster());
  }
  // Acquires as a later launch. Its callback fails the test, since this side sends and must not
  // receive.
  std::unique_ptr<SingleInstance> second(const std::vector<std::string>& argv,
                                         const std::string& cwd = "/second") {
    return SingleInstance::acquire(
        kId, cwd, argv, [](auto, auto) { FAIL() << "second got a call"; }, queue_.poster());
  }
  // Takes the mutex itself, so a test may lock it only after its last pump_until: std::mutex is
  // not recursive.
  size_t received_count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  std::string socket_path() const { return dir_ + "/tv.kinora.client-siw"; }
  std::string lock_path() const { return dir_ + "/tv.kinora.client-sim"; }

  // Sends one raw frame to the listener and returns its 4-byte answer, if any.
  std::optional<uint32_t> send_raw(uint32_t tag, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and the last byte is left out of the copy, so the path always ends with a
    // NUL.
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    // The header is two little-endian 32-bit numbers, the tag and then the body length: tag 77 is
    // sent as 4d 00 00 00.
    std::string frame(8, '\0');
    for (int i = 0; i < 4; ++i) {
      frame[i] = static_cast<char>(tag >> (8 * i));
      frame[4 + i] = static_cast<char>(bytes.size() >> (8 * i));
    }
    frame += bytes;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    unsigned char answer[4];
    // Waits for all four bytes. If the listener closes without answering, fewer arrive, and the
    // empty result stands for a refused frame.
    ssize_t n = ::recv(fd, answer, 4, MSG_WAITALL);
    ::close(fd);
    if (n != 4) return std::nullopt;
    return answer[0] | (answer[1] << 8) | (answer[2] << 16) | (uint32_t(answer[3]) << 24);
  }

  std::string dir_;
  std::optional<std::string> old_xdg_;
  MainQueue queue_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

TEST(ForwardedText, EncodeThenDecode) {
  std::string text = encode_forwarded("/home/u", {"/usr/bin/kinora", "knra://a?x=1"});
  // 7 for the folder, 15 and 12 for the arguments, two bars and the closing NUL make 37; the
  // length is given because a plain literal would stop at the NUL.
  EXPECT_EQ(text, std::string("/home/u|/usr/bin/kinora|knra://a?x=1\0", 37));
  auto f = decode_forwarded(kForwardTag, text);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->cwd, "/home/u");
  EXPECT_EQ(f->args, (std::vector<std::string>{"/usr/bin/kinora", "knra://a?x=1"}));
}

TEST(ForwardedText, DecodingRules) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    std::string cwd;
    Args args;
  };
  // The bar is a bare separator with no escaping, so a|b comes out as two arguments. The first
  // piece is the folder: three bars make four empty pieces, one folder and three arguments.
  const Case cases[] = {
      {"a bar inside an argument splits it",
       encode_forwarded("/w", {"kinora", "a|b"}),
       "/w",
       {"kinora", "a", "b"}},
      {"unreadable working directory", encode_forwarded("", {"kinora"}), "", {"kinora"}},
      {"invalid UTF-8 is replaced",
       std::string("/w\xff|kin\xc3ora\0", 13),
       "/w\xEF\xBF\xBD",
       {"kin\xEF\xBF\xBDora"}},
      {"bytes after the NUL are dropped", std::string("/w|a\0|b", 7), "/w", {"a"}},
      {"no NUL at all", "/w|a", "/w", {"a"}},
      {"no bar: no arguments", std::string("/w\0", 3), "/w", {}},
      {"empty pieces are kept", std::string("|||\0", 4), "", {"", "", ""}},
  };
  for (const auto& c : cases) {
    auto f = decode_forwarded(kForwardTag, c.bytes);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->cwd, c.cwd) << c.name;
    EXPECT_EQ(f->args, c.args) << c.name;
  }
  // The body is well formed here, so the tag alone causes the refusal.
  EXPECT_FALSE(decode_forwarded(1543, encode_forwarded("/w", {"kinora"})));
  EXPECT_FALSE(decode_forwarded(0, encode_forwarded("/w", {"kinora"})));
}

// The length is passed in rather than taken from a body, so a test can announce a size it does not
// send.
std::string frame_header(uint32_t tag, uint32_t length) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<char>(tag >> (8 * i));
    h[4 + i] = static_cast<char>(length >> (8 * i));
  }
  return h;
}

TEST(ForwardFrameReader, ReadsAFrameGivenInAnyPieces) {
  const std::string body = encode_forwarded("/w", {"kinora", "knra://anime?id=5"});
  const std::string frame = frame_header(kForwardTag, static_cast<uint32_t>(body.size())) + body;
  // Size 8 ends exactly on the header, 9 carries one body byte along with it, and 1 and 3 cut
  // through both numbers.
  for (size_t piece : {size_t(1), size_t(3), size_t(8), size_t(9), frame.size()}) {
    ForwardFrameReader reader;
    for (size_t at = 0; at < frame.size(); at += piece) {
      // Checked before each feed: the reader must not report completion while bytes are still
      // missing.
      ASSERT_EQ(reader.state(), ForwardFrameReader::State::incomplete) << piece;
      // Up to the header's end, then up to the frame's end: never past it.
      EXPECT_EQ(reader.wanted(), at < 8 ? 8 - at : frame.size() - at) << piece;
      // wanted is advice, not a limit on feed. With pieces of 3, at 6 the reader wants 2 but gets
      // 3, and has to keep the extra byte as the start of the body.
      reader.feed(std::string_view(frame).substr(at, piece));
    }
    ASSERT_EQ(reader.state(), ForwardFrameReader::State::complete) << piece;
    EXPECT_EQ(reader.tag(), kForwardTag);
    EXPECT_EQ(reader.body(), body);
    EXPECT_EQ(reader.wanted(), 0u);
  }
  ForwardFrameReader empty;
  // With a length of 0 the frame is complete as soon as the header is.
  EXPECT_EQ(empty.feed(frame_header(7, 0)), ForwardFrameReader::State::complete);
  EXPECT_EQ(empty.tag(), 7u);
  EXPECT_EQ(empty.body(), "");
}

TEST(ForwardFrameReader, RefusesAnOversizedFrameFromItsHeaderAlone) {
  struct Case {
    uint32_t length;
    ForwardFrameReader::State after_header;
  };
  // The limit itself is allowed and one byte more is not. UINT32_MAX is there because adding the
  // header size to it in 32 bits would wrap to a small number.
  const Case cases[] = {
      {static_cast<uint32_t>(kMaxForwardedBytes), ForwardFrameReader::State::incomplete},
      {static_cast<uint32_t>(kMaxForwardedBytes) + 1, ForwardFrameReader::State::refused},
      {1024 * 1024, ForwardFrameReader::State::refused},
      {UINT32_MAX, ForwardFrameReader::State::refused},
  };
  for (const Case& c : cases) {
    ForwardFrameReader reader;
    // The header and the first body bytes arrive together.
    std::string bytes = frame_header(kForwardTag, c.length) + std::string(4096, 'x');
    EXPECT_EQ(reader.feed(bytes), c.after_header) << c.length;
    if (c.after_header == ForwardFrameReader::State::refused) {
      EXPECT_EQ(reader.wanted(), 0u) << c.length;
      EXPECT_LE(reader.buffered(), 8u) << "nothing of the body is kept";
      // Refusal is final: later bytes must not start a new frame.
      EXPECT_EQ(reader.feed("more"), ForwardFrameReader::State::refused);
    } else {
      // The 4096 body bytes that came with the header already count towards the length.
      EXPECT_EQ(reader.wanted(), c.length - 4096u);
    }
  }
}

TEST_F(SingleInstanceTest, SecondLaunchForwardsToTheFirstOnItsMainThread) {
  auto a = first();
  ASSERT_EQ(a->role(), InstanceRole::first);
  EXPECT_TRUE(fs::exists(socket_path()));

  auto b = second({"/usr/bin/kinora", "knra://anime?id=5"});
  // The launch is answered before the callback has run: nothing has pumped the queue yet, so the
  // listener must work on a thread of its own.
  EXPECT_EQ(b->role(), InstanceRole::second_forwarded);

  ASSERT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(received_[0].argv, (std::vector<std::string>{"/usr/bin/kinora", "knra://anime?id=5"}));
  EXPECT_EQ(received_[0].cwd, "/second");
  // pump_until runs the callback on the calling thread, which plays the main thread here.
  EXPECT_EQ(received_[0].thread, std::this_thread::get_id());
}

TEST_F(SingleInstanceTest, ForwardsFromAnotherProcess) {
  auto a = first();
  ASSERT_EQ(a->role(), InstanceRole::first);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv(kSecondLaunchEnv, "1", 1);
    // The first argument is what a real launch would carry, not the path of this binary, so the
    // check below shows that the child's own command line was sent.
    const char* argv[] = {"/opt/kinora/kinora", "knra://auth?access=x&refresh=y", "a|b", nullptr};
    ::execve("/proc/self/exe", const_cast<char**>(argv), environ);
    // Reached only if execve fails. _Exit keeps the forked copy from running the parent's test
    // teardown and exit handlers.
    std::_Exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Role values start after 10 in the exit code, so they cannot be mistaken for success.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + role of the second launch";

  ASSERT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(
      received_[0].argv,
      (std::vector<std::string>{"/opt/kinora/kinora", "knra://auth?access=x&refresh=y", "a", "b"}));
  // The child never changes directory, so it forwards the one it inherited.
  EXPECT_EQ(received_[0].cwd, current_dir_or_empty());
}

TEST_F(SingleInstanceTest, OtherTagsAreAnsweredWithOneAndIgnored) {
  auto a = first();
  ASSERT_EQ(a->role(), InstanceRole::first);
  // The tag is checked by the listener, which still answers: 1 for a frame it does not know, 0 for
  // one it takes.
  EXPECT_EQ(send_raw(77, encode_forwarded("/w", {"kinora", "knra://x"})), 1u);
  EXPECT_EQ(send_raw(kForwardTag, encode_forwarded("/w", {"kinora"})), 0u);
  ASSERT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
  // The foreign frame went first; had it been posted too, the queue would still hold a task or the
  // first entry would be wrong.
  EXPECT_EQ(queue_.pending(), 0u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(received_[0].argv, std::vector<std::string>{"kinora"});
}

TEST_F(SingleInstanceTest, CommandLinesLongerThanARealOneAreRefused) {
  auto a = first();
  ASSERT_EQ(a->role(), InstanceRole::first);
  // 1 MiB of "arguments": no answer, and nothing reaches the page.
  std::string flood = encode_forwarded("/w", {"kinora", "knra://" + std::string(1 << 20, 'a')});
  // No answer at all differs from the 1 for an unknown tag: the connection is dropped on the
  // announced length.
  EXPECT_EQ(send_raw(kForwardTag, flood), std::nullopt);
  // The longest command line still taken: exactly at the limit.
  const std::string prefix = encode_forwarded("/w", {"kinora", "knra://"});
  // The prefix is 18 bytes with its separators and the closing NUL. Adding the limit minus 18
  // letters to the link brings the encoded text exactly to the limit.
  std::string longest_link = "knra://" + std::string(kMaxForwardedBytes - prefix.size(), 'b');
  std::string longest = encode_forwarded("/w", {"kinora", longest_link});
  ASSERT_EQ(longest.size(), kMaxForwardedBytes);
  EXPECT_EQ(send_raw(kForwardTag, longest), 0u);
  ASSERT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
  // The condition never holds, so this pumps for the full 200 ms and gives a wrongly accepted
  // flood time to show up.
  queue_.pump_until([] { return false; }, std::chrono::milliseconds(200));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].argv, (std::vector<std::string>{"kinora", longest_link}));
}

TEST_F(SingleInstanceTest, SilentConnectionsDoNotHoldUpALaunch) {
  auto a = first();
  ASSERT_EQ(a->role(), InstanceRole::first);
  // Three peers that connect and say nothing (or only half a header).
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Two of the eight header bytes, so the listener is left waiting in the middle of a header.
    if (i == 2) ::send(fd, "\x06\x06", 2, MSG_NOSIGNAL);
    silent.push_back(fd);
  }

  // Timed from after the silent peers have connected. They stay open until the launch is served,
  // so the listener has all three to deal with at that moment.
  auto start = std::chrono::steady_clock::now();
  auto b = second({"kinora", "knra://anime?id=1"});
  EXPECT_EQ(b->role(), InstanceRole::second_forwarded);
  ASSERT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
  // Served one after another, each silent peer cost the launch its full
  // read timeout (2 s); served side by side they cost nothing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceTest, StaleSocketWithFreeLockIsReplaced) {
  {
    // A copy that crashed: its socket file is left behind, nobody listens.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    // bind creates the file and closing the socket does not remove it, which is what a crash
    // leaves behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket_path()));
  }
  auto a = first();
  // The lock decides who is first, not the socket file: the kernel drops a flock when its holder
  // dies, so a free lock means the file has no owner and may be replaced.
  ASSERT_EQ(a->role(), InstanceRole::first);
  EXPECT_EQ(second({"kinora", "knra://x"})->role(), InstanceRole::second_forwarded);
  EXPECT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
}

TEST_F(SingleInstanceTest, HeldLockWithoutListenerRunsOnAlone) {
  int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
  // A flock belongs to the open file, not to the process, so this descriptor shuts out the launch
  // below even though both are in one process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto b = second({"kinora"});
  EXPECT_EQ(b->role(), InstanceRole::unreachable);
  // A launch without the lock must not create the socket, which is the holder's to make.
  EXPECT_FALSE(fs::exists(socket_path()));
  ::close(fd);
}

TEST_F(SingleInstanceTest, ReleaseRemovesTheSocketAndFreesTheLock) {
  auto a = first();
  ASSERT_EQ(a->role(), InstanceRole::first);
  a->release();
  // A second release must be harmless.
  a->release();
  EXPECT_FALSE(fs::exists(socket_path()));
  // Nobody holds it any more: a new launch becomes the first copy.
  int fd = ::open(lock_path().c_str(), O_RDWR);
  // The file was opened without O_CREAT, so release has to leave the lock file in place and give
  // up just the lock. This descriptor is closed again before the next launch needs it.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  auto c = first();
  EXPECT_EQ(c->role(), InstanceRole::first);
}

TEST_F(SingleInstanceTest, FallbackFolderIsPrivateToTheUser) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may stop being valid when the variable is set.
  std::optional<std::string> saved = old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt;
  ::setenv("TMPDIR", dir_.c_str(), 1);
  // The user id is part of the name because the temporary folder is shared between users.
  const std::string folder = dir_ + "/tv.kinora.client-" + std::to_string(::geteuid());
  {
    auto a = first();
    EXPECT_EQ(a->role(), InstanceRole::first);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // No access for group or others, so no other user can put a socket or a lock in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(folder + "/tv.kinora.client-siw"));
  }
  // A folder others can write into could hold anyone's socket: refuse it.
  ::chmod(folder.c_str(), 0777);
  // The lock is free again, since the first copy ended with its block; the folder's mode alone
  // turns this launch away.
  EXPECT_EQ(first()->role(), InstanceRole::unreachable);
  ::chmod(folder.c_str(), 0700);
  // Nor may the folder be a link to somewhere else.
  fs::remove_all(folder);
  fs::create_directory(dir_ + "/elsewhere");
  ::chmod((dir_ + "/elsewhere").c_str(), 0700);
  // The target belongs to us and has mode 0700, so it would pass those checks; being reached
  // through a link is the one reason left to refuse it.
  fs::create_directory_symlink(dir_ + "/elsewhere", folder);
  EXPECT_EQ(first()->role(), InstanceRole::unreachable);

  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// Another user must neither inject a command line nor receive ours.
TEST_F(SingleInstanceTest, PeersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kNobody = 65534;
  ::chmod(dir_.c_str(), 0777);

  {
    auto a = first();
    ASSERT_EQ(a->role(), InstanceRole::first);
    ::chmod(socket_path().c_str(), 0777);
    // With the folder and the socket opened to everyone, file permissions no longer stop the other
    // user, and the refusal must come from checking who is at the other end.
    const std::string frame_bytes = [] {
      std::string body = encode_forwarded("/evil", {"kinora", "knra://auth?access=a&refresh=b"});
      std::string f(8, '\0');
      f[0] = static_cast<char>(kForwardTag & 0xff);
      f[1] = static_cast<char>(kForwardTag >> 8);
      // One byte is enough for the length: the body is 44 bytes, and the other length bytes stay
      // zero.
      f[4] = static_cast<char>(body.size());
      return f + body;
    }();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first, because after giving up root the process may no longer change it.
      // Exit code 2 means this step failed, 3 that it could not connect, 4 that it was answered, 0
      // that it was refused.
      if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        std::_Exit(2);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, (dir_ + "/tv.kinora.client-siw").c_str(),
                   sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::_Exit(3);
      ::send(fd, frame_bytes.data(), frame_bytes.size(), MSG_NOSIGNAL);
      char answer[4];
      // An answer means the first copy took the frame.
      std::_Exit(::recv(fd, answer, 4, MSG_WAITALL) == 4 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A launch of our own still gets through afterwards.
    EXPECT_EQ(second({"kinora", "mine"})->role(), InstanceRole::second_forwarded);
    ASSERT_TRUE(queue_.pump_until([&] { return received_count() == 1; }));
    std::lock_guard lock(mutex_);
    // The first entry is our own launch, so nothing of the other user's frame was delivered before
    // it.
    EXPECT_EQ(received_[0].argv, (std::vector<std::string>{"kinora", "mine"}));
  }

  // Now a listener of another user sits on our socket name while we hold the lock.
  int lock_fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  // The child writes one byte once it listens; without that wait the launch could run before the
  // socket exists and be unreachable for the wrong reason.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      std::_Exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir_ + "/tv.kinora.client-siw").c_str(), sizeof addr.sun_path - 1);
    // The name is free because the first copy removed its socket when it ended; bind fails on an
    // existing file.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
      std::_Exit(3);
    ::chmod(addr.sun_path, 0777);
    char one = 1;
    (void)!::write(ready[1], &one, 1);
    int c = ::accept(fd, nullptr, nullptr);
    char buf[64];
    // Limits the wait to 2 seconds, so the child ends even if the launch keeps the connection open
    // and silent.
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::_Exit(::recv(c, buf, sizeof buf, 0) > 0 ? 4 : 0);  // got our command line?
  }
  char one;
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  // The connection itself can succeed, so the launch has to look at the listener's user before it
  // sends anything; exit code 4 from the child would mean the text got out.
  EXPECT_EQ(second({"kinora", "knra://secret"})->role(), InstanceRole::unreachable);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(lock_fd);
}

// With the real hand-over the callback runs where the GLib main loop runs,
// provided that loop owns the main context (as it does while it runs).
TEST_F(SingleInstanceTest, DefaultPosterDeliversThroughTheMainLoop) {
  GMainContext* ctx = g_main_context_default();
  // GLib lets one thread at a time own a context and dispatch it. Holding it here keeps the
  // listener's thread from running the callback itself.
  ASSERT_TRUE(g_main_context_acquire(ctx));
  std::thread::id ran_on;
  std::vector<std::string> got;
  // No poster is passed, so the built-in hand-over is used. The callback writes plain locals
  // without a lock, which holds as long as it runs on this thread.
  auto a = SingleInstance::acquire(kId, "/first", {"kinora"},
                                   [&](std::vector<std::string> argv, std::string) {
                                     ran_on = std::this_thread::get_id();
                                     got = std::move(argv);
                                   });
  ASSERT_EQ(a->role(), InstanceRole::first);
  EXPECT_EQ(second({"kinora", "knra://x"})->role(), InstanceRole::second_forwarded);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    // FALSE makes the call return when nothing is ready, so the loop can keep checking its
    // deadline.
    g_main_context_iteration(ctx, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_main_context_release(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"kinora", "knra://x"}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace kinora
