// The frameless window's own frame on GTK 3.
#include "platform/linux/window_edges_linux.h"

namespace kinora::platform {
namespace {

GdkWindowEdge gdk_edge(shell_policy::ResizeEdge edge) {
  using E = shell_policy::ResizeEdge;
  switch (edge) {
    case E::north_west:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case E::north:
      return GDK_WINDOW_EDGE_NORTH;
    case E::north_east:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case E::west:
      return GDK_WINDOW_EDGE_WEST;
    case E::east:
      return GDK_WINDOW_EDGE_EAST;
    case E::south_west:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case E::south:
      return GDK_WINDOW_EDGE_SOUTH;
    case E::south_east:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_EAST;
}

const char* cursor_name(shell_policy::ResizeEdge edge) {
  using E = shell_policy::ResizeEdge;
  switch (edge) {
    case E::north_west:
      return "nw-resize";
    case E::north:
      return "n-resize";
    case E::north_east:
      return "ne-resize";
    case E::west:
      return "w-resize";
    case E::east:
      return "e-resize";
    case E::south_west:
      return "sw-resize";
    case E::south:
      return "s-resize";
    case E::south_east:
      return "se-resize";
  }
  return "default";
}

}  // namespace

void WindowEdges::attach(GtkWindow* window, GtkWidget* view, bool shadow) {
  window_ = window;
  view_ = view;
  if (shadow) prepare_shadow();
  margin_ = shadow_;
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&button_press_cb), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&button_release_cb), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&motion_cb), this);
}

void WindowEdges::arm_drag() {
  // The page's press reached us as an event before the script asked; a move
  // needs that press's button, position and time.
  // The move starts only once the pointer travels with the button held:
  // a plain click must not hand the pointer to the window manager, or the
  // second press of a double click would never reach the page.
  if (!last_press_) return;
  drag_armed_ = true;
}

// A frameless window draws its own shadow, in a see-through margin around
// the page. Only a compositing desktop can show what lies behind it;
// elsewhere the margin would be a solid frame, so there is none.
void WindowEdges::prepare_shadow() {
  GdkScreen* screen = gtk_window_get_screen(window_);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  if (!visual || !gdk_screen_is_composited(screen)) return;
  shadow_ = kShadow;
  gtk_widget_set_visual(GTK_WIDGET(window_), visual);
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(&draw_shadow_cb), this);
  g_signal_connect_after(window_, "realize", G_CALLBACK(&shadow_geometry_cb), this);
  g_signal_connect_after(window_, "size-allocate", G_CALLBACK(&shadow_allocate_cb), this);
}

void WindowEdges::set_view_margin() {
  GtkWidget* view = view_;
  gtk_widget_set_margin_start(view, margin_);
  gtk_widget_set_margin_end(view, margin_);
  gtk_widget_set_margin_top(view, margin_);
  gtk_widget_set_margin_bottom(view, margin_);
}

// A window that fills the screen or sits against its edges has no shadow.
void WindowEdges::update_margin(GdkWindowState state) {
  if (!shadow_) return;
  constexpr auto kEdgeToEdge = GdkWindowState(
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
      GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
      GDK_WINDOW_STATE_LEFT_TILED);
  int margin = (state & kEdgeToEdge) ? 0 : shadow_;
  if (margin == margin_) return;
  margin_ = margin;
  set_view_margin();
  apply_shadow_geometry();
}

// The desktop learns where the window itself ends (to place, tile and
// snap it), and presses on the shadow go to whatever lies under it.
void WindowEdges::apply_shadow_geometry() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!gdk) return;
  gdk_window_set_shadow_width(gdk, margin_, margin_, margin_, margin_);
  if (!margin_) {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  cairo_rectangle_int_t page{margin_, margin_, gdk_window_get_width(gdk) - 2 * margin_,
                             gdk_window_get_height(gdk) - 2 * margin_};
  GPtr<cairo_region_t, cairo_region_destroy> region(cairo_region_create_rectangle(&page));
  gdk_window_input_shape_combine_region(gdk, region.get(), 0, 0);
}

void WindowEdges::shadow_geometry_cb(GtkWidget*, gpointer data) {
  static_cast<WindowEdges*>(data)->apply_shadow_geometry();
}

void WindowEdges::shadow_allocate_cb(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<WindowEdges*>(data)->apply_shadow_geometry();
}

// Layers of faint black, each one pixel wider than the last, so the shadow
// fades out from the page's edge; a little lower than the page, as if lit
// from above.
gboolean WindowEdges::draw_shadow_cb(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<WindowEdges*>(data);
  const int m = self->margin_;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_rectangle(cr, m, m, width - 2 * m, height - 2 * m);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  constexpr int kDrop = 2;
  for (int spread = m; spread > 0; --spread) {
    cairo_rectangle(cr, m - spread, m - spread + kDrop, width - 2 * (m - spread),
                    height - 2 * (m - spread) - kDrop);
    cairo_set_source_rgba(cr, 0, 0, 0, kShadowLayerAlpha);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return FALSE;
}

gboolean WindowEdges::button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WindowEdges*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = self->edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(self->window_, gdk_edge(*edge), static_cast<int>(event->button),
                                   static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                   event->time);
      return TRUE;
    }
  }
  self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

// The frame a frameless window lacks: none while the window fills the
// screen, or when it may not be resized.
std::optional<shell_policy::ResizeEdge> WindowEdges::edge_at(double x, double y) {
  if (!window_ || !gtk_window_get_resizable(window_) || gtk_window_is_maximized(window_)) {
    return std::nullopt;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (fullscreen_ || (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))) {
    return std::nullopt;
  }
  GtkAllocation size;
  gtk_widget_get_allocation(view_, &size);
  return shell_policy::resize_edge(x, y, size.width, size.height);
}

// Shows the resize cursor over the frame; the page's own cursor elsewhere.
// True while over the frame: the page must not set its cursor there.
bool WindowEdges::track_edge_cursor(double x, double y) {
  auto edge = edge_at(x, y);
  if (edge == cursor_edge_) return edge.has_value();
  cursor_edge_ = edge;
  GdkWindow* gdk = gtk_widget_get_window(view_);
  if (!gdk) return edge.has_value();
  auto cursor = GObjectPtr<GdkCursor>::adopt(
      edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge)) : nullptr);
  gdk_window_set_cursor(gdk, cursor.get());
  return edge.has_value();
}

gboolean WindowEdges::button_release_cb(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<WindowEdges*>(data)->drag_armed_ = false;
  return FALSE;
}

gboolean WindowEdges::motion_cb(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<WindowEdges*>(data);
  if (!(event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) &&
      self->track_edge_cursor(event->x, event->y)) {
    return TRUE;
  }
  if (!self->drag_armed_ || !self->last_press_) return FALSE;
  if (!(event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))) {
    self->drag_armed_ = false;
    return FALSE;
  }
  GdkEventButton* press = &self->last_press_->button;
  if (!shell_policy::is_drag(event->x_root - press->x_root, event->y_root - press->y_root)) {
    return FALSE;
  }
  self->drag_armed_ = false;
  gtk_window_begin_move_drag(self->window_, static_cast<int>(press->button),
                             static_cast<int>(press->x_root), static_cast<int>(press->y_root),
                             event->time);
  return TRUE;
}

}  // namespace kinora::platform
