/*
 * Decides whether a page call may reach a host operation. The operation table is sorted into
 * allowed and refused names, and the opener's address patterns are added from the shell policy and
 * the configured site addresses. A check looks up the name first, and for the two opener commands
 * it then tests the address argument as well.
 */
#include "core/config/page_permissions.h"

#include "core/config/app_config.h"
#include "core/config/operations.h"
#include "core/config/shell_policy.h"

namespace kinora {

// On a mismatch the last star swallows one more character and matching resumes just after it. For
// "a*b" and "acb", the star first takes nothing, "c" fails against "b", the star takes "c", and
// "b" then matches. Keeping just the latest star is enough, since an earlier one never needs to
// grow again.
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
  // Text is used up here, so what is left of the pattern may be stars and nothing else.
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

}  // namespace

PagePermissions PagePermissions::for_config(const AppConfig& config) {
  PagePermissions p;
  for (const contract::Operation& op : contract::operations()) {
    auto& list = op.access == contract::Access::page ? p.allowed : p.refused;
    list.emplace(op.name);
  }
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
    // Runs before the patterns because a star would also accept spaces and control characters.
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
