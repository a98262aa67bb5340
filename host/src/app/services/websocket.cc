/*
 * Carries WebSocket connections between the page and the network client. The parsers turn the
 * page's JSON into checked messages and options, and to_json turns received messages back. The
 * service's connect wires a page channel to the client's handlers and, once the handshake
 * succeeds, files the connection in a mutex-guarded registry under a new id; send finds it there
 * by that id. When a connection ends, its id is removed before the page gets the closing text.
 * Binary messages can be sent but not received: the first one to arrive makes the service close
 * the connection.
 */
#include "app/services/websocket.h"

#include <algorithm>
#include <string_view>

#include "core/bridge/args.h"
#include "core/util/utf8.h"

namespace kinora {

namespace websocket {
namespace {

using platform::WsKind;
using platform::WsMessage;

// RFC 6455 5.5: control frame payloads are at most 125 bytes.
constexpr size_t kMaxControlPayload = 125;
constexpr const char* kControlTooBig =
    "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)";

// Wraps a reason in the bridge's wording for a bad argument, so every refusal of a message names
// the argument and the command; config_error does the same for connect.
std::string message_error(std::string_view text) {
  return "invalid args `message` for command `" + std::string(kSend) + "`: " + std::string(text);
}

std::string config_error(std::string_view text) {
  return "invalid args `config` for command `" + std::string(kConnect) + "`: " + std::string(text);
}

std::string type_error(const Json& got, std::string_view expected) {
  return "invalid type: " + args::describe(got) + ", expected " + std::string(expected);
}

// Builds the payload from a JSON list of numbers. One entry that isn't an integer from 0 to 255
// refuses the whole list; an empty list gives an empty payload.
std::expected<std::string, std::string> byte_list(const Json& data) {
  if (!data.is_array()) return std::unexpected(message_error(type_error(data, "a list of bytes")));
  std::string bytes;
  bytes.reserve(data.size());
  for (const Json& b : data) {
    if (!b.is_number_integer()) return std::unexpected(message_error(type_error(b, "u8")));
    int64_t v = b.get<int64_t>();
    if (v < 0 || v > 255) {
      return std::unexpected(
          message_error("invalid value: " + args::describe(b) + ", expected u8"));
    }
    // Kept as the raw byte, so 200 becomes 0xC8 even where char is signed; to_json reverses this.
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(v)));
  }
  return bytes;
}

// Codes a client may put in a close frame: the defined ones that are not
// reserved for the server or for reporting, and the registered/private range.
bool sendable_close_code(int64_t code) {
  // So 1000 and 3000 pass, while 1006 and 5000 are refused although both fit the u16 test made
  // earlier.
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
      return true;
    default:
      return code >= 3000 && code <= 4999;
  }
}

// Null data asks for a close without a code. Otherwise the code is required and the reason
// optional, and the checks run from type to range to whether a client may send it.
std::expected<WsMessage, std::string> close_message(const Json& data) {
  WsMessage m;
  m.kind = WsKind::close;
  if (data.is_null()) return m;
  if (!data.is_object()) return std::unexpected(message_error(type_error(data, "a close frame")));
  auto code = data.find("code");
  if (code == data.end()) return std::unexpected(message_error("missing field `code`"));
  if (!code->is_number_integer()) return std::unexpected(message_error(type_error(*code, "u16")));
  int64_t c = code->get<int64_t>();
  if (c < 0 || c > 65535) {
    return std::unexpected(
        message_error("invalid value: " + args::describe(*code) + ", expected u16"));
  }
  if (!sendable_close_code(c)) {
    return std::unexpected(message_error("invalid close code " + std::to_string(c)));
  }
  m.close_code = static_cast<uint16_t>(c);
  auto reason = data.find("reason");
  if (reason != data.end() && !reason->is_null()) {
    if (!reason->is_string())
      return std::unexpected(message_error(type_error(*reason, "a string")));
    m.close_reason = reason->get<std::string>();
  }
  // The reason goes out as a C string after the two code bytes.
  if (m.close_reason.find('\0') != std::string::npos) {
    return std::unexpected(message_error("the close reason must not contain NUL characters"));
  }
  // The two code bytes share the 125-byte payload, leaving 123 for the reason. Bytes count, not
  // characters: 61 two-byte letters take 122 and fit, 62 take 124 and don't.
  if (m.close_reason.size() + 2 > kMaxControlPayload) return std::unexpected(kControlTooBig);
  return m;
}

