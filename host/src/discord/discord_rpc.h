#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "discord/presence_client.h"

namespace kinora {

inline constexpr const char* kRpcNotInitialized = "Discord RPC client is not initialized";
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// The host's Discord state: a lock around the client, which is present only if
// the start-up connection succeeded.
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

  // Sends the activity, or kRpcNotInitialized without a client.
  std::expected<void, std::string> update(const discord::PresenceActivity& activity);

  bool has_client();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<discord::PresenceClient> client_;
};

// Creates a client for the application id and connects it once; on any failure
// the state simply holds no client.
std::shared_ptr<DiscordRPC> connect_discord(const std::string& app_id);

}  // namespace kinora
