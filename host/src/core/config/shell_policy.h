#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The window's rules, kept apart from the toolkit that applies them: which
// addresses are the app, which addresses the opener hands to the system, and
// when a press on a drag region becomes a window move.
namespace kinora::shell_policy {

// Address beginnings the opener hands to the system's default handler.
inline constexpr std::array<std::string_view, 4> kOpenerPrefixes = {"mailto:", "tel:", "http://",
                                                                    "https://"};

// The content policy of the app's document. Scripts come only from the app's
// own origin, so a frame that inherits the document's origin (about:blank,
// srcdoc) runs no script of its own, and a javascript:, data: or blob: frame
// never loads; hls.js makes its worker from a blob; the embedded players are
// web pages.
inline constexpr std::string_view kPageContentPolicy =
    "script-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "frame-src https: http:";

// An address on the app's private origin (`page_origin` is "scheme://host").
bool is_app_address(std::string_view uri, std::string_view page_origin);

// An address the opener may hand to the system: one of kOpenerPrefixes,
// exactly as written (the page hands over normalised addresses), with no
// space or control character anywhere.
bool opener_takes(std::string_view uri);

// The opener's URL patterns in the permission data ("*" = any text).
std::vector<std::string> opener_url_patterns();

// The opener's protocols as a JavaScript array literal ("['mailto:', ...]"),
// for the link-click hook.
std::string opener_protocols_js();

// A press on a drag region moves the window only after the pointer travelled
// this far with the button held, so a double click still reaches the page.
inline constexpr double kDragThresholdPixels = 4.0;
bool is_drag(double dx, double dy);

// The window has no frame, so its outermost pixels act as one: a press there
// resizes the window instead of reaching the page. Corners reach further
// along each side, or they would be a few pixels to aim at.
enum class ResizeEdge { north_west, north, north_east, west, east, south_west, south, south_east };
inline constexpr double kResizeBorderPixels = 5.0;
inline constexpr double kResizeCornerPixels = 16.0;
// The edge under a point of a window of that size (logical pixels, from the
// window's top-left), or none when the point is inside the page.
std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height);

}  // namespace kinora::shell_policy
