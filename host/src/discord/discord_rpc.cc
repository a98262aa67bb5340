/*
 * Serialises access to an optional Discord client behind one mutex. Operations go through a
 * wrapper that turns exceptions into errors and then refuses further use, while a failed
 * connection leaves a state without a client.
 */
#include "discord/discord_rpc.h"

#include <exception>

namespace kinora {

std::expected<void, std::string> DiscordRPC::with_client(const Operation& op) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(kPoisonedLock);
  try {
    // An error returned by `op` does not poison the state; only an exception does. `op` must not
    // call back into this object, since the mutex is not recursive.
    return op(client_);
  } catch (const std::exception& e) {
    poisoned_ = true;
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    poisoned_ = true;
    return std::unexpected("Discord RPC operation failed");
  }
}

std::expected<void, std::string> DiscordRPC::update(const discord::PresenceActivity& activity) {
  return with_client(
      [&](std::optional<discord::PresenceClient>& client) -> std::expected<void, std::string> {
        if (!client) return std::unexpected(kRpcNotInitialized);
        return client->send_activity(activity);
      });
}

bool DiscordRPC::has_client() {
  std::lock_guard lock(mutex_);
  return client_.has_value();
}

std::shared_ptr<DiscordRPC> connect_discord(const std::string& app_id) {
  std::optional<discord::PresenceClient> client;
  try {
    discord::PresenceClient c(app_id);
    if (c.connect()) client.emplace(std::move(c));
  } catch (const std::exception&) {
    // Creation failing counts as a failed connection: run without a client.
  }
  return std::make_shared<DiscordRPC>(std::move(client));
}

}  // namespace kinora
