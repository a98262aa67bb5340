// The update hand-over on Windows: the installer is started and the process
// ends. Not built yet; the Windows platform layer is listed in CMakeLists.txt
// once it exists.
#include <cstdlib>
#include <optional>

#include "platform/install.h"
#include "updater/installer.h"

namespace kinora::platform {

std::string hand_over_to_update(const UpdateHandOver& update) {
  std::vector<std::string> start_args;
  if (update.argv.size() > 1) start_args.assign(update.argv.begin() + 1, update.argv.end());
  const char* root = std::getenv("SYSTEMROOT");
  auto launch = updater::prepare_windows_installer(
      update.content, update.product_name, update.version, update.install_mode, start_args,
      root ? std::optional<std::string>(root) : std::nullopt);
  if (!launch) return launch.error();
  if (update.still_wanted && !update.still_wanted()) return "the program is closing";
  if (update.release_for_exit) update.release_for_exit();
  return launch_installer_and_exit(launch->file, launch->parameters);
}

}  // namespace kinora::platform
