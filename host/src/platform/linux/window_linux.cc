// The window on GTK 3; its page view and its frameless frame are their own units.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.h"
#include "platform/linux/web_view_linux.h"
#include "platform/linux/window_edges_linux.h"
#include "platform/shell.h"

namespace kinora::platform {
namespace {

// Builds one GTK top-level window around a web view and runs the GTK main loop until that window
// is destroyed. Page requests become window manager calls; maximize and fullscreen requests also
// start a timer, which the window-state event cancels once the state arrives and which otherwise
// logs a refusal. Size and position queries hide the shadow margin, so the page sees only its own
// area. The toolkit must be initialised before a shell is created, because the constructor already
// makes and shows widgets. Destroying the window clears the shared window pointer, detaches the
// helpers and ends the loop.
class LinuxShell : public Shell {
 public:
  LinuxShell(const AppConfig& config, ResourceTable resources, PageMessageHandler on_message,
             ShellOptions options)
      : config_(config),
        resources_(resources),
        page_(config, resources, std::move(on_message), std::move(options)),
        edges_(fullscreen_) {
    // build() uses page_ and edges_, so it runs in the body, after every member is initialised.
    build();
  }

  ~LinuxShell() override {
    // A waiting timer holds a raw pointer to this shell, so it must not outlive it. Removing the
    // source also frees its context through the destroy notify.
    for (Pending& p : pending_) {
      if (p.timer) g_source_remove(p.timer);
    }
  }

  void minimize() override { gtk_window_iconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      unmaximize();
    } else {
      // Called before the request, so the state it compares with is the one from before the
      // change.
      expect(kMaximize, true);
      gtk_window_maximize(window_);
    }
  }
  void unmaximize() override {
    expect(kMaximize, false);
    gtk_window_unmaximize(window_);
  }
  void set_fullscreen(bool value) override {
    expect(kFullscreen, value);
    if (value) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    // edges_ holds a reference to this flag, so the resize edges go away as soon as fullscreen is
    // requested, before the window manager answers.
    fullscreen_ = value;
  }
  void start_dragging() override { edges_.arm_drag(); }
  void close() override {
    // window_ is null once the window is destroyed, which makes a late close harmless.
    if (window_) gtk_window_close(window_);
  }

