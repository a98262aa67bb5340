#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discord/frame.h"
#include "platform/ipc_socket.h"

namespace kinora::discord {

inline constexpr const char* kConnectFailed = "Couldn't connect to the Discord IPC socket";
inline constexpr const char* kNoSocket = "Couldn't retrieve the Discord IPC socket";

// A local Discord answers in milliseconds. The budget is short because the
// window waits for it: on a busy two-core machine the window takes about a
// second to show by itself.
inline constexpr std::chrono::milliseconds kHandshakeBudget{500};
inline constexpr std::chrono::milliseconds kSendBudget{250};

// The connection to the local Discord application. Connected once; a dead
// connection stays in place and every later send fails with the system's text.
class PresenceClient {
 public:
  // Endpoint paths for number n, in the order to try.
  using Candidates = std::function<std::vector<std::string>(int n)>;

  explicit PresenceClient(std::string client_id,
                          Candidates candidates = platform::discord_ipc_candidates);

  // Opens the first endpoint of this user that accepts (numbers 0..9, each in
  // every candidate folder before the next number) and does the handshake,
  // all within the handshake budget.
  std::expected<void, std::string> connect();

  // Fails with the system's "timed out" text when the frame cannot be handed
  // over within the send budget; every later call then fails the same way.
  std::expected<void, std::string> send_activity(const PresenceActivity& activity);

  bool has_socket() const { return socket_ != nullptr; }

 private:
  std::expected<void, std::string> send_frame(Opcode opcode, const Json& payload);
  std::expected<void, std::string> read_reply();

  std::string client_id_;
  Candidates candidates_;
  std::unique_ptr<platform::IpcStream> socket_;
  std::optional<std::string> stalled_;
};

}  // namespace kinora::discord
