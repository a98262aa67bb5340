/*
 * Supplies the host's Linux system services: error texts, the data folder, two ways to put a file
 * on disk, work queued to the GLib main loop, argument wiping and a thread with a chosen stack
 * size. Both file writers fill and sync a temporary file beside the target first. One then renames
 * it over the old file, while the other links it so that an existing file wins. Failures of the
 * file and thread functions come back as texts, mostly built by system_error_text from an error
 * number.
 */
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/glib_handles.h"
#include "platform/system.h"

namespace kinora::platform {

std::string system_error_text(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string and leave buf untouched, so the returned pointer
  // is used, not buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string timed_out_text() { return system_error_text(ETIMEDOUT); }

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative XDG_DATA_HOME counts as unset. With HOME=/home/u and identifier "app" the fallback
  // gives /home/u/.local/share/app; the folder is not created here.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::unexpected("HOME is not set");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(identifier);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view data, unsigned mode) {
  // Same folder, so the rename never crosses file systems and stays atomic.
  // Built piecewise: GCC 12 warns falsely (-Wrestrict) on "." + string.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string tmp = (path.parent_path() / name).string();
  // mkostemp overwrites the six X's inside tmp, so tmp afterwards holds the real name that fail
  // and the rename need.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  // Takes the error by value because close and unlink may change errno before the text is built.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(system_error_text(err));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may be short: if 6 of 10 bytes are taken, the next round starts at offset 6 and asks
    // for 4.
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600; fchmod sets the requested mode exactly, without the
  // umask.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  int rc = ::close(fd);
  // Cleared even when close failed, so fail does not close the same number twice.
  fd = -1;
  if (rc != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// True means this call created the file; false means one was already there and was left untouched.
std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::string_view data) {
  // Written under a private temporary name and linked in place: two racing
  // first runs agree on one file, and a crash never leaves a short one.
  std::filesystem::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  size_t done = 0;
  int err = 0;
  while (done < data.size() && err == 0) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  // Unlike rename, link refuses an existing target with EEXIST, which is what picks one winner.
  if (err == 0 && ::link(tmp.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  if (err == EEXIST) return false;
  if (err != 0) return std::unexpected(system_error_text(err));
  return true;
}

namespace {
gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  delete task;
  return G_SOURCE_REMOVE;
}
}  // namespace

void post_to_main(std::function<void()> task) {
  GMainContext* main = g_main_context_default();
  // Always queued, also from the main thread itself: a caller holding a lock
  // or half-way through a callback never runs into the task.
  GSourcePtr source(g_idle_source_new());
  // Idle sources default to a lower priority; this puts tasks on a level with ordinary events.
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  // The heap copy belongs to the queued source until run_posted deletes it after its single run.
  g_source_set_callback(source.get(), run_posted, new std::function<void()>(std::move(task)),
                        nullptr);
  g_source_attach(source.get(), main);
}

void hide_arguments(int argc, char** argv, const std::function<bool(std::string_view)>& hide) {
  if (!argv) return;
  for (int i = 1; i < argc; ++i) {
    // Overwrites the process's own argument memory in place, so later readers of argv see an empty
    // string there.
    if (argv[i] && hide(argv[i])) std::memset(argv[i], 0, std::strlen(argv[i]));
  }
}

std::string current_dir() {
  // File names are bytes here; the page takes them as they are.
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

std::expected<void, std::string> run_on_thread_with_stack(size_t stack_bytes,
                                                          const std::function<void()>& task) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected("pthread_attr_init failed");
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread gets a pointer to the caller's task, not a copy; the join below keeps it valid
  // until the task ends.
  int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&task));
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number directly and does not set errno.
  if (rc != 0) return std::unexpected(system_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kinora::platform
