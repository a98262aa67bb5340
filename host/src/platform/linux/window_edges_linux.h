#pragma once

// The frame a frameless window draws for itself: edges to resize it by, with
// their cursors; moves started from the page; and the shadow, in a margin
// around the page.
#include <gtk/gtk.h>

#include <optional>

#include "core/config/shell_policy.h"
#include "platform/linux/glib_handles.h"

namespace kinora::platform {

class WindowEdges {
 public:
  // The shell's own fullscreen flag: the window manager may not have said so yet.
  explicit WindowEdges(const bool& fullscreen_requested) : fullscreen_(fullscreen_requested) {}
  WindowEdges(const WindowEdges&) = delete;
  WindowEdges& operator=(const WindowEdges&) = delete;

  // Before the window is sized: whether it has a shadow sets its margin.
  void attach(GtkWindow* window, GtkWidget* view, bool shadow);
  void detach() { window_ = nullptr; }

  int margin() const { return margin_; }
  void set_view_margin();
  void update_margin(GdkWindowState state);
  // The page asked to move the window with the press it just had.
  void arm_drag();

 private:
  void prepare_shadow();
  void apply_shadow_geometry();
  std::optional<shell_policy::ResizeEdge> edge_at(double x, double y);
  bool track_edge_cursor(double x, double y);
  static void shadow_geometry_cb(GtkWidget*, gpointer data);
  static void shadow_allocate_cb(GtkWidget*, GdkRectangle*, gpointer data);
  static gboolean draw_shadow_cb(GtkWidget* widget, cairo_t* cr, gpointer data);
  static gboolean button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean button_release_cb(GtkWidget*, GdkEventButton*, gpointer data);
  static gboolean motion_cb(GtkWidget*, GdkEventMotion* event, gpointer data);

  const bool& fullscreen_;
  GtkWindow* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  GdkEventPtr last_press_;
  bool drag_armed_ = false;
  static constexpr int kShadow = 20;
  static constexpr double kShadowLayerAlpha = 0.02;
  int shadow_ = 0;  // the shadow's reach where the desktop can show it
  int margin_ = 0;  // the margin around the page now
  std::optional<shell_policy::ResizeEdge> cursor_edge_;
};

}  // namespace kinora::platform
