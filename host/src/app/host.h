#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/instance_service.h"
#include "app/services/updater_service.h"
#include "app/state_registry.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/event_bus.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"
#include "core/links/deep_link.h"
#include "core/resources/embedded_resources.h"
#include "core/util/worker_pool.h"
#include "platform/screen_saver.h"
#include "platform/shell.h"

namespace kinora {

// What the start-up thread builds once: configuration, permissions, resources.
struct AppContext {
  AppConfig config;
  PagePermissions permissions;
  ResourceTable resources;
};

std::expected<AppContext, std::string> build_context(EnvLookup env);

// Hands host pushes to the window once it exists; earlier (and later) ones
// are dropped, since no page listens then.
class ForwardingSink : public PushSink {
 public:
  void push(uint64_t channel, Json payload) override;
  void attach(std::shared_ptr<PushSink> target);

 private:
  std::mutex mutex_;
  std::shared_ptr<PushSink> target_;
};

// Everything the start-up steps build and the running program shares.
struct Host {
  std::vector<std::string> argv;  // as started
  std::vector<std::string> args;  // program path first, host switches removed
  bool automation = false;
  // The process's own argument memory, for hiding the deep link once handled.
  int raw_argc = 0;
  char** raw_argv = nullptr;

  std::optional<AppContext> ctx;
  std::shared_ptr<ForwardingSink> sink = std::make_shared<ForwardingSink>();
  std::unique_ptr<CommandBridge> bridge;
  EventBus events;
  StateRegistry state;
  WorkerPool workers{2};
  std::shared_ptr<platform::Shell*> shell = std::make_shared<platform::Shell*>(nullptr);
  std::unique_ptr<platform::Shell> window;
  std::shared_ptr<DeepLinkService> deep_link;
  std::unique_ptr<SingleInstance> instance;
  UpdaterStop stop_updater;
  std::shared_ptr<platform::ScreenSaverInhibitor> screen_saver;

  void release_for_exit() {
    if (instance) instance->release();
  }
};

// One named step of start-up; a step may end start-up with an exit status
// (a second instance does).
struct StartupStep {
  const char* name;
  std::function<std::optional<int>(Host&)> run;
};

// Registers what the page may call, one entry per command or service; every
// name registered here is in the permission data, and the other way round.
std::vector<StartupStep> page_operation_steps();

// The whole start-up, in order, up to the open window.
std::vector<StartupStep> startup_steps();

}  // namespace kinora
