#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Discord IPC frames: 4-byte little-endian opcode, 4-byte little-endian payload
// length, then compact JSON. nlohmann::json's default object keeps keys in
// ascending byte order, which Discord's frames need at every level.
namespace kinora::discord {

using Json = nlohmann::json;

enum class Opcode : uint32_t { handshake = 0, frame = 1 };

inline constexpr size_t kHeaderSize = 8;

// Caption shown when hovering the large image.
inline constexpr const char* kLargeText = "Kinora";

struct PresenceActivity {
  std::string details;
  std::string state;
  std::string large_image;
};

struct FrameHeader {
  uint32_t opcode = 0;
  uint32_t length = 0;
};

std::string encode_header(uint32_t opcode, uint32_t length);
FrameHeader decode_header(std::string_view eight_bytes);

// Compact JSON text; invalid UTF-8 inside strings becomes U+FFFD instead of
// failing.
std::string serialize(const Json& payload);

Json handshake_payload(std::string_view client_id);
Json set_activity_payload(const PresenceActivity& activity, int64_t pid, std::string nonce);
// SET_ACTIVITY without an activity: Discord removes the one shown.
Json clear_activity_payload(int64_t pid, std::string nonce);

// A random (version 4) UUID: 36 lower-case characters, 8-4-4-4-12.
std::string new_nonce();

}  // namespace kinora::discord
