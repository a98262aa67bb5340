/*
 * Connects two synchronous bridge commands to the shared DiscordRPC object, one showing an
 * activity and one removing it, and turns each outcome into null or an error text.
 */
#include "app/commands/update_rich_presence.h"

#include "core/bridge/args.h"

namespace kinora {

CallResult update_rich_presence(DiscordRPC& rpc, const Json& args) {
  auto details = args::text(args, "details", kUpdateRichPresence);
  if (!details) return std::unexpected(details.error());
  auto state = args::text(args, "stateText", kUpdateRichPresence);
  if (!state) return std::unexpected(state.error());
  auto image = args::text(args, "largeImage", kUpdateRichPresence);
  if (!image) return std::unexpected(image.error());

  // Reached only when all three texts decoded, so a bad argument sends nothing. The values are
  // positional and must follow the field order of PresenceActivity.
  auto sent = rpc.update({std::move(*details), std::move(*state), std::move(*image)});
  if (!sent) return std::unexpected(sent.error());
  return Json(nullptr);
}

CallResult clear_rich_presence(DiscordRPC& rpc) {
  if (auto cleared = rpc.clear(); !cleared) return std::unexpected(cleared.error());
  return Json(nullptr);
}

void register_presence_commands(CommandBridge& bridge, std::shared_ptr<DiscordRPC> rpc) {
  bridge.add_sync(kUpdateRichPresence, [rpc](const Json& args, const CallContext&) {
    return update_rich_presence(*rpc, args);
  });
  bridge.add_sync(kClearRichPresence,
                  [rpc](const Json&, const CallContext&) { return clear_rich_presence(*rpc); });
}

}  // namespace kinora