  nlohmann::json query(std::string_view op) override {
    using Json = nlohmann::json;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_get_position(window_, &x, &y);
    // The shadow's margin is the window's but not the page's.
    const int margin = edges_.margin();
    // With a margin of 20, a 1240 by 760 window at 100,100 is reported as 1200 by 720 at 120,120.
    // At scale 2 the results below become 2400 by 1440 at 240,240. When maximized the margin is 0
    // and nothing changes.
    w -= 2 * margin;
    h -= 2 * margin;
    x += margin;
    y += margin;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (op == "is_maximized") return gtk_window_is_maximized(window_) != FALSE;
    // The flag covers the time between the request and the window manager's state event.
    if (op == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0 || fullscreen_;
    if (op == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (op == "is_focused") return gtk_window_is_active(window_) != FALSE;
    if (op == "is_decorated") return gtk_window_get_decorated(window_) != FALSE;
    if (op == "is_resizable") return gtk_window_get_resizable(window_) != FALSE;
    if (op == "is_visible") return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
    if (op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" ||
        op == "is_enabled") {
      return true;
    }
    if (op == "title") return gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
    if (op == "scale_factor") return scale;
    // Both names give the page's area; the outer size does not include any decorations or the
    // shadow.
    if (op == "inner_size" || op == "outer_size") {
      return Json{{"width", w * scale}, {"height", h * scale}};
    }
    if (op == "inner_position" || op == "outer_position") {
      return Json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "theme") return "dark";
    if (op == "cursor_position") {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      int cx = 0, cy = 0;
      // Without a seat the position stays 0,0.
      if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &cx, &cy);
      return Json{{"x", cx * scale}, {"y", cy * scale}};
    }
    if (op == "current_monitor" || op == "primary_monitor" || op == "available_monitors") {
      GdkDisplay* display = gdk_display_get_default();
      auto describe = [&](GdkMonitor* m) -> Json {
        if (!m) return nullptr;
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        int s = gdk_monitor_get_scale_factor(m);
        const char* model = gdk_monitor_get_model(m);
        return Json{{"name", model ? model : ""},
                    {"size", {{"width", r.width * s}, {"height", r.height * s}}},
                    {"position", {{"x", r.x * s}, {"y", r.y * s}}},
                    {"scaleFactor", s}};
      };
      if (op == "available_monitors") {
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          list.push_back(describe(gdk_display_get_monitor(display, i)));
        }
        return list;
      }
      if (op == "primary_monitor") return describe(gdk_display_get_primary_monitor(display));
      // Before the window is realized there is no GdkWindow to locate, and the answer is null.
      return describe(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    }
    return nullptr;
  }

  std::shared_ptr<PushSink> push_sink() override { return page_.push_sink(); }

  void run() override { gtk_main(); }

 private:
  void build() {
    view_ = page_.widget();
    g_signal_connect(view_, "close", G_CALLBACK(&view_close_cb), this);

    const WindowConfig& w = config_.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, w.title.c_str());
    // Attaching comes before sizing and showing: it settles the margin read on the next line, and
    // it sets the window's visual, which must be in place before the window is realized.
    edges_.attach(window_, GTK_WIDGET(view_), w.shadow && !w.decorations);
    const int margin = edges_.margin();
    // The configured size is the page's, so the margin is added on both sides: a width of 1280
    // with a margin of 20 asks for 1320. The minimum size below is widened the same way.
    gtk_window_set_default_size(window_, w.width + 2 * margin, w.height + 2 * margin);
    gtk_window_set_decorated(window_, w.decorations);
    gtk_window_set_resizable(window_, w.resizable);
    set_window_icon();
    GdkGeometry hints{};
    hints.min_width = w.min_width + 2 * margin;
    hints.min_height = w.min_height + 2 * margin;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    edges_.set_view_margin();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&window_destroy_cb), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&window_state_cb), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (w.focused) gtk_window_present(window_);
  }

  // The window and taskbar icon: the page icon, drawn to PNG at build time.
  void set_window_icon() {
    auto icon = serve_resource(resources_, "/kinora-128.png");
    // The lookup may answer with a different resource than the one asked for; only an exact key
    // match is used as the icon.
    if (!icon || icon->key != "/kinora-128.png") return;
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    // The image is complete only after the loader is closed, so the pixbuf is fetched only when
    // both the write and the close succeed.
    bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon->body.data()),
                                icon->body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (ok) {
      // The loader owns this pixbuf; the window takes its own reference, so the loader may go at
      // the end of the function.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        gtk_window_set_icon(window_, pixbuf);
      }
    }
  }

  static void view_close_cb(WebKitWebView*, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    // Destroying the window runs window_destroy_cb, which clears window_, so a second close signal
    // does nothing.
    if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
  }

  // A window manager may refuse a change, or lack it (a kiosk compositor
  // keeps every window fullscreen): the page's request then has no effect,
  // which is said once per kind of change, and the client goes on.
  enum Watched { kMaximize, kFullscreen };
  // A nonzero timer means an answer is awaited, with `on` as the wanted state. `logged` is not
  // reset, which limits the message to one per kind.
  struct Pending {
    bool on = false;
    guint timer = 0;
    bool logged = false;
  };
  static constexpr guint kStateAnswerMs = 2000;

  static GdkWindowState state_bit(Watched what) {
    return what == kMaximize ? GDK_WINDOW_STATE_MAXIMIZED : GDK_WINDOW_STATE_FULLSCREEN;
  }

  // A new request replaces the earlier one of its kind. If fullscreen is asked for and dropped
  // before the state changes, the first timer is removed and, the window already being out of
  // fullscreen, no second one starts.
  void expect(Watched what, bool on) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    Pending& p = pending_[what];
    if (p.timer) g_source_remove(p.timer);
    p.timer = 0;
    if (!gdk || ((gdk_window_get_state(gdk) & state_bit(what)) != 0) == on) return;
    p.on = on;
    struct Ctx {
      LinuxShell* self;
      Watched what;
    };
    // The context is freed by the destroy notify whether the timer fires or is removed early, so
    // the callback must not delete it.
    p.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kStateAnswerMs,
        +[](gpointer data) -> gboolean {
          auto* ctx = static_cast<Ctx*>(data);
          Pending& pending = ctx->self->pending_[ctx->what];
          // The source ends when this callback returns; its id is cleared so that nobody removes a
          // source that no longer exists.
          pending.timer = 0;
          if (!pending.logged) {
            pending.logged = true;
            const char* change = ctx->what == kMaximize
                                     ? (pending.on ? "maximize" : "unmaximize")
                                     : (pending.on ? "go fullscreen" : "leave fullscreen");
            std::fprintf(
                stderr,
                "kinora: the window manager did not let the window %s; going on without it\n",
                change);
          }
          return G_SOURCE_REMOVE;
        },
        new Ctx{this, what}, [](gpointer data) { delete static_cast<Ctx*>(data); });
  }

  static gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    self->edges_.update_margin(event->new_window_state);
    for (Watched what : {kMaximize, kFullscreen}) {
      Pending& p = self->pending_[what];
      // Only the state that was asked for settles the wait; events about other changes leave the
      // timer running.
      if (p.timer && ((event->new_window_state & state_bit(what)) != 0) == p.on) {
        g_source_remove(p.timer);
        p.timer = 0;
      }
    }
    return FALSE;
  }

  static void window_destroy_cb(GtkWidget*, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    // Cleared first, so close() and the view's close handler no longer touch the dying window;
    // detaching the edges does the same for their resize checks.
    self->window_ = nullptr;
    self->edges_.detach();
    self->page_.detach_push_sink();
    gtk_main_quit();
  }

  // Held by reference: the configuration must outlive the shell.
  const AppConfig& config_;
  ResourceTable resources_;
  PageView page_;
  bool fullscreen_ = false;
  WindowEdges edges_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  // Indexed by Watched: 0 for maximize, 1 for fullscreen.
  Pending pending_[2];
};

}  // namespace

