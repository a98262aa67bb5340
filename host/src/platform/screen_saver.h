#pragma once

#include <memory>
#include <string>

namespace kinora::platform {

// Keeps the screen saver and display blanking away while a video plays.
// Used on the main thread. Missing services are logged once; the answers
// arrive later and never hold the caller up.
class ScreenSaverInhibitor {
 public:
  virtual ~ScreenSaverInhibitor() = default;

  virtual void keep_awake(bool awake) = 0;
  // At exit: gives back what is held and waits (briefly) until the desktop
  // has the release, since the process ends right after.
  virtual void release_now() = 0;
};

// Connects to nothing until the first call.
std::unique_ptr<ScreenSaverInhibitor> create_screen_saver_inhibitor(std::string application,
                                                                    std::string reason);

}  // namespace kinora::platform
