#pragma once

#include <string_view>

// The scripts the host puts into the page, embedded at build time from
// host/src/core/bridge/scripts/*.js.
namespace kinora::script_text {

// The relay (private world); expects kinoraOpenerProtocols and
// kinoraAppOrigin defined before it.
std::string_view relay();
// The page world's window.open, handed to the opener.
std::string_view window_open();
// The start-up benchmark's probe.
std::string_view startup_probe();

}  // namespace kinora::script_text
