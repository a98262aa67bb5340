#include "app/run_host.h"

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/cache_files.h"
#include "app/commands/protect_commands.h"
#include "app/commands/update_rich_presence.h"
#include "app/discord/discord_rpc.h"
#include "app/host.h"
#include "app/services/desktop_session.h"
#include "app/services/instance_service.h"
#include "app/services/shell_services.h"
#include "app/services/updater_service.h"
#include "app/services/websocket.h"
#include "app/state_registry.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/event_bus.h"
#include "core/bridge/page_scripts.h"
#include "core/bridge/relay_protocol.h"
#include "core/config/app_config.h"
#include "core/config/operations.h"
#include "core/config/page_permissions.h"
#include "core/links/deep_link.h"
#include "core/resources/embedded_resources.h"
#include "core/resources/resource_folder.h"
#include "core/updater/installer.h"
#include "core/util/worker_pool.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "version/version.h"

namespace kinora {

namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;

constexpr size_t kStartFilesMaxBytes = 2 * 1024 * 1024;

// Ends start-up with the fatal texts of a failed context.
std::optional<int> build_context_step(Host& host) {
  std::expected<AppContext, std::string> built = std::unexpected(std::string("not built"));
  auto started = platform::run_on_thread_with_stack(kStartupStack,
                                                    [&] { built = build_context(process_env()); });
  if (!started) {
    std::cerr << "fatal error: unable to create thread with 8MiB stack\n";
    return 101;
  }
  if (!built) {
    std::cerr << "failed to create the generated application context: " << built.error() << "\n";
    return 101;
  }
  host.ctx = std::move(*built);
  host.bridge = std::make_unique<CommandBridge>(host.ctx->permissions, host.sink);
  return std::nullopt;
}

// Adapts a step that cannot end start-up.
template <typename F>
std::function<std::optional<int>(Host&)> always(F f) {
  return [f](Host& host) -> std::optional<int> {
    f(host);
    return std::nullopt;
  };
}

std::optional<int> open_window(Host& host) {
  int argc = 1;
  char* argv_storage[] = {host.raw_argv ? host.raw_argv[0] : nullptr, nullptr};
  char** argv = argv_storage;
  const AppConfig& config = host.ctx->config;
  if (!platform::init_toolkit(&argc, &argv, config)) {
    std::cerr << "error while running kinora application: cannot open the display\n";
    return 101;
  }
  platform::ShellOptions options;
  options.automation = host.automation;
  options.os_facts = platform::os_facts();
  options.settings = config.settings.page_overrides;
  options.page_scripts = relay_script(config.page_origin());
  const std::string identifier = config.identifier;
  // What the page's first screen reads (the stored values, the last user and
  // the home page's blocks), handed over with the page: they cost it no round
  // trip to the host while it starts.
  const auto listed = contract::start_files();
  const std::vector<std::string> start_files(listed.begin(), listed.end());
  options.start_script = start_files_script(read_start_files(
      start_files, [&identifier] { return platform::app_data_dir(identifier); },
      kStartFilesMaxBytes));
  CommandBridge& bridge = *host.bridge;
  host.window = platform::create_shell(
      config, host.ctx->resources,
      [&bridge](std::string_view message, std::function<void(std::string)> reply) {
        handle_relay_message(bridge, message, std::move(reply));
      },
      std::move(options));
  *host.shell = host.window.get();
  host.sink->attach(host.window->push_sink());
  return std::nullopt;
}

}  // namespace

std::expected<AppContext, std::string> build_context(EnvLookup env) {
  AppContext ctx{build_app_config(env), {}, embedded_resources()};
  ctx.permissions = PagePermissions::for_config(ctx.config);
#ifdef KINORA_DEV_UI
  // Debug builds only: the page from a built UI folder instead of the copy
  // compiled in, so a UI change needs a UI build and a restart, nothing more.
  if (auto dir = env("KINORA_DEV_UI_DIR"); dir && !dir->empty()) {
    // Kept for the process: the table points into it.
    static std::shared_ptr<const ResourceFolder> folder;
    auto loaded = ResourceFolder::load(*dir);
    if (!loaded) return std::unexpected("KINORA_DEV_UI_DIR: " + loaded.error());
    folder = *loaded;
    ctx.resources = folder->table();
    std::cerr << "serving the page from " << *dir << "\n";
  }
#endif
  if (!ctx.resources.find("/index.html")) {
    return std::unexpected(std::string("the embedded resources have no /index.html"));
  }
  return ctx;
}

void ForwardingSink::push(uint64_t channel, Json payload) {
  std::shared_ptr<PushSink> target;
  {
    std::lock_guard lock(mutex_);
    target = target_;
  }
  if (target) target->push(channel, std::move(payload));
}

