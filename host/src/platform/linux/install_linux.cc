#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/install.h"
#include "platform/system.h"

namespace kinora::platform {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> running_executable() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return std::unexpected(system_error_text(errno));
  std::string path(buf, static_cast<size_t>(n));
  // The file we run from was already replaced or removed: there is nothing to update.
  if (path.ends_with(" (deleted)")) {
    return std::unexpected("the running executable no longer exists: " + path);
  }
  return fs::path(path);
}

std::expected<void, std::string> replace_executable(const fs::path& target,
                                                    std::string_view content) {
  // Same folder, so the rename never crosses file systems and stays atomic.
  // Built piecewise: GCC 12 warns falsely (-Wrestrict) on "." + string.
  std::string name = ".";
  name += target.filename().string();
  name += ".update-XXXXXX";
  std::string tmp = (target.parent_path() / name).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(system_error_text(err));
  };
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // Make the rename itself durable before the old program goes away.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string reexec(const fs::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The new program starts with this thread's signal mask; a worker thread's
  // mask is not what a fresh start would get.
  sigset_t none;
  sigemptyset(&none);
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execv(executable.c_str(), args.data());
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return system_error_text(error);
}

}  // namespace kinora::platform
