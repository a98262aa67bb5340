#include "app/run_host.h"

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state_registry.h"
#include "bridge/command_bridge.h"
#include "bridge/event_bus.h"
#include "bridge/page_scripts.h"
#include "bridge/relay_protocol.h"
#include "commands/cache_files.h"
#include "commands/protect.h"
#include "commands/update_rich_presence.h"
#include "config/app_config.h"
#include "config/page_permissions.h"
#include "discord/discord_rpc.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "resources/embedded_resources.h"
#include "services/deep_link.h"
#include "services/shell_services.h"
#include "services/single_instance.h"
#include "services/websocket.h"
#include "updater/updater_service.h"
#include "util/worker_pool.h"
#include "version/version.h"

namespace kinora {

namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;

// What the start-up thread builds once: configuration, permissions, resources.
struct AppContext {
  AppConfig config;
  PagePermissions permissions;
  ResourceTable resources;
};

std::expected<AppContext, std::string> build_context() {
  AppContext ctx{build_app_config(process_env()), {}, embedded_resources()};
  ctx.permissions = PagePermissions::for_config(ctx.config);
  if (!ctx.resources.find("/index.html")) {
    return std::unexpected(std::string("the embedded resources have no /index.html"));
  }
  return ctx;
}

// Everything the services share while the program runs.
struct Host {
  std::vector<std::string> argv;  // as started, for a restart after an update
  std::vector<std::string> args;  // program path first, host switches removed
  bool automation = false;
  std::optional<AppContext> ctx;
  std::unique_ptr<CommandBridge> bridge;
  EventBus events;
  StateRegistry state;
  WorkerPool workers{2};
  std::shared_ptr<platform::Shell*> shell = std::make_shared<platform::Shell*>(nullptr);
  std::shared_ptr<PushSink> sink;
  std::shared_ptr<DeepLinkService> deep_link;
  std::unique_ptr<SingleInstance> instance;

  void release_for_exit() {
    if (instance) instance->release();
  }
};

// Host pushes made before the window exists (or after it is gone) are dropped:
// no page is listening then.
class ForwardingSink : public PushSink {
 public:
  void push(uint64_t channel, Json payload) override {
    std::shared_ptr<PushSink> target;
    {
      std::lock_guard lock(mutex_);
      target = target_;
    }
    if (target) target->push(channel, std::move(payload));
  }
  void attach(std::shared_ptr<PushSink> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<PushSink> target_;
};

// One host service: registered in a fixed order, initialised in that order.
// An init may end start-up with an exit status (a second instance does).
struct Service {
  const char* name;
  std::function<std::optional<int>(Host&)> init;
};

std::vector<Service> host_services() {
  auto nothing = [](Host&) -> std::optional<int> { return std::nullopt; };
  return {
      // The page's globals are put in when the window is made.
      {"os", nothing},
      {"websocket",
       [](Host& host) -> std::optional<int> {
         register_websocket_service(*host.bridge, host.ctx->config);
         return std::nullopt;
       }},
      // restart and exit are registered with the shell services and refused.
      {"process", nothing},
      {"updater",
       [](Host& host) -> std::optional<int> {
         UpdaterHooks hooks;
         hooks.argv = host.argv;
         hooks.release_for_exit = [&host] { host.release_for_exit(); };
         register_updater_service(*host.bridge, host.ctx->config, host.workers, std::move(hooks));
         return std::nullopt;
       }},
      {"opener", nothing},
      {"deep-link",
       [](Host& host) -> std::optional<int> {
         host.deep_link =
             std::make_shared<DeepLinkService>(host.ctx->config.deep_link_scheme, host.events);
         register_deep_link_service(*host.bridge, host.deep_link);
         // No page exists yet: the page asks for this link with get_current.
         host.deep_link->hand_over(host.args);
         return std::nullopt;
       }},
      {"single-instance",
       [](Host& host) -> std::optional<int> {
         auto deep_link = host.deep_link;
         host.instance =
             SingleInstance::acquire(host.ctx->config.identifier, current_dir_or_empty(), host.args,
                                     [deep_link](std::vector<std::string> argv, std::string cwd) {
                                       on_second_instance(*deep_link, argv, cwd, std::cout);
                                     });
         if (host.instance->role() == InstanceRole::second_forwarded) return 0;
         return std::nullopt;
       }},
  };
}

}  // namespace

int run_host(int argc, char** argv) {
  Host host;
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

  // 1-2: the services, in their fixed order.
  std::vector<Service> services = host_services();

  // 3-4: one attempt to reach Discord; the state holds the client or nothing.
  auto discord = connect_discord(build_app_config(process_env()).settings.discord_app_id);
  host.state.manage<DiscordRPC>(discord);

  // 7: configuration, permissions and resources on a thread with a big stack.
  std::expected<AppContext, std::string> built = std::unexpected(std::string("not built"));
  auto started =
      platform::run_on_thread_with_stack(kStartupStack, [&] { built = build_context(); });
  if (!started) {
    std::cerr << "fatal error: unable to create thread with 8MiB stack\n";
    return 101;
  }
  if (!built) {
    std::cerr << "failed to create the generated application context: " << built.error() << "\n";
    return 101;
  }
  host.ctx = std::move(*built);
  const AppConfig& config = host.ctx->config;

  auto sink = std::make_shared<ForwardingSink>();
  host.sink = sink;
  host.bridge = std::make_unique<CommandBridge>(host.ctx->permissions, sink);

  // 5: the program's own commands.
  const std::string identifier = config.identifier;
  DataDirResolver data_dir = [identifier] { return platform::app_data_dir(identifier); };
  register_presence_commands(*host.bridge, host.state.get<DiscordRPC>());
  register_cache_commands(*host.bridge, data_dir);
  // The key lives beside the cache folder, never inside it.
  auto data_home = platform::app_data_dir(identifier);
  register_protect_commands(*host.bridge, TextProtector(data_home ? *data_home / "keys" / "text.key"
                                                                  : std::filesystem::path()));

  register_shell_services(*host.bridge, config, host.events, host.shell);

  // 8-9: services initialise in order; a second instance stops here.
  for (const Service& service : services) {
    if (auto exit_status = service.init(host)) return *exit_status;
  }

  int fake_argc = 1;
  char* fake_argv_storage[] = {argv[0], nullptr};
  char** fake_argv = fake_argv_storage;
  if (!platform::init_toolkit(&fake_argc, &fake_argv)) {
    std::cerr << "error while running kinora application: cannot open the display\n";
    return 101;
  }

  platform::ShellOptions options;
  options.automation = host.automation;
  options.os_facts = platform::os_facts();
  options.settings = config.settings.page_overrides;
  options.page_scripts = relay_script();
  CommandBridge& bridge = *host.bridge;
  auto shell = platform::create_shell(
      config, host.ctx->resources,
      [&bridge](std::string_view message, std::function<void(std::string)> reply) {
        handle_relay_message(bridge, message, std::move(reply));
      },
      std::move(options));
  *host.shell = shell.get();
  sink->attach(shell->push_sink());

  // 10: the event loop, until the window closes.
  shell->run();
  *host.shell = nullptr;
  host.release_for_exit();
  return 0;
}

}  // namespace kinora
