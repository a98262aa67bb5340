#pragma once

#include <memory>

#include "core/bridge/event_bus.h"
#include "core/config/app_config.h"

namespace kinora {

class CommandBridge;
namespace platform {
class Shell;
}

// The window is resolved when a call arrives: it exists only after every
// service has registered.
using WindowRef = std::shared_ptr<platform::Shell*>;

// plugin:window: the changes the page may ask for and, by the contract's
// list, the read-only queries.
void register_window_services(CommandBridge& bridge, WindowRef shell);
// plugin:webview: the one view and its place in the window.
void register_webview_services(CommandBridge& bridge, WindowRef shell);
// plugin:app: the program's name and version.
void register_app_services(CommandBridge& bridge, const AppConfig& config);
// plugin:os: facts about the running system.
void register_os_services(CommandBridge& bridge);
// plugin:opener: addresses and files handed to the system's handler.
void register_opener_services(CommandBridge& bridge);
// plugin:event: the page's notifications.
void register_event_services(CommandBridge& bridge, EventBus& events);
// plugin:process: registered so the refusal names them; never reached.
void register_process_services(CommandBridge& bridge);

}  // namespace kinora
