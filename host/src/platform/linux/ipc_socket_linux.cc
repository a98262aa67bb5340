#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Waits until `fd` is ready for `events` or the deadline passes: 0, or the
// errno to report.
int wait_ready(int fd, short events, IpcDeadline deadline) {
  while (true) {
    int timeout_ms = -1;
    if (deadline != IpcDeadline::max()) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      timeout_ms = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (rc > 0) return 0;
    if (deadline != IpcDeadline::max() && std::chrono::steady_clock::now() >= deadline) {
      return ETIMEDOUT;
    }
  }
}

class UnixStream final : public IpcStream {
 public:
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream() override { ::close(fd_); }
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  void set_deadline(IpcDeadline deadline) override { deadline_ = deadline; }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL: a vanished peer must give EPIPE, not kill the process.
      // MSG_DONTWAIT: a peer that stops reading must not hold us past the
      // deadline.
      ssize_t n =
          ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (int err = wait_ready(fd_, POLLOUT, deadline_)) {
            return std::unexpected(system_error_text(err));
          }
          continue;
        }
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
      ssize_t got = ::recv(fd_, buf, want, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (int err = wait_ready(fd_, POLLIN, deadline_)) {
            return std::unexpected(system_error_text(err));
          }
          continue;
        }
        return std::unexpected(system_error_text(errno));
      }
      if (got == 0) return std::unexpected("failed to fill whole buffer");
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  int fd_;
  IpcDeadline deadline_ = IpcDeadline::max();
};

bool peer_is_current_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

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
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  add(runtime);
  // Discord packaged as a Flatpak or a Snap listens inside its sandbox's
  // share of the runtime folder.
  if (runtime && *runtime == '/') {
    std::string base(runtime);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    add((base + "/app/com.discordapp.Discord").c_str());
    add((base + "/snap.discord").c_str());
  }
  add(std::getenv("TMPDIR"));
  add("/tmp");
  std::vector<std::string> paths;
  for (const auto& d : dirs) {
    paths.push_back((d == "/" ? std::string() : d) + "/discord-ipc-" + std::to_string(n));
  }
  return paths;
}

std::expected<std::unique_ptr<IpcStream>, std::string> connect_ipc(const std::string& path,
                                                                   IpcDeadline deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::unexpected(system_error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  // In /tmp anyone may leave a socket named like Discord's; it must be ours.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISSOCK(st.st_mode)) return std::unexpected(system_error_text(ENOTSOCK));
  if (st.st_uid != ::geteuid()) return std::unexpected(path + " belongs to another user");

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(system_error_text(err));
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A full backlog (EAGAIN) is a listener that does not accept: skip it.
    if (errno != EINPROGRESS) return fail(errno);
    if (int err = wait_ready(fd, POLLOUT, deadline)) return fail(err);
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return fail(errno);
    if (so_error != 0) return fail(so_error);
  }
  // The file could have been swapped after the check; the listener cannot.
  if (!peer_is_current_user(fd)) {
    ::close(fd);
    return std::unexpected(path + " is served by another user");
  }
  // Blocking again: every operation waits through poll with the deadline.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  auto stream = std::make_unique<UnixStream>(fd);
  stream->set_deadline(deadline);
  return stream;
}

int64_t current_process_id() { return static_cast<int64_t>(::getpid()); }

}  // namespace kinora::platform