// The characters HTTP allows in a header name. Bit 0x20 folds capitals onto small letters, so 'Z'
// (0x5A) is tested as 'z' (0x7A).
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

// Control characters are refused, tab excepted; that covers the line breaks which would end the
// header early. Bytes from 0x80 up pass.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// A size limit: a non-negative integer, or null for "no limit".
std::expected<std::optional<uint64_t>, std::string> limit(const Json& config, const char* key) {
  auto it = config.find(key);
  // Three results must stay apart: a missing key gives an empty optional and keeps the option's
  // default, null gives 0 for "no limit", and a number gives itself.
  if (it == config.end()) return std::nullopt;
  if (it->is_null()) return std::optional<uint64_t>(0);
  if (it->is_number_unsigned()) return std::optional<uint64_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    return std::optional<uint64_t>(static_cast<uint64_t>(it->get<int64_t>()));
  }
  return std::unexpected(
      config_error(type_error(*it, std::string("a size in bytes for `") + key + "`")));
}

}  // namespace

// Turns the page's {"type", "data"} object into a message, or explains the first thing wrong with
// it. Type names are matched exactly, capitals included.
std::expected<WsMessage, std::string> parse_message(const Json& value) {
  if (!value.is_object())
    return std::unexpected(message_error(type_error(value, "a SocketMessage")));
  auto type = value.find("type");
  if (type == value.end()) return std::unexpected(message_error("missing field `type`"));
  if (!type->is_string()) return std::unexpected(message_error(type_error(*type, "a string")));
  const std::string kind = type->get<std::string>();
  auto data = value.find("data");
  // Has to be a named object: `d` refers to it for the rest of the function when the key is
  // missing.
  const Json null_data;
  const Json& d = data == value.end() ? null_data : *data;

  // Handled before the missing-data test, because a close may come without data.
  if (kind == "Close") return close_message(d);
  if (kind != "Text" && kind != "Binary" && kind != "Ping" && kind != "Pong") {
    return std::unexpected(message_error("unknown variant `" + kind +
                                         "`, expected one of `Text`, `Binary`, `Ping`, "
                                         "`Pong`, `Close`"));
  }
  if (data == value.end()) return std::unexpected(message_error("missing field `data`"));

  WsMessage m;
  if (kind == "Text") {
    if (!d.is_string()) return std::unexpected(message_error(type_error(d, "a string")));
    m.kind = WsKind::text;
    m.data = d.get<std::string>();
    // The protocol requires text messages to be UTF-8, so bad text is refused here and not sent.
    if (!is_valid_utf8(m.data))
      return std::unexpected(message_error("the text is not valid UTF-8"));
    return m;
  }
  auto bytes = byte_list(d);
  if (!bytes) return std::unexpected(bytes.error());
  m.data = std::move(*bytes);
  m.kind = kind == "Binary" ? WsKind::binary : kind == "Ping" ? WsKind::ping : WsKind::pong;
  // Ping and pong are control frames and share the 125-byte limit; binary data isn't limited here.
  if (m.kind != WsKind::binary && m.data.size() > kMaxControlPayload) {
    return std::unexpected(kControlTooBig);
  }
  return m;
}

// The reverse of parse_message, with the same type names. Text or a close reason that isn't valid
// UTF-8 goes through utf8_lossy instead of being dropped.
Json to_json(const WsMessage& m) {
  auto bytes = [&] {
    Json list = Json::array();
    // Without the cast, a byte such as 0xC8 would be listed as -56 where char is signed, not as
    // 200.
    for (char c : m.data) list.push_back(static_cast<unsigned char>(c));
    return list;
  };
  switch (m.kind) {
    case WsKind::text:
      return {{"type", "Text"}, {"data", is_valid_utf8(m.data) ? m.data : utf8_lossy(m.data)}};
    case WsKind::binary:
      return {{"type", "Binary"}, {"data", bytes()}};
    case WsKind::ping:
      return {{"type", "Ping"}, {"data", bytes()}};
    case WsKind::pong:
      return {{"type", "Pong"}, {"data", bytes()}};
    case WsKind::close:
      // A close without a code becomes null data, the same form close_message accepts.
      if (!m.close_code) return {{"type", "Close"}, {"data", nullptr}};
      return {{"type", "Close"},
              {"data",
               {{"code", *m.close_code},
                {"reason",
                 is_valid_utf8(m.close_reason) ? m.close_reason : utf8_lossy(m.close_reason)}}}};
  }
  return nullptr;
}

