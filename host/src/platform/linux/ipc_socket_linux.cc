#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ipc_socket.h"
#include "platform/system.h"

namespace kinora::platform {

namespace {

class UnixStream final : public IpcStream {
 public:
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream() override { ::close(fd_); }
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL: a vanished peer must give EPIPE, not kill the process.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  std::expected<std::string, std::string> read_exact(size_t n) override {
    std::string out;
    // Grow as data arrives rather than trusting a peer-given size up front.
    char buf[4096];
    while (out.size() < n) {
      size_t want = std::min(sizeof buf, n - out.size());
      ssize_t got = ::recv(fd_, buf, want, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
      }
      if (got == 0) return std::unexpected("failed to fill whole buffer");
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace

std::vector<std::string> discord_ipc_candidates(int n) {
  std::vector<std::string> dirs;
  auto add = [&](const char* dir) {
    if (!dir || *dir != '/') return;
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    for (const auto& seen : dirs) {
      if (seen == d) return;
    }
    dirs.push_back(std::move(d));
  };
  add(std::getenv("XDG_RUNTIME_DIR"));
  add(std::getenv("TMPDIR"));
  add("/tmp");
  std::vector<std::string> paths;
  for (const auto& d : dirs) {
    paths.push_back((d == "/" ? std::string() : d) + "/discord-ipc-" + std::to_string(n));
  }
  return paths;
}

std::expected<std::unique_ptr<IpcStream>, std::string> connect_ipc(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::unexpected(system_error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_error_text(err));
  }
  return std::make_unique<UnixStream>(fd);
}

int64_t current_process_id() { return static_cast<int64_t>(::getpid()); }

}  // namespace kinora::platform
