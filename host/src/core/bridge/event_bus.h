#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/channel.h"

namespace kinora {

// Named host -> page notifications. Each listener is a page channel that
// receives {"event": name, "payload": value}.
class EventBus {
 public:
  uint64_t listen(const std::string& event, Channel handler);
  void unlisten(const std::string& event, uint64_t id);
  // Sends to every listener of the event. Safe from any thread.
  void emit(const std::string& event, const Json& payload);
  // One window here, so every target is that window's page.
  void emit_to(const std::string& target, const std::string& event, const Json& payload);
  size_t listener_count(const std::string& event) const;

 private:
  struct Listener {
    uint64_t id;
    Channel channel;
  };
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>> listeners_;
};

}  // namespace kinora
