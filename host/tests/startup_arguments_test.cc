// The real program, started with a sign-in link: while its start-up is held
// at the Discord step (a listener that accepts and never answers), the link
// must already be gone from the command line others can read.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;

std::string read_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StartupArguments, ASignInLinkLeavesTheCommandLineBeforeStartUpGoesOn) {
  const std::string program = std::string(KINORA_BINARY_DIR) + "/kinora";
  ASSERT_TRUE(fs::exists(program)) << program;
  test::TempDir home;
  const fs::path runtime = home.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(home.path() / "tmp");

  const std::string socket_path = (runtime / "discord-ipc-0").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const std::string link = "knra://auth?access=secret-access-4711&refresh=secret-refresh-4712";
  std::vector<std::string> env_text = {
      "HOME=" + home.path().string(),
      "XDG_DATA_HOME=" + (home.path() / "data").string(),
      "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
      "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "TMPDIR=" + (home.path() / "tmp").string(),
      "PATH=/usr/bin:/bin",
  };
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = link;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  // Accepted: the program is in its Discord step, past its first steps.
  pollfd p{listener, POLLIN, 0};
  int ready = ::poll(&p, 1, 20'000);
  int conn = ready == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  const std::string cmdline = read_cmdline(pid);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (conn >= 0) ::close(conn);
  ::close(listener);

  ASSERT_GE(conn, 0) << "the program never reached its Discord step";
  EXPECT_EQ(cmdline.find("secret-access"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("secret-refresh"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("knra:"), std::string::npos) << cmdline;
  // What is left is the program's own path: the right process was read.
  EXPECT_EQ(cmdline.substr(0, program.size()), program);
}

}  // namespace
}  // namespace kinora
