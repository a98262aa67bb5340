#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A connected local stream (Linux: Unix socket; Windows: named pipe) with
// blocking input and output. Errors are the system's texts.
namespace kinora::platform {

class IpcStream {
 public:
  virtual ~IpcStream() = default;

  // Writes every byte, retrying short and interrupted writes. A peer that has
  // gone away gives the system's broken-pipe text, never a signal.
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;

  // Reads exactly n bytes. End of data before that fails with
  // "failed to fill whole buffer".
  virtual std::expected<std::string, std::string> read_exact(size_t n) = 0;
};

// Where Discord's IPC endpoint number n (0..9) may be, in the order to try.
// Linux: "discord-ipc-<n>" in $XDG_RUNTIME_DIR, then $TMPDIR, then /tmp
// (unset, relative and repeated directories left out).
std::vector<std::string> discord_ipc_candidates(int n);

// Opens a connection to the endpoint at `path`.
std::expected<std::unique_ptr<IpcStream>, std::string> connect_ipc(const std::string& path);

// This process's id, as Discord wants it in activity frames.
int64_t current_process_id();

}  // namespace kinora::platform
