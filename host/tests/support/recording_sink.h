#pragma once

// The host's push channel as tests see it: every push kept in order, with a
// bounded wait for pushes that other threads make.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/bridge/channel.h"

namespace kinora::test {

class RecordingSink : public PushSink {
 public:
  void push(uint64_t channel, Json payload) override {
    std::lock_guard lock(mutex_);
    pushes_.emplace_back(channel, std::move(payload));
    cv_.notify_all();
  }

  // Every push so far, channel and payload.
  std::vector<std::pair<uint64_t, Json>> all() {
    std::lock_guard lock(mutex_);
    return pushes_;
  }

  // The payloads pushed to `channel` so far.
  std::vector<Json> now(uint64_t channel) {
    std::lock_guard lock(mutex_);
    return of(channel);
  }

  // Waits (at most `limit`) until `channel` has `count` pushes; returns them.
  std::vector<Json> wait(uint64_t channel, size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return of(channel).size() >= count; });
    return of(channel);
  }

 private:
  std::vector<Json> of(uint64_t channel) const {
    std::vector<Json> out;
    for (const auto& [c, payload] : pushes_) {
      if (c == channel) out.push_back(payload);
    }
    return out;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<uint64_t, Json>> pushes_;
};

}  // namespace kinora::test
