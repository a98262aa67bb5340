#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/bridge/channel.h"
#include "core/config/app_config.h"
#include "core/resources/embedded_resources.h"

namespace kinora {
class CommandBridge;
}

namespace kinora::platform {

struct ShellOptions {
  bool automation = false;   // let a WebDriver session drive the view
  nlohmann::json os_facts;   // window.__KINORA_OS__
  nlohmann::json settings;   // window.__KINORA_SETTINGS__
  std::string page_scripts;  // relay, drag region and link hook (run in the private world)
  std::string start_script;  // page-world script for the first load only (may be empty)
};

// The one window with its web view. Created and used on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void set_fullscreen(bool value) = 0;
  virtual void start_dragging() = 0;
  virtual void close() = 0;
  // Read-only window facts by operation name ("is_maximized", "inner_size", ...);
  // null when the name is not a query.
  virtual nlohmann::json query(std::string_view operation) = 0;

  // The page's push channel; usable from any thread.
  virtual std::shared_ptr<PushSink> push_sink() = 0;

  // Runs the event loop until the window closes; the page started loading
  // when the shell was made.
  virtual void run() = 0;
};

// Initialises the toolkit under the application's names; false when there is
// no display to open a window on.
bool init_toolkit(int* argc, char*** argv, const AppConfig& config);

// A message from the page's relay and the way to answer it. `reply` may be
// called from any thread, once.
using PageMessageHandler =
    std::function<void(std::string_view message, std::function<void(std::string reply)> reply)>;

std::unique_ptr<Shell> create_shell(const AppConfig& config, ResourceTable resources,
                                    PageMessageHandler on_message, ShellOptions options);

// Hands an address to the system's default handler (browser, mail client...).
std::expected<void, std::string> open_with_default_handler(const std::string& uri);

// Facts about the running system for the page.
nlohmann::json os_facts();
std::string os_hostname();
std::string os_locale();

}  // namespace kinora::platform