// A missing or null config gives the default options. Otherwise the first bad entry refuses the
// whole config, so a connection never starts with part of what was asked.
std::expected<platform::WsConnectOptions, std::string> parse_config(const Json* config) {
  platform::WsConnectOptions options;
  if (!config || config->is_null()) return options;
  if (!config->is_object()) return std::unexpected(config_error(type_error(*config, "a map")));

  if (auto headers = config->find("headers"); headers != config->end() && !headers->is_null()) {
    if (!headers->is_array()) {
      return std::unexpected(config_error(type_error(*headers, "a list of [name, value] pairs")));
    }
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return std::unexpected(config_error(type_error(pair, "a [name, value] pair of strings")));
      }
      std::string name = pair[0].get<std::string>();
      std::string value = pair[1].get<std::string>();
      // Name and value are checked before they are stored; the errors quote the name but leave out
      // the value.
      if (!valid_header_name(name)) {
        return std::unexpected(config_error("invalid HTTP header name " + pair[0].dump()));
      }
      if (!valid_header_value(value)) {
        return std::unexpected(config_error("invalid HTTP header value for " + pair[0].dump()));
      }
      options.headers.emplace_back(std::move(name), std::move(value));
    }
  }

  for (const char* key : {"readBufferSize", "writeBufferSize", "maxWriteBufferSize"}) {
    // These sizes are checked for type only; the options returned don't carry them.
    if (auto v = limit(*config, key); !v) return std::unexpected(v.error());
  }
  // A page may lower the limits, never raise them: 0 ("none") and anything
  // larger stop at the ceiling.
  auto capped = [](uint64_t v) {
    return v == 0 ? kMaxIncomingBytes : std::min(v, kMaxIncomingBytes);
  };
  auto frame = limit(*config, "maxFrameSize");
  if (!frame) return std::unexpected(frame.error());
  // The outer test is for a present key, the inner value may be 0. A missing key leaves the
  // default, while null and 0 both end at kMaxIncomingBytes.
  if (*frame) options.max_frame_size = capped(**frame);
  auto message = limit(*config, "maxMessageSize");
  if (!message) return std::unexpected(message.error());
  if (*message) options.max_message_size = capped(**message);

  if (auto it = config->find("acceptUnmaskedFrames");
      it != config->end() && !it->is_null() && !it->is_boolean()) {
    return std::unexpected(config_error(type_error(*it, "a boolean for `acceptUnmaskedFrames`")));
  }
  return options;
}

}  // namespace websocket

WebSocketService::WebSocketService(std::unique_ptr<platform::WsClient> client)
    : client_(std::move(client)) {}

WebSocketService::~WebSocketService() {
  // Stop the network thread (and with it every callback) before the
  // registry and the handles in it go away.
  client_.reset();
}

