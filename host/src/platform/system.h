#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Small operating-system services the portable code needs. Linux versions
// live in platform/linux, Windows ones will live in platform/windows.
namespace kinora::platform {

// The system's message for an error code plus " (os error N)".
std::string system_error_text(int code);

// The text an operation gives when its deadline has passed (Linux: the
// ETIMEDOUT text; Windows: ERROR_TIMEOUT's).
std::string timed_out_text();

// The per-user roaming data folder of the application (Linux: $XDG_DATA_HOME
// or ~/.local/share, then the identifier). Not created here.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// Writes a whole file so that readers see either the old or the new content,
// never a part: temporary file in the same folder, flushed, renamed over.
// `mode` is the new file's permission bits.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view data, unsigned mode = 0644);

// Creates a file readable by the user only (0600) with the given content,
// all or nothing. Answers false, touching nothing, when the file exists.
std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::string_view data);

// Queues a task for the main (window) thread's event loop; it runs later,
// never inside this call, even when called on the main thread.
void post_to_main(std::function<void()> task);

// Overwrites in place every argument of the process's own argv (argv[0]
// excepted) that `hide` picks, so the system's view of the command line
// (Linux: /proc/<pid>/cmdline; Windows: the command line in the process
// block, GetCommandLineW) no longer shows it.
void hide_arguments(int argc, char** argv, const std::function<bool(std::string_view)>& hide);

// The process's working folder in UTF-8; empty when it cannot be read.
std::string current_dir();

// Runs `task` on a new thread with the given stack size and waits for it.
// Fails when the thread cannot be created.
std::expected<void, std::string> run_on_thread_with_stack(size_t stack_bytes,
                                                          const std::function<void()>& task);

}  // namespace kinora::platform
