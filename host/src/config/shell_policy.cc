/*
 * Decides which addresses belong to the app, which go to the opener, and when a movement counts as
 * a drag. The native check, the patterns and the script text are all built from kOpenerPrefixes,
 * so they stay in step.
 */
#include "config/shell_policy.h"

namespace kinora::shell_policy {

bool is_app_address(std::string_view uri, std::string_view page_origin) {
  // An empty origin would be a prefix of every address, so it matches none.
  if (page_origin.empty() || !uri.starts_with(page_origin)) return false;
  std::string_view rest = uri.substr(page_origin.size());
  // "kinora://app.evil/" shares the text but not the origin.
  return rest.empty() || rest.front() == '/';
}

bool opener_takes(std::string_view uri) {
  for (std::string_view prefix : kOpenerPrefixes) {
    if (uri.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> opener_url_patterns() {
  std::vector<std::string> patterns;
  for (std::string_view prefix : kOpenerPrefixes) patterns.push_back(std::string(prefix) + "*");
  return patterns;
}

std::string opener_protocols_js() {
  std::string out = "[";
  for (std::string_view prefix : kOpenerPrefixes) {
    if (out.size() > 1) out += ", ";
    out += "'" + std::string(prefix.substr(0, prefix.find(':') + 1)) + "'";
  }
  return out + "]";
}

// Squares avoid a root: (3, 4) measures 5 pixels.
bool is_drag(double dx, double dy) {
  return dx * dx + dy * dy >= kDragThresholdPixels * kDragThresholdPixels;
}

}  // namespace kinora::shell_policy
