/*
 * Builds a Channel from a call argument, pairing the id found in it with the given sink.
 */
#include "core/bridge/channel.h"

namespace kinora {

std::expected<Channel, std::string> Channel::from_arg(const Json& value,
                                                      std::shared_ptr<PushSink> sink) {
  if (value.is_object()) {
    auto it = value.find("__channel");
    if (it != value.end() && it->is_number_unsigned()) {
      return Channel(it->get<uint64_t>(), std::move(sink));
    }
    // Integers built from signed C++ values are stored as signed, so 7 can arrive either way; -1
    // and 7.0 are refused.
    if (it != value.end() && it->is_number_integer() && it->get<int64_t>() >= 0) {
      return Channel(static_cast<uint64_t>(it->get<int64_t>()), std::move(sink));
    }
  }
  return std::unexpected("invalid type: " + value.dump() +
                         ", expected a channel {\"__channel\": id}");
}

}  // namespace kinora