bool init_toolkit(int* argc, char*** argv, const AppConfig& config) {
  // Docks and task switchers pair a window with its desktop entry by the X
  // class or the Wayland app id; both are the application id, which also
  // names the entry. GDK names its hidden leader window while it opens the
  // display, with a class made from the program name (capitalised) unless
  // --class says otherwise, so both are given before that.
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.display_name.c_str());
  std::string class_option = "--class=" + config.identifier;
  // GTK rearranges the array it is given, so it gets a copy with room for the extra option. For 3
  // arguments the copy has 5 slots and the count is 4, without the closing null.
  std::vector<char*> args(*argv, *argv + *argc);
  args.push_back(class_option.data());
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  char** list = args.data();
  // On failure the caller's arguments are left as they were.
  if (!gtk_init_check(&count, &list)) return false;

  // GTK took its own options (and ours) out of the copy; the caller reads
  // what is left.
  int kept = 0;
  // Our option is recognised by its pointer, not its text, so a --class from the user is not
  // mistaken for it. It must be dropped, since class_option dies with this function. The bound
  // keeps the closing null within the caller's array.
  for (int i = 0; i < count && kept < *argc; ++i) {
    if (list[i] != class_option.data()) (*argv)[kept++] = list[i];
  }
  (*argv)[kept] = nullptr;
  *argc = kept;
  return true;
}

std::unique_ptr<Shell> create_shell(const AppConfig& config, ResourceTable resources,
                                    PageMessageHandler on_message, ShellOptions options) {
  return std::make_unique<LinuxShell>(config, resources, std::move(on_message), std::move(options));
}

}  // namespace kinora::platform
