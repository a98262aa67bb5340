#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/system.h"

namespace kinora::platform {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  // The folder above (the application's own) is made private too when it is
  // made here; folders further up are the user's and keep the usual mode.
  const std::filesystem::path parent = dir.parent_path();
  std::error_code ec;
  if (parent.has_parent_path()) std::filesystem::create_directories(parent.parent_path(), ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  if (!parent.empty() && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error_text(errno));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error_text(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(system_error_text(ELOOP));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return std::unexpected(system_error_text(EPERM));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK only for the open: opening a FIFO would otherwise wait for a
  // writer. It is cleared once we know this is a regular file.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(ReadFailure{true, system_error_text(errno)});
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(ReadFailure{true, system_error_text(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{true, "not a regular file"});
  int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(ReadFailure{false, system_error_text(errno)});
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{false, system_error_text(errno)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view data) {
  // The rename below would replace a link rather than write through it, but
  // a link here was not made by us: say so instead of quietly removing it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(system_error_text(ELOOP));
  }
  return write_file_atomically(path, data, 0600);
}

}  // namespace kinora::platform
