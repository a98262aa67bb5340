/*
 * Installs an update by replacing the executable on disk and running the new one in the same
 * process. hand_over_to_update settles the target path, gets the new program from the download,
 * writes it over the target and re-executes, asking still_wanted before the write and again before
 * the start. Success never returns, since the process image is replaced, so a returned text means
 * failure or a stop.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/updater/installer.h"
#include "platform/install.h"
#include "platform/system.h"

namespace kinora::platform {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> running_executable() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return std::unexpected(system_error_text(errno));
  // readlink adds no terminating null, so the length comes from its return value.
  std::string path(buf, static_cast<size_t>(n));
  // The file we run from was already replaced or removed: there is nothing to update.
  if (path.ends_with(" (deleted)")) {
    return std::unexpected("the running executable no longer exists: " + path);
  }
  return fs::path(path);
}

std::expected<void, std::string> replace_executable(const fs::path& target,
                                                    std::string_view content) {
  return write_file_atomically(target, content, 0755);
}

std::string reexec(const fs::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execv needs a null pointer to mark the end of the list.
  args.push_back(nullptr);
  // The new program starts with this thread's signal mask; a worker thread's
  // mask is not what a fresh start would get.
  sigset_t none;
  sigemptyset(&none);
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execv(executable.c_str(), args.data());
  // Reached only when execv failed. errno is saved before further calls, and the thread gets its
  // old mask back because it carries on.
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return system_error_text(error);
}

std::string hand_over_to_update(const UpdateHandOver& update) {
  fs::path exe = update.executable;
  if (exe.empty()) {
    auto running = running_executable();
    if (!running) return running.error();
    exe = *running;
  }
  auto program =
      updater::select_linux_executable(update.content, update.product_name, update.version);
  if (!program) return program.error();
  if (update.still_wanted && !update.still_wanted()) return "the program is closing";
  if (auto ok = replace_executable(exe, *program); !ok) {
    return "could not replace " + exe.string() + ": " + ok.error();
  }
  // The new file is already in place by now; stopping here only skips the restart.
  if (update.still_wanted && !update.still_wanted()) return "the program is closing";
  // Cannot be undone: if reexec then fails, the caller carries on with these resources released.
  if (update.release_for_exit) update.release_for_exit();
  std::vector<std::string> argv = update.argv;
  if (argv.empty()) argv.push_back(exe.string());
  return "the new version was installed but could not be started: " + reexec(exe, argv);
}

}  // namespace kinora::platform
