// The Discord contract (contract/discord_contract.h) on Linux: Discord's
// side of a Unix socket, played by the test.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "contract/discord_contract.h"

namespace kinora {
namespace {

// Loops because recv on a stream may return fewer bytes than asked for. A signal is retried. End
// of stream or an error returns false, possibly with part of the buffer already filled.
bool read_all(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One connection at a time, like a pipe with one instance.
class SocketDiscord final : public contract::FakeDiscord {
 public:
  SocketDiscord(const std::string& path, Mode mode) : path_(path), mode_(mode) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed, so copying at most one byte less than the array leaves a terminating
    // NUL.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
      ::close(listen_fd_);
      // Marks the failure: listening() then returns false, no thread runs, and the destructor
      // skips the socket.
      listen_fd_ = -1;
      return;
    }
    // Started last, when the descriptor is ready and the mutex and condition variable, declared
    // after thread_, have been constructed.
    thread_ = std::thread([this] { run(); });
  }

  // Discord quits: both the connection and the listener go.
  ~SocketDiscord() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // Shutdown rather than close wakes a blocked recv while the descriptor number stays valid
      // for the thread using it.
      if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
    }
    cv_.notify_all();
    // On Linux this makes a waiting accept4 return with an error, so the join below can finish
    // even if nobody connected.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::unlink(path_.c_str());
  }

  bool listening() const override { return listen_fd_ >= 0; }
  void resume() override {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    cv_.notify_all();
  }
  // Gives up after five seconds, so a missing frame fails the test instead of hanging it.
  bool wait_for_frames(size_t n) override {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= n; });
  }
  std::vector<contract::DiscordFrame> frames() override {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int connections() override { return connections_; }

 private:
  // Accepts a single connection in the object's lifetime; later clients only wait in the listen
  // backlog.
  void run() {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    ++connections_;
    {
      std::lock_guard lock(mutex_);
      conn_fd_ = c;
      // The destructor may have taken the lock between accept4 and this point and found no
      // connection to shut down, so the thread does it here.
      if (stopping_) ::shutdown(c, SHUT_RDWR);
    }
    if (mode_ == Mode::silent) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_; });
    } else {
      serve(c);
    }
    // Closing and resetting under one lock keeps the destructor from shutting down a number that
    // is already closed.
    std::lock_guard lock(mutex_);
    ::close(c);
    conn_fd_ = -1;
  }

  // Records each frame whole, and answers the first one, the handshake, with the ready reply.
  // Later frames are only recorded.
  void serve(int c) {
    bool first = true;
    while (true) {
      char header[8];
      if (!read_all(c, header, 8)) return;
      auto h = discord::decode_header(std::string_view(header, 8));
      contract::DiscordFrame f;
      f.opcode = h.opcode;
      f.payload.resize(h.length);
      if (h.length && !read_all(c, f.payload.data(), h.length)) return;
      f.raw = std::string(header, 8) + f.payload;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(f);
      }
      cv_.notify_all();
      if (!first) continue;
      first = false;
      const std::string reply = ready_reply();
      // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
      // end the test program.
      if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size())) return;
      // Nothing is read while waiting here, so whatever the client sends stays in the socket
      // buffer until resume() or the destructor wakes the thread.
      if (mode_ == Mode::answer_then_stall) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return resumed_ || stopping_; });
        if (stopping_) return;
      }
    }
  }

  std::string path_;
  Mode mode_;
  int listen_fd_ = -1;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  int conn_fd_ = -1;
  bool stopping_ = false;
  bool resumed_ = false;
  std::vector<contract::DiscordFrame> frames_;
};

struct LinuxTraits {
  // Sockets in a folder of this test program's own.
  static std::string private_endpoint(std::string_view what) {
    struct Folder {
      std::filesystem::path path = std::filesystem::temp_directory_path() /
                                   ("kinora-discord-contract-" + std::to_string(::getpid()));
      Folder() { std::filesystem::create_directories(path); }
      ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    };
    // Created on first use and removed at program exit. The process id in the name keeps parallel
    // runs apart, and the counter gives each endpoint its own path, such as "what-1" and then
    // "what-2".
    static const Folder folder;
    static int count = 0;
    return (folder.path / (std::string(what) + "-" + std::to_string(++count))).string();
  }
  static std::unique_ptr<contract::FakeDiscord> listen(const std::string& name,
                                                       contract::FakeDiscord::Mode mode) {
    return std::make_unique<SocketDiscord>(name, mode);
  }
};

}  // namespace

namespace contract {
// Runs the shared suite with LinuxTraits, which supplies the endpoint names and the listener.
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, DiscordContract, ::testing::Types<LinuxTraits>);
}  // namespace contract
}  // namespace kinora
