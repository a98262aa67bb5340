#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "app/discord/discord_rpc.h"
#include "app/discord/presence_client.h"
#include "core/discord/frame.h"
#include "platform/ipc_socket.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace kinora {
namespace {

using test::TempDir;
using namespace std::chrono_literals;
constexpr const char* kAppId = "1234567890123456789";

// A Discord endpoint that misbehaves: it accepts, then either never answers
// the handshake (`silent`) or answers it and never reads again. Counts the
// connections it accepted.
class StuckDiscord {
 public:
  StuckDiscord(const std::string& path, bool silent) : path_(path), silent_(silent) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4)) {
      ADD_FAILURE() << "listener at " << path << ": " << std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~StuckDiscord() {
    ::shutdown(fd_, SHUT_RDWR);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int accepted() const { return accepted_; }
  // Whether the handshake got its answer.
  bool answered() const { return answered_; }

 private:
  void run() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    conn_ = c;
    ++accepted_;
    if (silent_) return;
    char header[8];
    if (::recv(c, header, 8, MSG_WAITALL) != 8) return;
    auto h = discord::decode_header(std::string_view(header, 8));
    std::string body(h.length, '\0');
    if (::recv(c, body.data(), body.size(), MSG_WAITALL) != ssize_t(body.size())) return;
    std::string ready = R"({"cmd":"DISPATCH","evt":"READY"})";
    std::string reply = discord::encode_header(1, uint32_t(ready.size())) + ready;
    // Marked first: the client may be done with the answer before send returns.
    answered_ = true;
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    // ...and never reads again.
  }

  std::string path_;
  bool silent_;
  int fd_ = -1;
  std::atomic<int> conn_{-1};
  std::atomic<int> accepted_{0};
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

class DiscordStalls : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 0; n <= 9; ++n) {
      if (platform::connect_ipc("/tmp/discord-ipc-" + std::to_string(n))) {
        GTEST_SKIP() << "something listens on /tmp/discord-ipc-" << n;
      }
    }
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }
  std::string in_runtime(int n) const {
    return runtime_.path().string() + "/discord-ipc-" + std::to_string(n);
  }
  std::string in_tmp(int n) const {
    return tmp_.path().string() + "/discord-ipc-" + std::to_string(n);
  }

  TempDir runtime_;
  TempDir tmp_;
};

TEST_F(DiscordStalls, SocketsOfAnotherUserAreSkippedInEveryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);

  {
    // Number 0 in the private folder is someone else's; number 1 is ours.
    StuckDiscord foreign(in_runtime(0), /*silent=*/false);
    ASSERT_EQ(::chown(in_runtime(0).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    StuckDiscord ours(in_tmp(1), /*silent=*/false);
    auto rpc = connect_discord(kAppId);
    EXPECT_EQ(foreign.accepted(), 0);
    EXPECT_EQ(ours.accepted(), 1);
    EXPECT_TRUE(ours.answered());
  }
  {
    // Only a planted one, in the shared fallback folder: no Discord at all.
    StuckDiscord planted(in_tmp(0), /*silent=*/false);
    ASSERT_EQ(::chown(in_tmp(0).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    auto rpc = connect_discord(kAppId);
    EXPECT_EQ(planted.accepted(), 0);
  }
}

}  // namespace
}  // namespace kinora
