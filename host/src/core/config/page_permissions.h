#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kinora {

struct AppConfig;

// Matches "*" and "**" as any sequence of characters (also empty).
bool glob_match(std::string_view pattern, std::string_view text);

// Which host operations the page may call, with the opener's URL scopes.
class PagePermissions {
 public:
  static PagePermissions for_config(const AppConfig& config);

  // Refuses with "Command <name> not allowed by ACL", also for an opener
  // address outside its patterns.
  std::expected<void, std::string> check(std::string_view name, const nlohmann::json& args) const;

  bool allows(std::string_view name) const;

  std::set<std::string, std::less<>> allowed;
  // Registered by the host's services but refused to the page, so a call
  // answers "not allowed" rather than "not found".
  std::set<std::string, std::less<>> refused;
  std::vector<std::string> open_url_patterns;
  std::vector<std::string> open_path_patterns;
};

}  // namespace kinora
