#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "app/discord/discord_rpc.h"
#include "core/bridge/command_bridge.h"

namespace kinora {

inline constexpr const char* kUpdateRichPresence = "update_rich_presence";
inline constexpr const char* kClearRichPresence = "clear_rich_presence";

// {details, stateText, largeImage} -> null, or the error text.
CallResult update_rich_presence(DiscordRPC& rpc, const Json& args);

// {} -> null: removes the activity shown (the user switched it off).
CallResult clear_rich_presence(DiscordRPC& rpc);

void register_presence_commands(CommandBridge& bridge, std::shared_ptr<DiscordRPC> rpc);

}  // namespace kinora
