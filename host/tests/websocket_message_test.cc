/*
 * Checks the conversions between the page's JSON and WebSocket messages without opening a
 * connection. A page record goes through parse_message to become a message or an error text,
 * to_json makes the record for an incoming message, and parse_config reads the options given at
 * connect. The larger sets of inputs are tables run by one loop, with the input as trace so that a
 * failure names its case. Error texts are compared whole, so their wording and command prefix are
 * part of what is held fixed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/websocket.h"

namespace kinora {
namespace {

using platform::WsKind;
using platform::WsMessage;
using websocket::parse_config;
using websocket::parse_message;
using websocket::to_json;

const std::string kMessagePrefix = "invalid args `message` for command `plugin:websocket|send`: ";
const std::string kConfigPrefix = "invalid args `config` for command `plugin:websocket|connect`: ";
// Carries no argument prefix: the record itself is well formed, and it is the protocol's limit on
// control frames that refuses it.
const std::string kControlTooBig =
    "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)";

TEST(WebSocketMessage, PageRecordsBecomeWireMessages) {
  struct Case {
    const char* json;
    WsKind kind;
    std::string data;
    std::optional<uint16_t> code;
    std::string reason;
  };
  // The binary case gives its length, 5, because a plain literal would end at the leading zero
  // byte. A Close with null data and one with no data field at all must both come out without a
  // code.
  const std::vector<Case> cases = {
      {R"({"type":"Text","data":"привет"})", WsKind::text, "привет", {}, ""},
      {R"({"type":"Text","data":""})", WsKind::text, "", {}, ""},
      {R"({"type":"Binary","data":[0,1,127,128,255]})",
       WsKind::binary,
       std::string("\x00\x01\x7f\x80\xff", 5),
       {},
       ""},
      {R"({"type":"Binary","data":[]})", WsKind::binary, "", {}, ""},
      {R"({"type":"Ping","data":[1,2,3]})", WsKind::ping, "\x01\x02\x03", {}, ""},
      {R"({"type":"Pong","data":[9]})", WsKind::pong, "\x09", {}, ""},
      {R"({"type":"Close","data":null})", WsKind::close, "", {}, ""},
      {R"({"type":"Close"})", WsKind::close, "", {}, ""},
      {R"({"type":"Close","data":{"code":1000,"reason":"Disconnected by client"}})", WsKind::close,
       "", 1000, "Disconnected by client"},
      {R"({"type":"Close","data":{"code":4999,"reason":""}})", WsKind::close, "", 4999, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = parse_message(Json::parse(c.json));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->data, c.data);
    // The code is optional, so a case with {} demands that no code is set, which is different from
    // a code of 0.
    EXPECT_EQ(m->close_code, c.code);
    EXPECT_EQ(m->close_reason, c.reason);
  }
}

TEST(WebSocketMessage, BadRecordsAreRefusedWithTheirReason) {
  // A close payload is a 2-byte code followed by the reason, so 124 characters make 126 bytes, one
  // over the limit of 125.
  const std::string long_reason(124, 'r');
  // Numbers fail at different stages. 256 and -1 do not fit a byte and 70000 does not fit 16 bits,
  // so they are invalid values; 1005 and 1011 do fit 16 bits and are refused as close codes. A
  // fraction such as 1.5 is a wrong type, not a wrong value.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json("hello"), kMessagePrefix + "invalid type: string \"hello\", expected a SocketMessage"},
      {Json::parse(R"({"data":"x"})"), kMessagePrefix + "missing field `type`"},
      {Json::parse(R"({"type":5,"data":"x"})"),
       kMessagePrefix + "invalid type: integer `5`, expected a string"},
      {Json::parse(R"({"type":"Txt","data":"x"})"),
       kMessagePrefix +
           "unknown variant `Txt`, expected one of `Text`, `Binary`, `Ping`, `Pong`, `Close`"},
      {Json::parse(R"({"type":"Text"})"), kMessagePrefix + "missing field `data`"},
      {Json::parse(R"({"type":"Text","data":[1]})"),
       kMessagePrefix + "invalid type: sequence, expected a string"},
      {Json::parse(R"({"type":"Binary","data":"AAE="})"),
       kMessagePrefix + "invalid type: string \"AAE=\", expected a list of bytes"},
      {Json::parse(R"({"type":"Binary","data":[1,256]})"),
       kMessagePrefix + "invalid value: integer `256`, expected u8"},
      {Json::parse(R"({"type":"Binary","data":[-1]})"),
       kMessagePrefix + "invalid value: integer `-1`, expected u8"},
      {Json::parse(R"({"type":"Binary","data":[1.5]})"),
       kMessagePrefix + "invalid type: floating point `1.5`, expected u8"},
      {Json{{"type", "Ping"}, {"data", std::vector<int>(126, 7)}}, kControlTooBig},
      {Json::parse(R"({"type":"Close","data":{"reason":"x"}})"),
       kMessagePrefix + "missing field `code`"},
      {Json::parse(R"({"type":"Close","data":{"code":1005,"reason":""}})"),
       kMessagePrefix + "invalid close code 1005"},
      {Json::parse(R"({"type":"Close","data":{"code":1011,"reason":""}})"),
       kMessagePrefix + "invalid close code 1011"},
      {Json::parse(R"({"type":"Close","data":{"code":70000,"reason":""}})"),
       kMessagePrefix + "invalid value: integer `70000`, expected u16"},
      {Json::parse(R"({"type":"Close","data":"bye"})"),
       kMessagePrefix + "invalid type: string \"bye\", expected a close frame"},
      {Json{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", long_reason}}}},
       kControlTooBig},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value.dump());
    auto m = parse_message(value);
    // Stops here on an unexpected success, because error() may not be read when a value is
    // present.
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), error);
  }
}

TEST(WebSocketMessage, ControlPayloadLimitIsInclusive) {
  // The largest payloads that still pass: 125 bytes in a Pong, and 2 bytes of code plus a 123-byte
  // reason in a Close.
  EXPECT_TRUE(parse_message(Json{{"type", "Pong"}, {"data", std::vector<int>(125, 1)}}));
  EXPECT_TRUE(parse_message(
      Json{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", std::string(123, 'r')}}}}));
}

TEST(WebSocketMessage, IncomingMessagesBecomePageRecords) {
  WsMessage text{WsKind::text, std::string("a\0b", 3), {}, ""};
  EXPECT_EQ(to_json(text), Json::parse(R"({"type":"Text","data":"a\u0000b"})"));

  // Bytes are written as unsigned numbers, so \xff is 255 and not the -1 that a signed char would
  // give.
  WsMessage binary{WsKind::binary, std::string("\x00\xff", 2), {}, ""};
  EXPECT_EQ(to_json(binary), Json::parse(R"({"type":"Binary","data":[0,255]})"));

  // Control payloads go out as byte lists even when they are readable: "hi" is 104 and 105.
  WsMessage pong{WsKind::pong, "hi", {}, ""};
  EXPECT_EQ(to_json(pong), Json::parse(R"({"type":"Pong","data":[104,105]})"));

  WsMessage close{WsKind::close, "", 4001, "bye"};
  EXPECT_EQ(to_json(close), Json::parse(R"({"type":"Close","data":{"code":4001,"reason":"bye"}})"));

  // Without a code the whole data field is null, so the page can tell this from a close that
  // carried a code.
  WsMessage bare_close{WsKind::close, "", {}, ""};
  EXPECT_EQ(to_json(bare_close), Json::parse(R"({"type":"Close","data":null})"));

  // The page's JSON cannot carry broken UTF-8: it is replaced, not dropped.
  WsMessage broken{WsKind::text, "ok\xff", {}, ""};
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The valid "ok" before the bad
  // byte is kept.
  EXPECT_EQ(to_json(broken)["data"], "ok\xEF\xBF\xBD");
}

TEST(WebSocketConfig, DefaultsHeadersAndLimits) {
  // A null pointer stands for a connect call without a config and gives the defaults, 1u << 20
  // being 1 MiB for both limits.
  auto none = parse_config(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->headers.empty());
  EXPECT_EQ(none->max_frame_size, 1u << 20);
  EXPECT_EQ(none->max_message_size, 1u << 20);

  // Both spellings of x-extra must survive in their order, so headers are kept as a list and not
  // merged by name. The buffer settings and acceptUnmaskedFrames are accepted here, though no
  // result is checked for them.
  Json config = Json::parse(R"({
    "headers": [["authorization", "Bearer abc"], ["X-Extra", "1"], ["x-extra", "2"]],
    "maxMessageSize": 1024, "maxFrameSize": null, "readBufferSize": 4096,
    "writeBufferSize": 0, "maxWriteBufferSize": null, "acceptUnmaskedFrames": false})");
  auto options = parse_config(&config);
  ASSERT_TRUE(options) << options.error();
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(
      options->headers,
      (std::vector<Pair>{{"authorization", "Bearer abc"}, {"X-Extra", "1"}, {"x-extra", "2"}}));
  EXPECT_EQ(options->max_message_size, 1024u);
  // null ("no limit") and anything larger stop at the ceiling.
  EXPECT_EQ(options->max_frame_size, 1u << 20);
  // 64 MiB comes down to 1 MiB. A frame size of 0 also gives the ceiling and not a limit that
  // would refuse everything.
  Json larger = {{"maxMessageSize", 64u << 20}, {"maxFrameSize", 0}};
  auto capped = parse_config(&larger);
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_EQ(capped->max_message_size, 1u << 20);
  EXPECT_EQ(capped->max_frame_size, 1u << 20);
}

TEST(WebSocketConfig, BadConfigIsRefused) {
  // Header names and values are checked before anything is sent: a CR LF in a value would start a
  // new header line on the wire. That error names only the header, not its value. Settings such as
  // readBufferSize must still have the right type.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"("x")", kConfigPrefix + "invalid type: string \"x\", expected a map"},
      {R"({"headers": {"a": "b"}})",
       kConfigPrefix + "invalid type: map, expected a list of [name, value] pairs"},
      {R"({"headers": [["a"]]})",
       kConfigPrefix + "invalid type: sequence, expected a [name, value] pair of strings"},
      {R"({"headers": [["a", 1]]})",
       kConfigPrefix + "invalid type: sequence, expected a [name, value] pair of strings"},
      {R"({"headers": [["bad name", "v"]]})",
       kConfigPrefix + "invalid HTTP header name \"bad name\""},
      {R"({"headers": [["", "v"]]})", kConfigPrefix + "invalid HTTP header name \"\""},
      {R"({"headers": [["x", "a\r\nInjected: 1"]]})",
       kConfigPrefix + "invalid HTTP header value for \"x\""},
      {R"({"maxMessageSize": -1})",
       kConfigPrefix + "invalid type: integer `-1`, expected a size in bytes for `maxMessageSize`"},
      {R"({"readBufferSize": "big"})",
       kConfigPrefix +
           "invalid type: string \"big\", expected a size in bytes for `readBufferSize`"},
      {R"({"acceptUnmaskedFrames": 1})",
       kConfigPrefix + "invalid type: integer `1`, expected a boolean for `acceptUnmaskedFrames`"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    Json config = Json::parse(text);
    // parse_config takes a pointer, so the parsed config needs a named variable that lives through
    // the call.
    auto options = parse_config(&config);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), error);
  }
}

}  // namespace
}  // namespace kinora
