#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/session/media_session.h"

namespace kinora::platform {

struct MediaControlsIdentity {
  std::string name;           // short name for the desktop's entry ("kinora")
  std::string identity;       // shown to the user ("Kinora")
  std::string desktop_entry;  // the application's desktop id ("tv.kinora.client")
};

// The desktop's media controls (media keys, the shell's player widget).
// Used on the main thread; `on_command` is called there too. An unreachable
// desktop service is logged once and otherwise ignored: the player never
// waits for it and never fails because of it.
class MediaControls {
 public:
  virtual ~MediaControls() = default;

  // The first call makes the entry appear.
  virtual void set_metadata(media::Metadata metadata) = 0;
  virtual void set_playback(const media::Playback& playback) = 0;
  // The player closed: the entry goes away.
  virtual void clear() = 0;
};

// Connects to nothing until the first call.
std::unique_ptr<MediaControls> create_media_controls(
    MediaControlsIdentity identity, std::function<void(const media::Command&)> on_command);

}  // namespace kinora::platform
