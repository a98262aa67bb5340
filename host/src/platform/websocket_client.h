#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// WebSocket client connections for the page's WebSocket service. All network
// work happens on a thread the client owns; callbacks run on that thread.
namespace kinora::platform {

enum class WsKind { text, binary, ping, pong, close };

struct WsMessage {
  WsKind kind = WsKind::text;
  // The text (UTF-8) or the payload bytes; unused for close.
  std::string data;
  // Close only: absent for a close frame without a status code.
  std::optional<uint16_t> close_code;
  std::string close_reason;
};

struct WsConnectOptions {
  // Sent with the opening request, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Largest incoming frame payload / whole message; 0 = no limit.
  uint64_t max_frame_size = 1ull << 20;
  uint64_t max_message_size = 1ull << 20;
};

struct WsHandlers {
  // Every message the server sends, in arrival order. A close frame from the
  // server arrives here as a close message before on_end.
  std::function<void(WsMessage)> on_message;
  // Once, when the connection has ended: "Connection closed normally" or the
  // failure's text (always containing "error" for a broken connection).
  std::function<void(std::string)> on_end;
};

using WsSent = std::function<void(std::expected<void, std::string>)>;

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Queues one message; `done` gets an error text when it cannot be sent. The
  // message must already be valid (websocket::parse_message makes sure).
  // `done` runs on the client's thread, or at once once the client stopped.
  virtual void send(WsMessage message, WsSent done) = 0;
};

using WsConnected = std::function<void(std::expected<std::shared_ptr<WsConnection>, std::string>)>;

class WsClient {
 public:
  virtual ~WsClient() = default;
  // `done` runs once the opening handshake has succeeded or failed (on the
  // client's thread, or at once once the client stopped); after a success the
  // handlers start receiving, never before `done` has returned.
  virtual void connect(std::string url, WsConnectOptions options, WsHandlers handlers,
                       WsConnected done) = 0;
};

// `ca_file`: a PEM file of extra trusted CAs for wss, on top of the system's
// trust store; empty for none.
std::unique_ptr<WsClient> make_ws_client(const std::string& ca_file);

}  // namespace kinora::platform
