// The window and its web view on GTK 3 + WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/page_scripts.h"
#include "core/bridge/script_text.h"
#include "core/config/shell_policy.h"
#include "platform/install.h"
#include "platform/linux/glib_handles.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "version/version.h"

namespace kinora::platform {
namespace {

constexpr const char* kWorld = "kinora";

class LinuxShell;

// Delivers host pushes into the page; the shell may be gone by the time a
// worker pushes, so the sink holds a weak link guarded by a mutex.
class WebViewPushSink : public PushSink {
 public:
  void attach(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    view_ = nullptr;
  }
  void push(uint64_t channel, Json payload) override {
    std::string script = push_script(channel, payload);
    auto self = weak_.lock();
    post_to_main([this, self, script = std::move(script)] {
      std::lock_guard lock(mutex_);
      if (!view_) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kWorld, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }
  std::weak_ptr<WebViewPushSink> weak_;

 private:
  std::mutex mutex_;
  WebKitWebView* view_ = nullptr;
};

// The folder of the web process's own module (web_process_extension.cc): the
// installed layout (bin/kinora, lib/kinora/web-process/) or the build's.
std::optional<std::string> web_process_module_dir() {
  auto executable = running_executable();
  if (!executable) return std::nullopt;
  std::filesystem::path bin = executable->parent_path();
  for (const std::filesystem::path& dir :
       {bin.parent_path() / "lib" / "kinora" / "web-process", bin / "web-process"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(dir / "kinora-web-process.so", error)) return dir.string();
  }
  return std::nullopt;
}

bool is_page_uri(const char* uri, const AppConfig& config) {
  return uri && shell_policy::is_app_address(uri, config.page_origin());
}

class LinuxShell : public Shell {
 public:
  LinuxShell(const AppConfig& config, ResourceTable resources, PageMessageHandler on_message,
             ShellOptions options)
      : config_(config),
        resources_(resources),
        on_message_(std::move(on_message)),
        options_(std::move(options)),
        sink_(std::make_shared<WebViewPushSink>()) {
    sink_->weak_ = sink_;
    build();
  }

  ~LinuxShell() override {
    for (Pending& p : pending_) {
      if (p.timer) g_source_remove(p.timer);
    }
    sink_->detach();
    if (start_script_) webkit_user_script_unref(start_script_);
  }

  void minimize() override { gtk_window_iconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      unmaximize();
    } else {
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
    fullscreen_ = value;
  }
  void start_dragging() override {
    // The page's press reached us as an event before the script asked; a move
    // needs that press's button, position and time.
    // The move starts only once the pointer travels with the button held:
    // a plain click must not hand the pointer to the window manager, or the
    // second press of a double click would never reach the page.
    if (!last_press_) return;
    drag_armed_ = true;
  }
  void close() override {
    if (window_) gtk_window_close(window_);
  }

  nlohmann::json query(std::string_view op) override {
    using Json = nlohmann::json;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_get_position(window_, &x, &y);
    // The shadow's margin is the window's but not the page's.
    w -= 2 * margin_;
    h -= 2 * margin_;
    x += margin_;
    y += margin_;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (op == "is_maximized") return gtk_window_is_maximized(window_) != FALSE;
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
      return describe(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    }
    return nullptr;
  }

  std::shared_ptr<PushSink> push_sink() override { return sink_; }

  void run() override { gtk_main(); }

 private:
  void build() {
    auto data_dir = app_data_dir(config_.identifier);
    std::string base = data_dir ? (*data_dir / "webview").string() : std::string();
    const char* cache_home = g_get_user_cache_dir();
    std::string cache = std::string(cache_home) + "/" + config_.identifier + "/webview";
    auto data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory",
        cache.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* context = context_.get();
    if (auto modules = web_process_module_dir()) {
      webkit_web_context_set_web_extensions_directory(context, modules->c_str());
    }

    webkit_web_context_register_uri_scheme(context, config_.page_scheme.c_str(), &serve_resource_cb,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.page_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                config_.page_scheme.c_str());

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&automation_started_cb), this);
    }

