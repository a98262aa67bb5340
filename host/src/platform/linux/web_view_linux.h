#pragma once

// The page's web view: its own scheme serving the embedded UI, the relay's
// scripts and message handler, and what the view may navigate to.
#include <webkit2/webkit2.h>

#include <memory>

#include "core/config/app_config.h"
#include "core/resources/embedded_resources.h"
#include "platform/linux/glib_handles.h"
#include "platform/shell.h"

namespace kinora::platform {

class WebViewPushSink;

using UserScriptPtr = GPtr<WebKitUserScript, webkit_user_script_unref>;

class PageView {
 public:
  // Starts loading the page at once: the web process starts sooner than if
  // it waited for the window.
  PageView(const AppConfig& config, ResourceTable resources, PageMessageHandler on_message,
           ShellOptions options);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The window's widget tree owns it once added.
  WebKitWebView* widget() const { return view_; }
  std::shared_ptr<PushSink> push_sink() const;
  // Pushes after the window is gone reach nothing.
  void detach_push_sink();

 private:
  void build();
  static void disable_feature(WebKitSettings* settings, std::string_view identifier);
  static void add_startup_probe(WebKitUserContentManager* content);
  static void serve_resource_cb(WebKitURISchemeRequest* request, gpointer data);
  static void message_cb(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                 gpointer data);
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
  static WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer data);

  const AppConfig& config_;
  ResourceTable resources_;
  PageMessageHandler on_message_;
  ShellOptions options_;
  std::shared_ptr<WebViewPushSink> sink_;
  GObjectPtr<WebKitWebContext> context_;
  WebKitWebView* view_ = nullptr;
  UserScriptPtr start_script_;  // until the first load finishes
};

}  // namespace kinora::platform
