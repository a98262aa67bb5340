/*
 * Offers the page two synchronous commands that seal and unseal a short text. Each handler decodes
 * "text", hands it through TextProtector to the platform layer together with the key file's path,
 * and returns the resulting string or the error text.
 */
#include "app/commands/protect_commands.h"

#include "core/bridge/args.h"
#include "core/bridge/command_bridge.h"
#include "platform/protect.h"

namespace kinora {

std::expected<std::string, std::string> TextProtector::protect(std::string_view text) const {
  return platform::protect_text(key_file_, text);
}

std::expected<std::string, std::string> TextProtector::unprotect(std::string_view text) const {
  return platform::unprotect_text(key_file_, text);
}

void register_protect_commands(CommandBridge& bridge, TextProtector protector) {
  // Each handler captures its own copy of the protector, which is just a path, so neither depends
  // on the function's argument after registration.
  bridge.add_sync("protect_text", [protector](const Json& args, const CallContext&) -> CallResult {
    auto text = args::text(args, "text", "protect_text");
    if (!text) return std::unexpected(text.error());
    auto sealed = protector.protect(*text);
    if (!sealed) return std::unexpected(sealed.error());
    return Json(*sealed);
  });
  bridge.add_sync("unprotect_text",
                  [protector](const Json& args, const CallContext&) -> CallResult {
                    auto text = args::text(args, "text", "unprotect_text");
                    if (!text) return std::unexpected(text.error());
                    auto plain = protector.unprotect(*text);
                    if (!plain) return std::unexpected(plain.error());
                    return Json(*plain);
                  });
}

}  // namespace kinora
