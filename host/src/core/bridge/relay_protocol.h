#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kinora {

class CommandBridge;

// Decodes one relay message {id, cmd, args}, dispatches it and answers with
// {id, ok: true, value} or {id, ok: false, error}. Malformed messages get an
// error answer instead of being dropped, so a caller never waits forever.
void handle_relay_message(const CommandBridge& bridge, std::string_view message,
                          std::function<void(std::string)> reply);

}  // namespace kinora