void ForwardingSink::attach(std::shared_ptr<PushSink> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

std::vector<StartupStep> page_operation_steps() {
  return {
      {"update_rich_presence",
       always([](Host& h) { register_presence_commands(*h.bridge, h.state.get<DiscordRPC>()); })},
      {"read_json, write_json", always([](Host& h) {
         const std::string identifier = h.ctx->config.identifier;
         register_cache_commands(*h.bridge,
                                 [identifier] { return platform::app_data_dir(identifier); });
       })},
      {"protect_text, unprotect_text", always([](Host& h) {
         // The key lives beside the cache folder, never inside it.
         auto data_home = platform::app_data_dir(h.ctx->config.identifier);
         register_protect_commands(
             *h.bridge,
             TextProtector(data_home ? *data_home / "keys" / "text.key" : std::filesystem::path()));
       })},
      {"plugin:window", always([](Host& h) { register_window_services(*h.bridge, h.shell); })},
      {"plugin:webview", always([](Host& h) { register_webview_services(*h.bridge, h.shell); })},
      {"plugin:app", always([](Host& h) { register_app_services(*h.bridge, h.ctx->config); })},
      {"plugin:os", always([](Host& h) { register_os_services(*h.bridge); })},
      {"plugin:opener", always([](Host& h) { register_opener_services(*h.bridge); })},
      {"plugin:event", always([](Host& h) { register_event_services(*h.bridge, h.events); })},
      // Registered only to be refused by name.
      {"plugin:process", always([](Host& h) { register_process_services(*h.bridge); })},
      {"websocket", always([](Host& h) { register_websocket_service(*h.bridge, h.ctx->config); })},
      {"updater", always([](Host& h) {
         UpdaterHooks hooks;
         hooks.argv = updater::restart_arguments(h.argv, h.ctx->config.deep_link_scheme);
         hooks.release_for_exit = [&h] { h.release_for_exit(); };
         h.stop_updater =
             register_updater_service(*h.bridge, h.ctx->config, h.workers, std::move(hooks));
       })},
      {"media controls, screen saver", always([](Host& h) {
         const AppConfig& config = h.ctx->config;
         EventBus& events = h.events;
         DesktopSession session;
         session.media = platform::create_media_controls(
             {config.product_name, "Kinora", config.identifier},
             [&events](const media::Command& command) {
               events.emit(kMediaActionEvent, media::command_payload(command));
             });
         session.screen =
             platform::create_screen_saver_inhibitor("Kinora", "Воспроизведение видео");
         h.screen_saver = session.screen;
         register_desktop_session_service(*h.bridge, std::move(session));
       })},
      {"deep-link", always([](Host& h) {
         h.deep_link = std::make_shared<DeepLinkService>(h.ctx->config.deep_link_scheme, h.events);
         register_deep_link_service(*h.bridge, h.deep_link);
       })},
  };
}

std::vector<StartupStep> startup_steps() {
  std::vector<StartupStep> steps = {
      // Configuration, permissions and resources, once, on a thread with a
      // big stack; everything after reads them.
      {"context", build_context_step},
      // One attempt to reach Discord; the state holds the client or nothing.
      {"discord", always([](Host& h) {
         h.state.manage<DiscordRPC>(connect_discord(h.ctx->config.settings.discord_app_id));
       })},
  };
  for (StartupStep& step : page_operation_steps()) steps.push_back(std::move(step));
  std::vector<StartupStep> rest = {
      // No page exists yet: the page asks for this link with get_current.
      {"deep link of this start", always([](Host& h) { h.deep_link->hand_over(h.args); })},
      // A second instance hands its arguments over and stops here.
      {"single instance",
       [](Host& h) -> std::optional<int> {
         auto deep_link = h.deep_link;
         h.instance =
             SingleInstance::acquire(h.ctx->config.identifier, current_dir_or_empty(), h.args,
                                     [deep_link](std::vector<std::string> argv, std::string cwd) {
                                       on_second_instance(*deep_link, argv, cwd, std::cout);
                                     });
         if (h.instance->role() == InstanceRole::second_forwarded) return 0;
         return std::nullopt;
       }},
      {"window", open_window},
  };
  for (StartupStep& step : rest) steps.push_back(std::move(step));
  return steps;
}

int run_host(int argc, char** argv) {
  Host host;
  host.raw_argc = argc;
  host.raw_argv = argv;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    host.argv.push_back(a);
    if (i > 0 && a == "--automation") {
      host.automation = true;
      continue;
    }
    if (i > 0 && a == "--version") {
      std::cout << "kinora " << kProductVersion << "\n";
      return 0;
    }
    host.args.push_back(a);
  }
  // A link of ours may carry sign-in tokens, and the command line is visible
  // to every process of the machine: it leaves it before anything else runs.
  // The scheme is compiled in, so this needs no configuration yet.
  const std::string scheme = AppConfig{}.deep_link_scheme;
  platform::hide_arguments(
      argc, argv, [&scheme](std::string_view arg) { return updater::is_scheme_link(arg, scheme); });

  for (const StartupStep& step : startup_steps()) {
    if (auto exit_status = step.run(host)) return *exit_status;
  }

  host.window->run();
  // Closing the window ends the program: nothing the updater still has in
  // flight may write or restart anything, and queued work is dropped.
  *host.shell = nullptr;
  // The desktop drops a vanished client's inhibition only when it notices;
  // say so at once.
  if (host.screen_saver) host.screen_saver->release_now();
  if (host.stop_updater) host.stop_updater();
  host.workers.drop_queued();
  host.release_for_exit();
  return 0;
}

}  // namespace kinora
