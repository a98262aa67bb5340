#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/discord/frame.h"
#include "platform/ipc_socket.h"

namespace kinora::discord {

inline constexpr const char* kConnectFailed = "Couldn't connect to the Discord IPC socket";
inline constexpr const char* kNoSocket = "Couldn't retrieve the Discord IPC socket";

// A local Discord answers in milliseconds. The budget is short because the
// window waits for it: on a busy two-core machine the window takes about a
// second to show by itself.
inline constexpr std::chrono::milliseconds kHandshakeBudget{500};
inline constexpr std::chrono::milliseconds kSendBudget{250};
// After a failed connection or write, the next activity call tries again,
// but no sooner than this after the failure: a Discord that is away must not
// cost every call a search.
inline constexpr std::chrono::seconds kRetryPause{15};

// The connection to the local Discord application. A connection that fails
// (at start-up, or later on a write) is dropped; the next activity call at
// least kRetryPause after the failure searches and shakes hands again, all
// within the send budget, so the window never waits longer than for a send.
class PresenceClient {
 public:
  // Endpoint paths for number n, in the order to try.
  using Candidates = std::function<std::vector<std::string>(int n)>;
  // Paces the attempts; real deadlines of socket operations use the steady clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PresenceClient(std::string client_id,
                          Candidates candidates = platform::discord_ipc_candidates,
                          Clock clock = std::chrono::steady_clock::now);

  // Opens the first endpoint of this user that accepts (numbers 0..9, each in
  // every candidate folder before the next number) and does the handshake,
  // all within the handshake budget.
  std::expected<void, std::string> connect();

  // Sends one activity, connecting again first when the connection was lost
  // and the pause since the failure is over. A frame not handed over within
  // the send budget fails with the system's "timed out" text and drops the
  // connection (the stream would be out of step).
  std::expected<void, std::string> send_activity(const PresenceActivity& activity);

  // Removes the activity shown for this connection. Without a live
  // connection there is none to remove: Discord drops a connection's
  // activity when it closes, so nothing is sent and nothing reconnects.
  std::expected<void, std::string> clear_activity();

  // Whether a handshake ever succeeded on this client.
  bool ever_connected() const { return ever_connected_; }

 private:
  std::expected<void, std::string> open_and_handshake(platform::IpcDeadline deadline);
  std::expected<void, std::string> ensure_connected(platform::IpcDeadline deadline);
  std::expected<void, std::string> send_frame(Opcode opcode, const Json& payload);
  std::expected<void, std::string> read_reply();
  std::expected<void, std::string> failed(std::string error);

  std::string client_id_;
  Candidates candidates_;
  Clock clock_;
  std::unique_ptr<platform::IpcStream> socket_;
  std::optional<std::chrono::steady_clock::time_point> failed_at_;
  std::string last_error_ = kNoSocket;
  bool ever_connected_ = false;
};

}  // namespace kinora::discord
