/*
 * Guards one optional Discord client so that calls use it one at a time. update() and clear() pass
 * their work to with_client, which takes the lock and turns exceptions into error texts.
 * connect_discord builds the shared object at the start, with or without a client.
 */
#include "app/discord/discord_rpc.h"

#include <exception>

namespace kinora {

std::expected<void, std::string> DiscordRPC::with_client(const Operation& op) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(kPoisonedLock);
  // An error that `op` returns leaves the state usable; only an exception poisons it.
  try {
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
        auto sent = client->send_activity(activity);
        // Once a connection has been made, the client's own error is passed on instead.
        if (!sent && !client->ever_connected()) return std::unexpected(kRpcNotInitialized);
        return sent;
      });
}

std::expected<void, std::string> DiscordRPC::clear() {
  return with_client(
      [](std::optional<discord::PresenceClient>& client) -> std::expected<void, std::string> {
        if (!client) return std::unexpected(kRpcNotInitialized);
        return client->clear_activity();
      });
}

std::shared_ptr<DiscordRPC> connect_discord(const std::string& app_id,
                                            discord::PresenceClient::Candidates candidates,
                                            discord::PresenceClient::Clock clock) {
  std::optional<discord::PresenceClient> client;
  try {
    client.emplace(app_id, std::move(candidates), std::move(clock));
    // A failure is remembered by the client, which paces its next attempt.
    (void)client->connect();
  } catch (const std::exception&) {
    // Creation failing counts as a failed connection: run without a client.
    client.reset();
  }
  // The pointer is not null even when creation failed; update() and clear() then answer
  // kRpcNotInitialized.
  return std::make_shared<DiscordRPC>(std::move(client));
}

}  // namespace kinora
