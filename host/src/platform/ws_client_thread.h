// The part of a WebSocket client every system shares: one worker thread per
// client that owns the connections, fed through the worker's task queue.
// Only the platform implementations include this.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/websocket_client.h"

namespace kinora::platform {

// What every operation on a stopped client or closed connection answers.
inline constexpr const char* kWsClosedText = "Trying to work with closed connection";

// Core: the system's connection owner, with run() (the worker's loop),
// stop(), post(task) -> false once stopped, and connect(url, options,
// handlers, done) called on the worker.
template <class Core>
class ThreadedWsClient final : public WsClient {
 public:
  explicit ThreadedWsClient(const std::string& ca_file) : core_(std::make_shared<Core>(ca_file)) {
    thread_ = std::thread([core = core_] { core->run(); });
  }

  ~ThreadedWsClient() override {
    core_->stop();
    // Dropped from one of its own callbacks: the thread finishes on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void connect(std::string url, WsConnectOptions options, WsHandlers handlers,
               WsConnected done) override {
    Core* core = core_.get();
    auto shared = std::make_shared<WsConnected>(std::move(done));
    bool queued = core_->post([core, url = std::move(url), options = std::move(options),
                               handlers = std::move(handlers), shared]() mutable {
      core->connect(std::move(url), std::move(options), std::move(handlers), std::move(*shared));
    });
    if (!queued) (*shared)(std::unexpected(std::string(kWsClosedText)));
  }

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace kinora::platform
