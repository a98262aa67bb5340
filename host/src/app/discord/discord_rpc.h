#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/discord/presence_client.h"

namespace kinora {

inline constexpr const char* kRpcNotInitialized = "Discord RPC client is not initialized";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// The host's Discord state: a lock around the client. The client is kept even
// when the start-up connection failed, so a later call can connect; until one
// has, calls answer kRpcNotInitialized.
class DiscordRPC {
 public:
  using Operation =
      std::function<std::expected<void, std::string>(std::optional<discord::PresenceClient>&)>;

  explicit DiscordRPC(std::optional<discord::PresenceClient> client = std::nullopt)
      : client_(std::move(client)) {}

  // Runs `op` under the lock. If `op` throws, the state is poisoned: this call
  // answers with the exception's text and every later one with kPoisonedLock,
  // since the client may have been left half-way through a frame.
  std::expected<void, std::string> with_client(const Operation& op);

  // Sends the activity, or kRpcNotInitialized while no connection was ever made.
  std::expected<void, std::string> update(const discord::PresenceActivity& activity);

  // Removes the activity shown; nothing is sent without a live connection.
  std::expected<void, std::string> clear();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<discord::PresenceClient> client_;
};

// Creates a client for the application id and connects it once; a failure is
// dropped, and the client tries again on a later activity call.
std::shared_ptr<DiscordRPC> connect_discord(
    const std::string& app_id,
    discord::PresenceClient::Candidates candidates = platform::discord_ipc_candidates,
    discord::PresenceClient::Clock clock = std::chrono::steady_clock::now);

}  // namespace kinora
