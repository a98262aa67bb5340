#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "core/instance/forwarding.h"
#include "platform/single_instance.h"

namespace kinora::platform {

namespace {

// How long a later launch waits for the first copy's answer.
constexpr int kIoTimeoutSeconds = 2;
// How long the first copy gives one connection to deliver its message; a
// launch writes it at once, so this only bounds silent or stuck peers.
constexpr auto kServeDeadline = std::chrono::milliseconds(300);
// Connections read side by side; more wait in the listen backlog.
constexpr size_t kMaxPending = 32;
// A lock holder that has not started listening yet gets this long.
constexpr int kConnectAttempts = 10;
constexpr auto kConnectPause = std::chrono::milliseconds(50);

void put_u32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void set_timeouts(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only a process of this same user may talk to us, or be talked to: in a
// shared temp folder another user could otherwise inject a command line or
// read ours.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// $XDG_RUNTIME_DIR is private to the user by definition. The fallback lives in
// a shared temp folder, so it must be ours, a real folder, and closed to others.
std::string instance_folder(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && *xdg == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;

  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
  std::string dir = base + "/" + identifier + "-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return {};
  return dir;
}

class LinuxInstanceGuard final : public InstanceGuard {
 public:
  LinuxInstanceGuard(int lock_fd, InstanceMessageHandler handler)
      : lock_fd_(lock_fd), handler_(std::move(handler)) {}
  ~LinuxInstanceGuard() override { release(); }

  // Binds the socket (replacing a leftover file: holding the lock proves no
  // other copy owns it) and starts the accepting thread.
  bool listen_at(const std::string& path) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return false;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
      return false;
    }
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
      ::close(fd);
      return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      socket_dev_ = st.st_dev;
      socket_ino_ = st.st_ino;
    }
    listen_fd_ = fd;
    socket_path_ = path;
    thread_ = std::thread([this] { accept_loop(); });
    return true;
  }

  void release() override {
    if (released_.exchange(true)) return;
    if (wake_[1] >= 0) {
      char b = 1;
      while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
      }
    }
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    // Remove the socket only if it is still the one we bound.
    struct stat st {};
    if (!socket_path_.empty() && ::stat(socket_path_.c_str(), &st) == 0 &&
        st.st_dev == socket_dev_ && st.st_ino == socket_ino_) {
      ::unlink(socket_path_.c_str());
    }
    for (int& fd : wake_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (lock_fd_ >= 0) {
      ::flock(lock_fd_, LOCK_UN);
      ::close(lock_fd_);
    }
    lock_fd_ = -1;
  }

 private:
  // One connection being read. Connections are served side by side, each
  // with a short deadline, so one that sends nothing never holds up the
  // launches behind it.
  struct Pending {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    ForwardFrameReader reader;
  };

  void accept_loop() {
    std::vector<Pending> pending;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->deadline <= now) {
          ::close(it->fd);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int timeout_ms = -1;
      for (const Pending& p : pending) {
        fds.push_back({p.fd, POLLIN, 0});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
        timeout_ms =
            timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
      }
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents & (POLLERR | POLLNVAL)) break;
      // Connections first: indexes in `fds` follow `pending` as it was.
      std::vector<Pending> still;
      for (size_t i = 0; i < pending.size(); ++i) {
        if (fds[i + 2].revents == 0 || read_some(pending[i])) {
          still.push_back(std::move(pending[i]));
        } else {
          ::close(pending[i].fd);
        }
      }
      pending = std::move(still);
      if (fds[0].revents & POLLIN) accept_one(pending);
    }
    for (const Pending& p : pending) ::close(p.fd);
  }

  void accept_one(std::vector<Pending>& pending) {
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      // Out of descriptors and the like: pause instead of spinning.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        pollfd wake{wake_[0], POLLIN, 0};
        ::poll(&wake, 1, 100);
      }
      return;
    }
    if (!peer_is_same_user(conn) || pending.size() >= kMaxPending) {
      ::close(conn);
      return;
    }
    pending.push_back(
        {conn, std::chrono::steady_clock::now() + kServeDeadline, ForwardFrameReader()});
  }

  // Reads what has arrived; answers and finishes once the whole message is
  // in. False: done with this connection (answered, refused or broken).
  bool read_some(Pending& p) {
    char buf[16384];
    while (true) {
      using State = ForwardFrameReader::State;
      if (p.reader.state() == State::refused) return false;
      if (p.reader.state() == State::complete) {
        answer(p.fd, p.reader.tag(), p.reader.body());
        return false;
      }
      size_t want = std::min(sizeof buf, p.reader.wanted());
      ssize_t n = ::recv(p.fd, buf, want, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (n == 0) return false;
      p.reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

  void answer(int conn, uint32_t tag, std::string bytes) {
    uint32_t result = 1;
    try {
      result = handler_(tag, std::move(bytes));
    } catch (const std::exception&) {
      return;
    }
    char out[4];
    put_u32(out, result);
    // Four bytes always fit an empty socket buffer: this does not wait.
    ::send(conn, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  int lock_fd_;
  InstanceMessageHandler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string socket_path_;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::thread thread_;
  std::atomic<bool> released_{false};
};

// Hands the message to the copy listening at `path`. Delivered only when the
// whole message was written to a listener of this same user.
bool forward(const std::string& path, uint32_t tag, std::string_view message) {
  sockaddr_un addr;
  if (!make_address(path, addr) || message.size() > kMaxForwardedBytes) return false;
  int fd = -1;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    ::close(fd);
    fd = -1;
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) return false;
    std::this_thread::sleep_for(kConnectPause);
  }
  if (fd < 0) return false;
  bool sent = false;
  if (peer_is_same_user(fd)) {
    set_timeouts(fd);
    std::string frame(8, '\0');
    put_u32(frame.data(), tag);
    put_u32(frame.data() + 4, static_cast<uint32_t>(message.size()));
    frame.append(message);
    sent = write_all(fd, frame.data(), frame.size());
    // The answer only tells us the first copy has taken it; its value does
    // not change what this launch does.
    char answer[4];
    if (sent) read_all(fd, answer, sizeof answer);
  }
  ::close(fd);
  return sent;
}

}  // namespace

InstanceClaim claim_single_instance(const InstanceNames& names, uint32_t tag,
                                    std::string_view message, InstanceMessageHandler on_message) {
  InstanceClaim claim;
  const std::string dir = instance_folder(names.identifier);
  if (dir.empty()) return claim;

  const std::string lock_path = dir + "/" + names.lock;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return claim;
  int rc;
  do {
    rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);

  const std::string socket_path = dir + "/" + names.listener;
  if (rc == 0) {
    auto guard = std::make_unique<LinuxInstanceGuard>(lock_fd, std::move(on_message));
    // Without a listener we still keep the lock, like a first copy whose
    // window could not be made: later launches then run on by themselves.
    guard->listen_at(socket_path);
    claim.role = InstanceRole::first;
    claim.guard = std::move(guard);
    return claim;
  }
  int err = errno;
  ::close(lock_fd);
  if (err != EWOULDBLOCK) return claim;
  if (forward(socket_path, tag, message)) claim.role = InstanceRole::second_forwarded;
  return claim;
}

}  // namespace kinora::platform
