// The WebSocket contract (contract/websocket_contract.h) on Linux: the local
// stand-in of the events host (tools/local-service, a Node program) runs as
// a child of the test program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract/websocket_contract.h"

namespace kinora {
namespace {

using namespace std::chrono_literals;

// The service as a child process: started with --exit-with-stdin, so it also
// goes away if the test binary dies.
class LocalService final : public contract::LocalServiceLink {
 public:
  // Starts the service and waits for the one JSON line it prints. If the script is missing or a
  // pipe cannot be made it returns early, leaving env_ null and pid_ at -1, which the destructor
  // copes with.
  LocalService() {
    main_js_ = std::filesystem::path(KINORA_SOURCE_DIR) / "tools/local-service/src/main.js";
    if (!std::filesystem::exists(main_js_)) return;
    cache_dir_ = std::filesystem::temp_directory_path() /
                 ("kinora-ws-local-service-" + std::to_string(getpid()));
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; the dup2 copies below
    // lose the flag and survive. If the child held the write end of its own stdin, it would not
    // see the end of input that tells it to exit.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {
        "node",        main_js_.string(),  "--no-discord", "--no-media", "--exit-with-stdin",
        "--cache-dir", cache_dir_.string()};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns an error number and may leave pid_ unspecified, so failure is turned
    // into -1 here.
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed in this process, read_line sees end of file when the child
    // exits instead of waiting out its limit.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ <= 0) return;
    std::string line = read_line(60s);
    try {
      // A timeout or an early exit gives a cut-off line, which fails to parse and ends up as null.
      env_ = Json::parse(line);
    } catch (const std::exception&) {
      env_ = nullptr;
    }
  }

  ~LocalService() {
    // Closing stdin asks the child to exit. It then gets 50 waits of 100 ms, about 5 seconds,
    // before SIGKILL; the waitpid calls also reap it, so no zombie remains.
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) close(stdout_);
    if (!cache_dir_.empty()) std::filesystem::remove_all(cache_dir_);
  }

  std::string absent() const override {
    return std::filesystem::exists(main_js_) ? "" : "tools/local-service is not in this checkout";
  }
  const Json& announced() const override { return env_; }

  Json control(const std::string& method, const std::string& path,
               const Json& body = nullptr) override {
    // Needs an announced object in env_, because value() throws on null.
    std::string url = env_.value("control", "") + path;
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!body.is_null()) {
      std::string text = body.dump();
      // g_bytes_new copies the text and the message holds its own reference, so ours can be
      // dropped at once.
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session_, msg, nullptr, &error);
    Json result = nullptr;
    if (answer) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
      if (soup_message_get_status(msg) == SOUP_STATUS_OK) {
        // With exceptions turned off, a malformed 200 answer gives a discarded value, while any
        // other status leaves the result null.
        result = Json::parse(std::string(data, size), nullptr, false);
      }
      g_bytes_unref(answer);
    } else {
      ADD_FAILURE() << path << ": " << error->message;
      g_error_free(error);
    }
    g_object_unref(msg);
    return result;
  }

 private:
  // Reads byte by byte so that nothing after the newline is consumed. Polling in 200 ms steps lets
  // the loop notice the deadline even when the child prints nothing.
  std::string read_line(std::chrono::seconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  std::filesystem::path main_js_;
  std::filesystem::path cache_dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  Json env_;
  SoupSession* session_ = soup_session_new();

 public:
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;
};

// The service started once for the whole run.
LocalService& local_service() {
  // Built on the first call and destroyed at program exit, which is when the child is stopped.
  static LocalService service;
  return service;
}

struct LinuxTraits {
  static contract::LocalServiceLink& service() { return local_service(); }
  static contract::WsFailureTexts failure_texts() {
    return {"URL scheme not supported", "Connection refused (os error 111)",
            "WebSocket protocol error: Received WebSocket payload from the server larger than "
            "configured max-incoming-payload-size"};
  }
  // Each entry in /proc/self/task is one thread of this process. Errors give -1, which cannot be
  // mistaken for a count.
  static int thread_count() {
    std::error_code error;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++n;
    }
    return error ? -1 : n;
  }
  // libsoup's connections go with the client's thread, which its end joins.
  static void expect_connections_released() {}
};

}  // namespace

namespace contract {
// gtest finds the suite's registered tests by names in the suite's own namespace, so this line has
// to stand inside contract.
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, WebSocketContract, ::testing::Types<LinuxTraits>);
}  // namespace contract
}  // namespace kinora