    auto content_manager =
        GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = content_manager.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kinora",
                                                                           kWorld);
    g_signal_connect(content, "script-message-with-reply-received::kinora", G_CALLBACK(&message_cb),
                     this);
    std::string allow = config_.page_origin() + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    std::string globals = page_globals_script(options_.os_facts, options_.settings);
    WebKitUserScript* globals_script =
        webkit_user_script_new(globals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, globals_script);
    webkit_user_script_unref(globals_script);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        options_.page_scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    if (!options_.start_script.empty()) {
      // Its texts are only true for the first load: a reload must read the
      // files as they are by then.
      start_script_ = webkit_user_script_new(
          options_.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content, start_script_);
      options_.start_script.clear();
    }
    if (g_getenv("KINORA_STARTUP_PROBE")) add_startup_probe(content);

    // No script reads or writes the clipboard on its own: embedded frames
    // must not read what the user copied, and the page writes its share text
    // inside the user's click, which needs no permission.
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
        "enable-developer-extras", config_.window.devtools, "enable-mediasource", TRUE,
        "enable-media", TRUE, "enable-webaudio", TRUE, "javascript-can-access-clipboard", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr));
    // The page's media session would reach the desktop with its non-ASCII
    // texts garbled; the host's media controls carry the player's metadata.
    // (The bare entry WebKit exports for any playing video is kept off by the
    // web process's module, see web_process_module_dir.)
    disable_feature(settings.get(), "MediaSession");
    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    // The window's widget tree owns the view.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "settings", settings.get(), "website-policies", policies.get(),
                     "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    sink_->attach(view_);

    GdkRGBA background{0x19 / 255.0, 0x19 / 255.0, 0x19 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&decide_policy_cb), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&load_failed_cb), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&load_changed_cb), this);
    g_signal_connect(view_, "close", G_CALLBACK(&view_close_cb), this);
    g_signal_connect(view_, "create", G_CALLBACK(&create_cb), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&button_press_cb), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(&button_release_cb), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&motion_cb), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&context_menu_cb), this);
    // The page loads before the window is shown: the web process starts
    // sooner, and starts that launched it after the window was mapped often
    // stalled about half a second before the page's first request.
    std::string start = config_.page_origin() + "/";
    webkit_web_view_load_uri(view_, start.c_str());

    const WindowConfig& w = config_.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, w.title.c_str());
    if (w.shadow && !w.decorations) prepare_shadow();
    margin_ = shadow_;
    gtk_window_set_default_size(window_, w.width + 2 * margin_, w.height + 2 * margin_);
    gtk_window_set_decorated(window_, w.decorations);
    gtk_window_set_resizable(window_, w.resizable);
    set_window_icon();
    GdkGeometry hints{};
    hints.min_width = w.min_width + 2 * margin_;
    hints.min_height = w.min_height + 2 * margin_;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_view_margin();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&window_destroy_cb), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&window_state_cb), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (w.focused) gtk_window_present(window_);
  }

  // A frameless window draws its own shadow, in a see-through margin around
  // the page. Only a compositing desktop can show what lies behind it;
  // elsewhere the margin would be a solid frame, so there is none.
  void prepare_shadow() {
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

  void set_view_margin() {
    GtkWidget* view = GTK_WIDGET(view_);
    gtk_widget_set_margin_start(view, margin_);
    gtk_widget_set_margin_end(view, margin_);
    gtk_widget_set_margin_top(view, margin_);
    gtk_widget_set_margin_bottom(view, margin_);
  }

  // A window that fills the screen or sits against its edges has no shadow.
  void update_margin(GdkWindowState state) {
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
  void apply_shadow_geometry() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return;
    gdk_window_set_shadow_width(gdk, margin_, margin_, margin_, margin_);
    if (!margin_) {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
      return;
    }
    cairo_rectangle_int_t page{margin_, margin_, gdk_window_get_width(gdk) - 2 * margin_,
                               gdk_window_get_height(gdk) - 2 * margin_};
    cairo_region_t* region = cairo_region_create_rectangle(&page);
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
  }

  static void shadow_geometry_cb(GtkWidget*, gpointer data) {
    static_cast<LinuxShell*>(data)->apply_shadow_geometry();
  }
  static void shadow_allocate_cb(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<LinuxShell*>(data)->apply_shadow_geometry();
  }

  // Layers of faint black, each one pixel wider than the last, so the shadow
  // fades out from the page's edge; a little lower than the page, as if lit
  // from above.
  static gboolean draw_shadow_cb(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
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

  static void disable_feature(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (identifier == webkit_feature_get_identifier(feature)) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }

  // For the start-up benchmark: one stdout line when the page's
  // DOMContentLoaded fires, measured the same way in the floor program.
  static void add_startup_probe(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, "startupProbe");
    g_signal_connect(
        content, "script-message-received::startupProbe",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
          JSCValue* value = webkit_javascript_result_get_js_value(result);
          if (!jsc_value_is_string(value)) return;
          GCharPtr text(jsc_value_to_string(value));
          std::fputs(text.get(), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
        }),
        nullptr);
    // DOMContentLoaded, then every "kinora:" mark the page sets.
    const std::string probe_text(script_text::startup_probe());
    WebKitUserScript* probe =
        webkit_user_script_new(probe_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
  }

  // The window and taskbar icon: the page icon, drawn to PNG at build time.
  void set_window_icon() {
    auto icon = serve_resource(resources_, "/kinora-128.png");
    if (!icon || icon->key != "/kinora-128.png") return;
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon->body.data()),
                                icon->body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (ok) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        gtk_window_set_icon(window_, pixbuf);
      }
    }
  }

  static void serve_resource_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    // Only the one private origin serves the app; another host name on the
    // scheme would be another origin with the same content.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_page_uri(uri, self->config_)) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_resource(self->resources_, path ? path : "");
    if (!served) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    const gsize size = g_bytes_get_size(bytes.get());
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), served->mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // Page scripts read the type from the headers (fetch), not the MIME field.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->mime.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
    if (!served->link.empty()) soup_message_headers_replace(headers, "Link", served->link.c_str());
    if (served->mime.starts_with("text/html")) {
      const std::string policy(shell_policy::kPageContentPolicy);
      soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void message_cb(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    // Only the app's own page may call; a foreign page never gets the relay,
    // but the check keeps that true even if a navigation slipped through.
    if (!is_page_uri(webkit_web_view_get_uri(self->view_), self->config_) ||
        !jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "not allowed");
      return;
    }
    GCharPtr text(jsc_value_to_string(value));
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    self->on_message_(text.get(), [js, reply](std::string answer) {
      post_to_main([js, reply, answer = std::move(answer)] {
        JSCValue* result = jsc_value_new_string(js, answer.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
  }

  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No second window, and no hand-over either: the request does not say
      // which frame made it, and an embedded frame (an ad) must not reach
      // the system browser. The app's own links and window.open go to the
      // opener through the relay before a request like this is made.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
        const char* uri = webkit_uri_request_get_uri(request);
        if (!is_page_uri(uri, self->config_)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
    }
    return FALSE;
  }

  // window.open() of any frame that got past the policy: no second window.
  static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                 gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    // A refused or unreachable foreign page must not replace the app with an
    // error page.
    return is_page_uri(uri, self->config_) ? FALSE : TRUE;
  }

  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !self->start_script_) return;
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view),
                                              self->start_script_);
    webkit_user_script_unref(self->start_script_);
    self->start_script_ = nullptr;
  }

  static void view_close_cb(WebKitWebView*, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
  }

  static gboolean button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      if (auto edge = self->edge_at(event->x, event->y)) {
        gtk_window_begin_resize_drag(
            self->window_, gdk_edge(*edge), static_cast<int>(event->button),
            static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
        return TRUE;
      }
    }
    self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE;
  }

  // The frame a frameless window lacks: none while the window fills the
  // screen, or when it may not be resized.
  std::optional<shell_policy::ResizeEdge> edge_at(double x, double y) {
    if (!window_ || !gtk_window_get_resizable(window_) || gtk_window_is_maximized(window_)) {
      return std::nullopt;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (fullscreen_ || (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))) {
      return std::nullopt;
    }
    GtkAllocation size;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &size);
    return shell_policy::resize_edge(x, y, size.width, size.height);
  }

  static GdkWindowEdge gdk_edge(shell_policy::ResizeEdge edge) {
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

  static const char* cursor_name(shell_policy::ResizeEdge edge) {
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

  // Shows the resize cursor over the frame; the page's own cursor elsewhere.
  // True while over the frame: the page must not set its cursor there.
  bool track_edge_cursor(double x, double y) {
    auto edge = edge_at(x, y);
    if (edge == cursor_edge_) return edge.has_value();
    cursor_edge_ = edge;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
    if (!gdk) return edge.has_value();
    GdkCursor* cursor =
        edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge)) : nullptr;
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
    return edge.has_value();
  }

  static gboolean button_release_cb(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<LinuxShell*>(data)->drag_armed_ = false;
    return FALSE;
  }

  static gboolean motion_cb(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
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

  static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu (reload, inspect) in the app
  }

  // A window manager may refuse a change, or lack it (a kiosk compositor
  // keeps every window fullscreen): the page's request then has no effect,
  // which is said once per kind of change, and the client goes on.
  enum Watched { kMaximize, kFullscreen };
  struct Pending {
    bool on = false;
    guint timer = 0;
    bool logged = false;
  };
  static constexpr guint kStateAnswerMs = 2000;

  static GdkWindowState state_bit(Watched what) {
    return what == kMaximize ? GDK_WINDOW_STATE_MAXIMIZED : GDK_WINDOW_STATE_FULLSCREEN;
  }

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
    p.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kStateAnswerMs,
        +[](gpointer data) -> gboolean {
          auto* ctx = static_cast<Ctx*>(data);
          Pending& pending = ctx->self->pending_[ctx->what];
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
    self->update_margin(event->new_window_state);
    for (Watched what : {kMaximize, kFullscreen}) {
      Pending& p = self->pending_[what];
      if (p.timer && ((event->new_window_state & state_bit(what)) != 0) == p.on) {
        g_source_remove(p.timer);
        p.timer = 0;
      }
    }
    return FALSE;
  }

  static void window_destroy_cb(GtkWidget*, gpointer data) {
    auto* self = static_cast<LinuxShell*>(data);
    self->window_ = nullptr;
    self->sink_->detach();
    gtk_main_quit();
  }

  static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kinora");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(kProductVersion, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&create_web_view_cb), data);
  }

  static WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer data) {
    return static_cast<LinuxShell*>(data)->view_;
  }

  const AppConfig& config_;
  ResourceTable resources_;
  PageMessageHandler on_message_;
  ShellOptions options_;
  std::shared_ptr<WebViewPushSink> sink_;
  GObjectPtr<WebKitWebContext> context_;
  WebKitWebView* view_ = nullptr;
  WebKitUserScript* start_script_ = nullptr;  // until the first load finishes
  GtkWindow* window_ = nullptr;
  GdkEventPtr last_press_;
  bool fullscreen_ = false;
  bool drag_armed_ = false;
  static constexpr int kShadow = 20;
  static constexpr double kShadowLayerAlpha = 0.02;
  int shadow_ = 0;  // the shadow's reach where the desktop can show it
  int margin_ = 0;  // the margin around the page now
  std::optional<shell_policy::ResizeEdge> cursor_edge_;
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
  std::vector<char*> args(*argv, *argv + *argc);
  args.push_back(class_option.data());
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  char** list = args.data();
  if (!gtk_init_check(&count, &list)) return false;

  // GTK took its own options (and ours) out of the copy; the caller reads
  // what is left.
  int kept = 0;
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
