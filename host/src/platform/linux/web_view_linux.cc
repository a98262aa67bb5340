// The page's web view on WebKitGTK 4.1.
#include "platform/linux/web_view_linux.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/bridge/page_scripts.h"
#include "core/bridge/script_text.h"
#include "core/config/shell_policy.h"
#include "platform/install.h"
#include "platform/system.h"
#include "version/version.h"

namespace kinora::platform {
namespace {

constexpr const char* kWorld = "kinora";

}  // namespace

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

namespace {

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

}  // namespace

PageView::PageView(const AppConfig& config, ResourceTable resources, PageMessageHandler on_message,
                   ShellOptions options)
    : config_(config),
      resources_(resources),
      on_message_(std::move(on_message)),
      options_(std::move(options)),
      sink_(std::make_shared<WebViewPushSink>()) {
  sink_->weak_ = sink_;
  build();
}

PageView::~PageView() { sink_->detach(); }

std::shared_ptr<PushSink> PageView::push_sink() const { return sink_; }

void PageView::detach_push_sink() { sink_->detach(); }

void PageView::build() {
  auto data_dir = app_data_dir(config_.identifier);
  std::string base = data_dir ? (*data_dir / "webview").string() : std::string();
  const char* cache_home = g_get_user_cache_dir();
  std::string cache = std::string(cache_home) + "/" + config_.identifier + "/webview";
  auto data = GObjectPtr<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", base.empty() ? nullptr : base.c_str(),
                                      "base-cache-directory", cache.c_str(), nullptr));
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
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kinora", kWorld);
  g_signal_connect(content, "script-message-with-reply-received::kinora", G_CALLBACK(&message_cb),
                   this);
  std::string allow = config_.page_origin() + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string globals = page_globals_script(options_.os_facts, options_.settings);
  UserScriptPtr globals_script(
      webkit_user_script_new(globals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content, globals_script.get());
  UserScriptPtr relay(webkit_user_script_new_for_world(
      options_.page_scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow_list, nullptr));
  webkit_user_content_manager_add_script(content, relay.get());
  if (!options_.start_script.empty()) {
    // Its texts are only true for the first load: a reload must read the
    // files as they are by then.
    start_script_.reset(
        webkit_user_script_new(options_.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content, start_script_.get());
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
  g_signal_connect(view_, "create", G_CALLBACK(&create_cb), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&context_menu_cb), this);
  // The page loads before the window is shown: the web process starts
  // sooner, and starts that launched it after the window was mapped often
  // stalled about half a second before the page's first request.
  std::string start = config_.page_origin() + "/";
  webkit_web_view_load_uri(view_, start.c_str());
}

void PageView::disable_feature(WebKitSettings* settings, std::string_view identifier) {
  GPtr<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

// For the start-up benchmark: one stdout line when the page's
// DOMContentLoaded fires, measured the same way in the floor program.
void PageView::add_startup_probe(WebKitUserContentManager* content) {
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
  UserScriptPtr probe(
      webkit_user_script_new(probe_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, probe.get());
}

void PageView::serve_resource_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<PageView*>(data);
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
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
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

void PageView::message_cb(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  // Only the app's own page may call; a foreign page never gets the relay,
  // but the check keeps that true even if a navigation slipped through.
  if (!is_page_uri(webkit_web_view_get_uri(self->view_), self->config_) ||
      !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  // Held by hand until the answer is back on the main thread: the copyable
  // reply may be dropped on a worker, where WebKit's objects must not go.
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  self->on_message_(text.get(), [js, reply](std::string answer) {
    post_to_main([js, reply, answer = std::move(answer)] {
      auto result = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(js, answer.c_str()));
      webkit_script_message_reply_return_value(reply, result.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
}

gboolean PageView::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PageView*>(data);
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
GtkWidget* PageView::create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean PageView::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                  gpointer data) {
  auto* self = static_cast<PageView*>(data);
  // A refused or unreachable foreign page must not replace the app with an
  // error page.
  return is_page_uri(uri, self->config_) ? FALSE : TRUE;
}

void PageView::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !self->start_script_) return;
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view),
                                            self->start_script_.get());
  self->start_script_.reset();
}

gboolean PageView::context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu (reload, inspect) in the app
}

void PageView::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
  GPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "kinora");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(kProductVersion, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&create_web_view_cb), data);
}

WebKitWebView* PageView::create_web_view_cb(WebKitAutomationSession*, gpointer data) {
  return static_cast<PageView*>(data)->view_;
}

}  // namespace kinora::platform
