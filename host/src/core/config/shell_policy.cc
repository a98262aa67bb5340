/*
 * Holds the shell's decisions as functions without state: which addresses belong to the app, which
 * may go to the system, and what a pointer press means. The opener's check, its patterns and its
 * script literal are all derived from one prefix list, so they change together.
 */
#include "core/config/shell_policy.h"

namespace kinora::shell_policy {

bool is_app_address(std::string_view uri, std::string_view page_origin) {
  if (page_origin.empty() || !uri.starts_with(page_origin)) return false;
  std::string_view rest = uri.substr(page_origin.size());
  // "kinora://app.evil/" shares the text but not the origin.
  return rest.empty() || rest.front() == '/';
}

bool opener_takes(std::string_view uri) {
  // The system's handlers parse loosely: a space, a line break or a NUL could
  // make them see another address than the one checked here.
  for (char c : uri) {
    // Where char is signed, bytes from 0x80 up are negative and would compare as below 0x20; the
    // cast keeps them out of the refused range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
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
    // A size above 1 means an entry already follows the bracket.
    if (out.size() > 1) out += ", ";
    out += "'" + std::string(prefix.substr(0, prefix.find(':') + 1)) + "'";
  }
  return out + "]";
}

bool is_drag(double dx, double dy) {
  // Compares squares, which avoids a root: (3, 3) gives 18 against 16 and is a drag, (2, 3) gives
  // 13 and is not.
  return dx * dx + dy * dy >= kDragThresholdPixels * kDragThresholdPixels;
}

// A press must lie in the 5-pixel border; the 16-pixel reach then only decides whether it counts
// as a corner. In a 1024x650 window, (10, 2) and (2, 10) are both north_west, (2, 300) is west and
// (10, 10) is none.
std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height) {
  const bool west = x < kResizeBorderPixels;
  const bool east = x >= width - kResizeBorderPixels;
  const bool north = y < kResizeBorderPixels;
  const bool south = y >= height - kResizeBorderPixels;
  if (!west && !east && !north && !south) return std::nullopt;
  const bool near_west = x < kResizeCornerPixels;
  const bool near_east = x >= width - kResizeCornerPixels;
  const bool near_north = y < kResizeCornerPixels;
  const bool near_south = y >= height - kResizeCornerPixels;
  if (north || (near_north && (west || east))) {
    if (near_west) return ResizeEdge::north_west;
    if (near_east) return ResizeEdge::north_east;
    if (north) return ResizeEdge::north;
  }
  if (south || (near_south && (west || east))) {
    if (near_west) return ResizeEdge::south_west;
    if (near_east) return ResizeEdge::south_east;
    if (south) return ResizeEdge::south;
  }
  // North and south have returned by now, so west or east holds; west wins if both do.
  return west ? ResizeEdge::west : ResizeEdge::east;
}

}  // namespace kinora::shell_policy
