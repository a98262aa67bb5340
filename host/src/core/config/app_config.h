#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "version/version.h"

namespace kinora {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment; tests pass their own lookup instead.
EnvLookup process_env();

enum class InstallMode { basic_ui, quiet, passive };

struct WindowConfig {
  std::string label = "main";
  std::string title = "kinora";
  std::string content = "index.html";
  int width = 1024;
  int height = 650;
  int min_width = 1024;
  int min_height = 650;
  bool decorations = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool file_drop = true;
  bool zoom_hotkeys = false;
  bool devtools = false;
};

// Addresses and keys that point the client at a service. Every one has a
// compiled-in default and an environment override (same names, upper case).
struct ServiceSettings {
  std::string api_url;          // KINORA_API_URL
  std::string events_url;       // KINORA_EVENTS_URL
  std::string media_url;        // KINORA_MEDIA_URL
  std::string site_url;         // KINORA_SITE_URL
  std::string short_site_url;   // KINORA_SHORT_SITE_URL
  std::string cors_proxy_url;   // KINORA_CORS_PROXY_URL
  std::string update_endpoint;  // KINORA_UPDATE_ENDPOINT
  std::string update_pubkey;    // KINORA_UPDATE_PUBKEY
  std::string ca_file;          // KINORA_CA_FILE (empty: system trust only)
  std::string discord_app_id;   // KINORA_DISCORD_APP_ID

  // The page-facing overrides that were set in the environment, by variable
  // name; handed to the page as window.__KINORA_SETTINGS__.
  nlohmann::json page_overrides = nlohmann::json::object();
};

struct AppConfig {
  std::string product_name = "kinora";
  std::string version = kProductVersion;
  std::string identifier = "tv.kinora.client";
  // The name desktops show beside the icon; the desktop entry's Name.
  std::string display_name = "Kinora";
  std::string deep_link_scheme = "knra";
  // Private origin of the page: kinora://app/
  std::string page_scheme = "kinora";
  std::string page_host = "app";
  InstallMode install_mode = InstallMode::passive;
  WindowConfig window;
  ServiceSettings settings;

  std::string page_origin() const { return page_scheme + "://" + page_host; }
};

AppConfig build_app_config(const EnvLookup& env);

}  // namespace kinora
