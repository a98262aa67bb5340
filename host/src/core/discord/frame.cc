/*
 * Builds and reads the pieces of a Discord IPC message: the fixed header, the JSON payloads and
 * the nonce that goes into an activity command. A sender serializes the payload first, because the
 * header carries its length in bytes. Nothing here touches the connection.
 */
#include "core/discord/frame.h"

#include <sodium.h>

#include <array>

namespace kinora::discord {

std::string encode_header(uint32_t opcode, uint32_t length) {
  std::string out(kHeaderSize, '\0');
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first, whatever the machine's own order: a length of 258 is written as 02 01 00
    // 00.
    out[i] = static_cast<char>((opcode >> (8 * i)) & 0xff);
    out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
  return out;
}

FrameHeader decode_header(std::string_view b) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  // Input shorter than a header gives zero for both fields.
  if (b.size() < kHeaderSize) return {};
  return {u32(0), u32(4)};
}

std::string serialize(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json handshake_payload(std::string_view client_id) {
  return Json{{"client_id", std::string(client_id)}, {"v", 1}};
}

Json set_activity_payload(const PresenceActivity& activity, int64_t pid, std::string nonce) {
  Json act{
      {"assets", {{"large_image", activity.large_image}, {"large_text", kLargeText}}},
      {"details", activity.details},
      {"state", activity.state},
  };
  return Json{
      {"args", {{"activity", std::move(act)}, {"pid", pid}}},
      {"cmd", "SET_ACTIVITY"},
      {"nonce", std::move(nonce)},
  };
}

Json clear_activity_payload(int64_t pid, std::string nonce) {
  // The doubled braces around pid matter: a list of key-value pairs becomes an object, while a
  // single pair would become an array.
  return Json{
      {"args", {{"pid", pid}}},
      {"cmd", "SET_ACTIVITY"},
      {"nonce", std::move(nonce)},
  };
}

std::string new_nonce() {
  // sodium_init is idempotent and thread-safe; randombytes needs it first.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Sets the version digit to 4 and keeps the low four random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // Sets the top two bits to 10, the UUID variant, so this digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // The indexes count bytes, two digits each, so the first dash follows eight digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace kinora::discord
