#include "core/config/page_permissions.h"

#include "core/config/app_config.h"
#include "core/config/shell_policy.h"

namespace kinora {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match; "**" behaves like "*" since "/" is not special.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// Scheme and host of a configured address, for the opener's path patterns.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto host_end = url.find('/', scheme_end + 3);
  return host_end == std::string::npos ? url : url.substr(0, host_end);
}

const char* const kAllowed[] = {
    // the program's own commands
    "update_rich_presence",
    "clear_rich_presence",
    "read_json",
    "write_json",
    "protect_text",
    "unprotect_text",
    // app
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|shell_version",
    // event
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // window: read-only queries, the internal toggle, and the allowed changes
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|title",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|theme",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|minimize",
    "plugin:window|toggle_maximize",
    "plugin:window|unmaximize",
    "plugin:window|set_fullscreen",
    "plugin:window|start_dragging",
    "plugin:window|close",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // resources
    "plugin:resources|close",
    // deep-link
    "plugin:deep-link|get_current",
    // opener
    "plugin:opener|open_url",
    "plugin:opener|open_path",
    "plugin:opener|reveal_item_in_dir",
    // os
    "plugin:os|arch",
    "plugin:os|exe_extension",
    "plugin:os|family",
    "plugin:os|locale",
    "plugin:os|os_type",
    "plugin:os|platform",
    "plugin:os|version",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
    // the desktop's media controls and screen saver
    "plugin:media-controls|set_metadata",
    "plugin:media-controls|set_playback",
    "plugin:media-controls|clear",
    "plugin:screen-saver|keep_awake",
    // websocket
    "plugin:websocket|connect",
    "plugin:websocket|send",
};

}  // namespace

PagePermissions PagePermissions::for_config(const AppConfig& config) {
  PagePermissions p;
  for (const char* name : kAllowed) p.allowed.insert(name);
  // Registered so a call is refused by name; the page may never use them.
  p.refused = {"plugin:process|restart",      "plugin:process|exit",
               "plugin:os|hostname",          "plugin:deep-link|register",
               "plugin:deep-link|unregister", "plugin:deep-link|is_registered"};
  p.open_url_patterns = shell_policy::opener_url_patterns();
  p.open_path_patterns = {origin_of(config.settings.site_url) + "/**",
                          origin_of(config.settings.short_site_url) + "/**"};
  return p;
}

bool PagePermissions::allows(std::string_view name) const { return allowed.contains(name); }

std::expected<void, std::string> PagePermissions::check(std::string_view name,
                                                        const nlohmann::json& args) const {
  if (!allows(name)) return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
  // An address outside the opener's scope is refused like an operation the
  // list does not hold. A missing or mistyped argument is left to the
  // handler's own decoding.
  auto scoped = [&](const char* key,
                    const std::vector<std::string>& patterns) -> std::expected<void, std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
    const std::string value = args[key].get<std::string>();
    if (!shell_policy::opener_takes(value)) {
      return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
    }
    for (const auto& pattern : patterns) {
      if (glob_match(pattern, value)) return {};
    }
    return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
  };
  if (name == "plugin:opener|open_url") return scoped("url", open_url_patterns);
  if (name == "plugin:opener|open_path") return scoped("path", open_path_patterns);
  return {};
}

}  // namespace kinora
