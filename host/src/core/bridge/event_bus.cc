/*
 * Keeps page channels grouped by event name and fans each event out to them. The id returned at
 * registration is what later removes that channel. One mutex guards both the map and the id
 * counter.
 */
#include "core/bridge/event_bus.h"

#include <algorithm>

namespace kinora {

uint64_t EventBus::listen(const std::string& event, Channel handler) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_[event].push_back({id, std::move(handler)});
  return id;
}

void EventBus::unlisten(const std::string& event, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
}

void EventBus::emit(const std::string& event, const Json& payload) {
  // Channels are copied out and sent to after the lock is released, so a send that calls back into
  // the bus cannot deadlock on the non-recursive mutex.
  std::vector<Channel> targets;
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    for (const auto& l : it->second) targets.push_back(l.channel);
  }
  for (const auto& ch : targets) ch.send(Json{{"event", event}, {"payload", payload}});
}

void EventBus::emit_to(const std::string&, const std::string& event, const Json& payload) {
  emit(event, payload);
}

size_t EventBus::listener_count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace kinora
