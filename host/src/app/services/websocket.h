#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "platform/websocket_client.h"

namespace kinora {

namespace websocket {

inline constexpr const char* kConnect = "plugin:websocket|connect";
inline constexpr const char* kSend = "plugin:websocket|send";

// The most one incoming message or frame may hold, whatever the page asks
// for. The events service sends short JSON texts; every message also goes
// to the page as JSON, so a large one would cost many times its size.
inline constexpr uint64_t kMaxIncomingBytes = 1ull << 20;

// What the page sees when the server sends a binary message, which it never
// takes: the connection is closed (1003) and ends with this text.
inline constexpr const char* kBinaryRefused =
    "WebSocket protocol error: binary messages are not accepted";

// The page's SocketMessage record -> a message that can go on the wire as is
// (valid close code, control payloads within 125 bytes).
std::expected<platform::WsMessage, std::string> parse_message(const Json& value);

// An incoming message as the page's SocketMessage record.
Json to_json(const platform::WsMessage& message);

// The optional `config` record of connect (null or absent: defaults).
std::expected<platform::WsConnectOptions, std::string> parse_config(const Json* config);

}  // namespace websocket

// The page's WebSocket service: connections by number, each with the channel
// its incoming messages go to.
class WebSocketService {
 public:
  explicit WebSocketService(std::unique_ptr<platform::WsClient> client);
  ~WebSocketService();
  WebSocketService(const WebSocketService&) = delete;
  WebSocketService& operator=(const WebSocketService&) = delete;

  void connect(const Json& args, const CallContext& ctx, Reply reply);
  void send(const Json& args, Reply reply);

  // Connections that have not ended yet.
  size_t open_connections() const;

 private:
  struct Registry {
    mutable std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<platform::WsConnection>> connections;
    uint64_t next_id = 1;
  };

  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  // Declared last: stopping the network thread comes before the registry goes.
  std::unique_ptr<platform::WsClient> client_;
};

// Adds plugin:websocket|connect and |send. The service (and its network
// thread) lives as long as the bridge's handlers or the returned pointer.
std::shared_ptr<WebSocketService> register_websocket_service(CommandBridge& bridge,
                                                             const AppConfig& config);
std::shared_ptr<WebSocketService> register_websocket_service(
    CommandBridge& bridge, std::unique_ptr<platform::WsClient> client);

}  // namespace kinora
