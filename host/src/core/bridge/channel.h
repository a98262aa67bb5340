#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kinora {

using Json = nlohmann::json;

// Where host pushes go: the page's `kinora:push` events. Implementations must
// accept calls from any thread and deliver in call order.
class PushSink {
 public:
  virtual ~PushSink() = default;
  virtual void push(uint64_t channel, Json payload) = 0;
};

// A channel the page handed over in a call's arguments as {"__channel": id}.
class Channel {
 public:
  Channel(uint64_t id, std::shared_ptr<PushSink> sink) : id_(id), sink_(std::move(sink)) {}

  static std::expected<Channel, std::string> from_arg(const Json& value,
                                                      std::shared_ptr<PushSink> sink);

  uint64_t id() const { return id_; }
  void send(Json payload) const {
    if (sink_) sink_->push(id_, std::move(payload));
  }

 private:
  uint64_t id_;
  std::shared_ptr<PushSink> sink_;
};

}  // namespace kinora
