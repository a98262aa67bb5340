#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A connected local stream (Linux: Unix socket; Windows: named pipe) with
// blocking input and output, each operation bounded by the stream's deadline.
// Errors are the system's texts; a missed deadline gives the system's
// "timed out" text.
namespace kinora::platform {

using IpcDeadline = std::chrono::steady_clock::time_point;

class IpcStream {
 public:
  virtual ~IpcStream() = default;

  // Operations fail once this moment has passed (default: never).
  virtual void set_deadline(IpcDeadline deadline) = 0;

  // Writes every byte, retrying short and interrupted writes. A peer that has
  // gone away gives the system's broken-pipe text, never a signal.
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;

  // Reads exactly n bytes. End of data before that fails with
  // "failed to fill whole buffer".
  virtual std::expected<std::string, std::string> read_exact(size_t n) = 0;
};

// Where Discord's IPC endpoint number n (0..9) may be, in the order to try.
// Linux: "discord-ipc-<n>" in $XDG_RUNTIME_DIR, its Flatpak
// (app/com.discordapp.Discord) and Snap (snap.discord) folders, then $TMPDIR,
// then /tmp (unset, relative and repeated directories left out).
std::vector<std::string> discord_ipc_candidates(int n);

// Opens a connection to the endpoint at `path`, giving up at `deadline`.
// Only an endpoint of the current user is used (Linux: a socket file owned by
// this user, with a listener running as this user): the shared temp folder is
// open to everyone's sockets.
std::expected<std::unique_ptr<IpcStream>, std::string> connect_ipc(
    const std::string& path, IpcDeadline deadline = IpcDeadline::max());

// This process's id, as Discord wants it in activity frames.
int64_t current_process_id();

}  // namespace kinora::platform
