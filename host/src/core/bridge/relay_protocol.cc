/*
 * Turns one text message from the page into a command dispatch and one JSON answer. Checks run
 * from cheapest to deepest: nesting depth, JSON shape, then the command name. The id is copied
 * unchanged into the answer so the caller can match it.
 */
#include "core/bridge/relay_protocol.h"

#include <nlohmann/json.hpp>

#include "core/bridge/command_bridge.h"
#include "core/util/json_limits.h"

namespace kinora {

void handle_relay_message(const CommandBridge& bridge, std::string_view message,
                          std::function<void(std::string)> reply) {
  // The page is not trusted with the host's stack: a deep document would be
  // copied and printed recursively below.
  if (auto depth = check_json_depth(message); !depth) {
    reply(Json{{"id", nullptr}, {"ok", false}, {"error", "malformed host call: " + depth.error()}}
              .dump());
    return;
  }
  // With exceptions off, bad JSON yields a discarded value. That is not an object, so it takes the
  // malformed branch below with a null id.
  Json request = Json::parse(message, nullptr, false);
  Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    reply(Json{{"id", id}, {"ok", false}, {"error", "malformed host call"}}.dump());
    return;
  }
  Json args = request.value("args", Json::object());
  // An explicit null counts the same as absent args.
  if (args.is_null()) args = Json::object();
  bridge.dispatch(
      request["cmd"].get<std::string>(), args, [id, reply = std::move(reply)](CallResult result) {
        Json answer = result ? Json{{"id", id}, {"ok", true}, {"value", *result}}
                             : Json{{"id", id}, {"ok", false}, {"error", result.error()}};
        reply(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
      });
}

}  // namespace kinora
