#pragma once

#include <memory>

#include "platform/media_controls.h"
#include "platform/screen_saver.h"

namespace kinora {

class CommandBridge;

// The host notification that carries the desktop's media requests to the
// player; its payload is media::command_payload.
inline constexpr const char* kMediaActionEvent = "media-controls://action";

// The desktop's side of playback: the media controls, fed by the player, and
// keeping the screen awake while it plays. The two are separate on purpose:
// switching off the media controls never lets the screen sleep mid-episode.
struct DesktopSession {
  std::shared_ptr<platform::MediaControls> media;
  std::shared_ptr<platform::ScreenSaverInhibitor> screen;
};

void register_desktop_session_service(CommandBridge& bridge, DesktopSession session);

}  // namespace kinora
