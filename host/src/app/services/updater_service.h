#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/util/worker_pool.h"
#include "platform/http_client.h"

namespace kinora {

struct UpdaterHooks {
  // Called right before the new version takes over the process; releases
  // what a normal exit would (single-instance lock and socket).
  std::function<void()> release_for_exit;
  // The arguments to restart the new version with, argv[0] included
  // (restart_arguments: without the deep links of this start).
  std::vector<std::string> argv;
  // The executable to replace. Empty: the running one (/proc/self/exe).
  // Only start-up code and tests set it; no outside input reaches it.
  std::filesystem::path executable;
  // The largest download accepted (tests lower it).
  uint64_t max_download_bytes = 1ull << 30;
};

// Called when the program closes: cancels the updater's requests in flight
// and makes sure no install writes or starts anything afterwards.
using UpdaterStop = std::function<void()>;

// Registers plugin:updater|check, |download, |install, |download_and_install
// and plugin:resources|close for the handles they give out.
UpdaterStop register_updater_service(CommandBridge& bridge, const AppConfig& config,
                                     WorkerPool& pool, UpdaterHooks hooks);

// The same with a given HTTP client (tests).
UpdaterStop register_updater_service(CommandBridge& bridge, const AppConfig& config,
                                     WorkerPool& pool, UpdaterHooks hooks,
                                     std::shared_ptr<platform::HttpClient> http);

}  // namespace kinora