// Arguments are checked before the client is involved, so a bad call is answered at once. A good
// one is answered from the client's callback, with the connection's id or the handshake error.
void WebSocketService::connect(const Json& args, const CallContext& ctx, Reply reply) {
  auto url = args::text(args, "url", websocket::kConnect);
  if (!url) return reply(std::unexpected(url.error()));
  auto channel = ctx.channel(args, "onMessage", websocket::kConnect);
  if (!channel) return reply(std::unexpected(channel.error()));
  auto config = args::optional(args, "config");
  auto options = websocket::parse_config(config ? &*config : nullptr);
  if (!options) return reply(std::unexpected(options.error()));

  // Written when the handshake succeeds, read by the handlers afterwards; all
  // of it happens on the client's thread, in that order.
  auto id = std::make_shared<uint64_t>(0);
  // Set by the first binary message and shared by both handlers: it silences later messages and
  // selects the text sent at the end.
  auto refused = std::make_shared<bool>(false);
  // Weak, so that a handler still held by the client doesn't keep the registry alive; each use has
  // to lock it and cope with its being gone.
  std::weak_ptr<Registry> registry = registry_;

  platform::WsHandlers handlers;
  Channel ch = *channel;
  handlers.on_message = [ch, registry, id, refused](platform::WsMessage m) {
    // After a refusal only the end text goes to the page.
    if (*refused) return;
    if (m.kind == platform::WsKind::binary) {
      *refused = true;
      // The pointer is copied out under the lock and used after it is released, so sending never
      // happens with the registry locked.
      std::shared_ptr<platform::WsConnection> connection;
      if (auto r = registry.lock()) {
        std::lock_guard lock(r->mutex);
        if (auto it = r->connections.find(*id); it != r->connections.end()) connection = it->second;
      }
      platform::WsMessage close;
      close.kind = platform::WsKind::close;
      // 1003 is the protocol's code for data of a type the receiver can't accept.
      close.close_code = 1003;
      close.close_reason = "binary messages are not accepted";
      if (connection) connection->send(std::move(close), [](std::expected<void, std::string>) {});
      return;
    }
    ch.send(websocket::to_json(m));
  };
  handlers.on_end = [ch, registry, id, refused](std::string text) {
    // Forget the id first: once the page has the end text, sends on it fail.
    if (auto r = registry.lock()) {
      std::lock_guard lock(r->mutex);
      r->connections.erase(*id);
    }
    // The end is a plain string while messages are objects, which lets the page tell them apart on
    // one channel. After a refusal the fixed text replaces the client's own.
    ch.send(Json(*refused ? std::string(websocket::kBinaryRefused) : std::move(text)));
  };

  client_->connect(
      *url, std::move(*options), std::move(handlers),
      [registry, id, reply](std::expected<std::shared_ptr<platform::WsConnection>, std::string> c) {
        if (!c) return reply(std::unexpected(c.error()));
        // The service may have gone during the handshake; the new connection is then not
        // registered and the page gets an error.
        auto r = registry.lock();
        if (!r) return reply(std::unexpected(std::string("Trying to work with closed connection")));
        {
          // Registered before the reply, so the page can send as soon as it has the id. Storing
          // the number in the shared `id` is also what lets the handlers find and erase this
          // entry.
          std::lock_guard lock(r->mutex);
          *id = r->next_id++;
          r->connections.emplace(*id, std::move(*c));
        }
        reply(Json(*id));
      });
}

// The id is decoded first, then the message, and only then is the registry searched; a malformed
// message is reported even if the connection is already gone.
void WebSocketService::send(const Json& args, Reply reply) {
  auto id = args::integer(args, "id", websocket::kSend);
  if (!id) return reply(std::unexpected(id.error()));
  auto value = args::value(args, "message", websocket::kSend);
  if (!value) return reply(std::unexpected(value.error()));
  auto message = websocket::parse_message(*value);
  if (!message) return reply(std::unexpected(message.error()));

  std::shared_ptr<platform::WsConnection> connection;
  {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->connections.find(static_cast<uint64_t>(*id));
    // The cast would turn -1 into a huge unsigned key, so only a positive id may use what was
    // found.
    if (*id > 0 && it != registry_->connections.end()) connection = it->second;
  }
  if (!connection) {
    return reply(std::unexpected("connection not found for the given id: " + std::to_string(*id)));
  }
  // Called without the registry lock, on a pointer that keeps the connection alive even if its end
  // removes it from the registry meanwhile. The page is answered when the client reports the
  // outcome.
  connection->send(std::move(*message), [reply](std::expected<void, std::string> sent) {
    if (sent) {
      reply(Json(nullptr));
    } else {
      reply(std::unexpected(sent.error()));
    }
  });
}

// Counts registered connections: those whose handshake has succeeded and whose end hasn't been
// reported yet.
size_t WebSocketService::open_connections() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->connections.size();
}

std::shared_ptr<WebSocketService> register_websocket_service(
    CommandBridge& bridge, std::unique_ptr<platform::WsClient> client) {
  auto service = std::make_shared<WebSocketService>(std::move(client));
  // Both handlers share ownership of the service, so it lives at least as long as they do, even if
  // the caller drops the returned pointer.
  bridge.add(websocket::kConnect, [service](const Json& args, const CallContext& ctx, Reply reply) {
    service->connect(args, ctx, std::move(reply));
  });
  bridge.add(websocket::kSend, [service](const Json& args, const CallContext&, Reply reply) {
    service->send(args, std::move(reply));
  });
  return service;
}

std::shared_ptr<WebSocketService> register_websocket_service(CommandBridge& bridge,
                                                             const AppConfig& config) {
  // Builds the client with the configured CA file; the overload above takes a ready-made client
  // instead.
  return register_websocket_service(bridge, platform::make_ws_client(config.settings.ca_file));
}

}  // namespace kinora
