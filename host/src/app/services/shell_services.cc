/*
 * Registers the page's window, webview, app, system, opener, event and process commands on the
 * bridge. A handler checks the arguments it uses, then calls the window, the platform or the event
 * bus, and hands a failure back as text. Handlers run long after the registering function has
 * returned, so they keep copies of names and values; the event bus is the exception and is held by
 * reference. Registration happens before the window exists, which is why window handlers look the
 * window up on each call.
 */
#include "app/services/shell_services.h"

#include "core/bridge/args.h"
#include "core/bridge/command_bridge.h"
#include "core/config/operations.h"
#include "platform/shell.h"

namespace kinora {

namespace {

// The host has one window, labelled "main". A missing label fails with the decoder's error, any
// other label with "window not found".
CallResult label_ok(const Json& args, const std::string& command) {
  auto label = args::text(args, "label", command);
  if (!label) return std::unexpected(label.error());
  if (*label != "main") return std::unexpected("window not found: " + *label);
  return Json(nullptr);
}
}  // namespace

void register_window_services(CommandBridge& bridge, WindowRef shell) {
  // Wraps an action with the checks that window commands share: first the label, then the window
  // itself. The shared pointer leads to a slot that is empty during start-up, filled when the
  // window is created and emptied again once its event loop ends. Reading the slot inside the
  // handler, not at registration, is what makes the later window visible; an action therefore gets
  // a live Shell.
  auto with_window = [shell](std::string name, auto action) {
    return [shell, name, action](const Json& args, const CallContext&) -> CallResult {
      if (auto ok = label_ok(args, name); !ok) return ok;
      if (!*shell) return std::unexpected(std::string("window not created yet"));
      return action(**shell, args, name);
    };
  };
  // Registers a command that takes nothing but the label and answers null. The outer lambda may
  // capture by reference because it is used only within this function; the handler it registers
  // holds the member pointer by value.
  auto simple = [&](const char* op, void (platform::Shell::*fn)()) {
    std::string name = std::string("plugin:window|") + op;
    bridge.add_sync(name,
                    with_window(name, [fn](platform::Shell& s, const Json&, const std::string&) {
                      (s.*fn)();
                      return CallResult(Json(nullptr));
                    }));
  };
  simple("minimize", &platform::Shell::minimize);
  simple("toggle_maximize", &platform::Shell::toggle_maximize);
  // Both toggle names lead to the same Shell method, so the page may use either.
  simple("internal_toggle_maximize", &platform::Shell::toggle_maximize);
  simple("unmaximize", &platform::Shell::unmaximize);
  simple("start_dragging", &platform::Shell::start_dragging);
  simple("close", &platform::Shell::close);
  bridge.add_sync("plugin:window|set_fullscreen",
                  with_window("plugin:window|set_fullscreen",
                              [](platform::Shell& s, const Json& args, const std::string& name) {
                                // Decoded before the window is touched, so a call without a proper
                                // boolean leaves the fullscreen state alone.
                                auto value = args::boolean(args, "value", name);
                                if (!value) return CallResult(std::unexpected(value.error()));
                                s.set_fullscreen(*value);
                                return CallResult(Json(nullptr));
                              }));
  // The platform's window answers each by name.
  for (const std::string& q : contract::window_queries()) {
    std::string name = std::string("plugin:window|") + q;
    // The handler owns this copy of the query name and does not depend on the list being walked
    // here.
    std::string op = q;
    bridge.add_sync(name,
                    with_window(name, [op](platform::Shell& s, const Json&, const std::string&) {
                      return CallResult(s.query(op));
                    }));
  }
  // Answers from a constant, with no label check and no window needed, so it works even before the
  // window is created.
  bridge.add_sync(
      "plugin:window|get_all_windows",
      [](const Json&, const CallContext&) -> CallResult { return Json::array({"main"}); });
}

void register_webview_services(CommandBridge& bridge, WindowRef shell) {
  bridge.add_sync("plugin:webview|get_all_webviews",
                  [](const Json&, const CallContext&) -> CallResult {
                    return Json::array({Json{{"windowLabel", "main"}, {"label", "main"}}});
                  });
  for (const char* op : {"webview_position", "webview_size"}) {
    std::string name = std::string("plugin:webview|") + op;
    // The webview's geometry is answered with the window's inner area: "webview_size" becomes the
    // query "inner_size", and "webview_position" becomes "inner_position".
    std::string q = std::string(op) == "webview_size" ? "inner_size" : "inner_position";
    bridge.add_sync(name, [shell, q](const Json&, const CallContext&) -> CallResult {
      // These handlers bypass with_window and check no label, so the test for a window that is not
      // there must be made here.
      if (!*shell) return std::unexpected(std::string("window not created yet"));
      return (*shell)->query(q);
    });
  }
  // The shipped build has no developer tools.
  bridge.add_sync("plugin:webview|internal_toggle_devtools",
                  [](const Json&, const CallContext&) -> CallResult { return Json(nullptr); });
}

void register_app_services(CommandBridge& bridge, const AppConfig& config) {
  // Copied out so that the handlers do not depend on the configuration object's lifetime.
  std::string version = config.version, product = config.product_name;
  bridge.add_sync("plugin:app|version",
                  [version](const Json&, const CallContext&) -> CallResult { return version; });
  bridge.add_sync("plugin:app|name",
                  [product](const Json&, const CallContext&) -> CallResult { return product; });
  // Gives the same value as "plugin:app|version"; the shell has no version number of its own here.
  bridge.add_sync("plugin:app|shell_version",
                  [version](const Json&, const CallContext&) -> CallResult { return version; });
}

void register_os_services(CommandBridge& bridge) {
  // Read once at registration, and each handler keeps its own copy. The keys listed below must all
  // be present in these facts, since the handlers look them up without a check.
  Json facts = platform::os_facts();
  for (const char* key : {"arch", "exe_extension", "family", "os_type", "platform", "version"}) {
    std::string k = key;
    bridge.add_sync(std::string("plugin:os|") + key,
                    [facts, k](const Json&, const CallContext&) -> CallResult { return facts[k]; });
  }
  // Locale and host name are asked for on each call, unlike the facts above, so an answer is not
  // fixed at start-up.
  bridge.add_sync("plugin:os|locale", [](const Json&, const CallContext&) -> CallResult {
    return platform::os_locale();
  });
  bridge.add_sync("plugin:os|hostname", [](const Json&, const CallContext&) -> CallResult {
    return platform::os_hostname();
  });
}

// Scopes are checked by the permissions before a call gets here.
void register_opener_services(CommandBridge& bridge) {
  bridge.add_sync("plugin:opener|open_url", [](const Json& args, const CallContext&) -> CallResult {
    auto url = args::text(args, "url", "plugin:opener|open_url");
    if (!url) return std::unexpected(url.error());
    if (auto r = platform::open_with_default_handler(*url); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
  bridge.add_sync(
      "plugin:opener|open_path", [](const Json& args, const CallContext&) -> CallResult {
        auto path = args::text(args, "path", "plugin:opener|open_path");
        if (!path) return std::unexpected(path.error());
        // Refused, not ignored: otherwise the path would open in the default program although the
        // page asked for another one.
        if (auto with = args::optional(args, "with")) {
          return std::unexpected(std::string("opening with a chosen program is not supported"));
        }
        if (auto r = platform::open_with_default_handler(*path); !r)
          return std::unexpected(r.error());
        return Json(nullptr);
      });
  bridge.add_sync("plugin:opener|reveal_item_in_dir",
                  [](const Json& args, const CallContext&) -> CallResult {
                    auto path = args::text(args, "path", "plugin:opener|reveal_item_in_dir");
                    if (!path) return std::unexpected(path.error());
                    auto slash = path->rfind('/');
                    std::string dir = slash == std::string::npos ? *path : path->substr(0, slash);
                    if (dir.empty() || dir.front() != '/') {
                      return std::unexpected("not an absolute path: " + *path);
                    }
                    if (auto r = platform::open_with_default_handler("file://" + dir); !r) {
                      return std::unexpected(r.error());
                    }
                    return Json(nullptr);
                  });
}

// The handlers refer to the caller's bus, so it must outlive any call made to them.
void register_event_services(CommandBridge& bridge, EventBus& events) {
  bridge.add_sync("plugin:event|listen",
                  [&events](const Json& args, const CallContext& ctx) -> CallResult {
                    const std::string cmd = "plugin:event|listen";
                    auto event = args::text(args, "event", cmd);
                    if (!event) return std::unexpected(event.error());
                    // The handler argument is resolved through the call's context, because it
                    // names a channel belonging to the calling page. What the bus returns for the
                    // new listener is the answer to the page.
                    auto handler = ctx.channel(args, "handler", cmd);
                    if (!handler) return std::unexpected(handler.error());
                    return events.listen(*event, *handler);
                  });
  bridge.add_sync("plugin:event|unlisten",
                  [&events](const Json& args, const CallContext&) -> CallResult {
                    const std::string cmd = "plugin:event|unlisten";
                    auto event = args::text(args, "event", cmd);
                    if (!event) return std::unexpected(event.error());
                    auto id = args::integer(args, "eventId", cmd);
                    if (!id) return std::unexpected(id.error());
                    // A listener is removed by event name and id together, so the page has to send
                    // both.
                    events.unlisten(*event, static_cast<uint64_t>(*id));
                    return Json(nullptr);
                  });
  // Both commands emit by event name alone; a target given to "emit_to" is not read. An event
  // without a payload is sent with null.
  for (const char* op : {"emit", "emit_to"}) {
    std::string cmd = std::string("plugin:event|") + op;
    bridge.add_sync(cmd, [&events, cmd](const Json& args, const CallContext&) -> CallResult {
      auto event = args::text(args, "event", cmd);
      if (!event) return std::unexpected(event.error());
      events.emit(*event, args.value("payload", Json(nullptr)));
      return Json(nullptr);
    });
  }
}

void register_process_services(CommandBridge& bridge) {
  // Both names get a handler that fails on every call without looking at the arguments, so the
  // page can neither restart nor end the program through them.
  for (const char* op : {"restart", "exit"}) {
    bridge.add_sync(std::string("plugin:process|") + op,
                    [](const Json&, const CallContext&) -> CallResult {
                      return std::unexpected(std::string("not available"));
                    });
  }
}

}  // namespace kinora
