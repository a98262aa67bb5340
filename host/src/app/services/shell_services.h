#pragma once

#include <memory>

#include "core/bridge/event_bus.h"
#include "core/config/app_config.h"

namespace kinora {

class CommandBridge;
namespace platform {
class Shell;
}

// The window, app, os, opener, event, webview and process operations.
// `shell` is resolved when a call arrives: the window exists only after all
// services have registered.
void register_shell_services(CommandBridge& bridge, const AppConfig& config, EventBus& events,
                             std::shared_ptr<platform::Shell*> shell);

}  // namespace kinora
