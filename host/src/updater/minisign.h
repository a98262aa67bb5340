#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/base64.h"

namespace kinora::updater {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Key id as minisign prints it (upper-case hex, most significant byte first).
std::string key_id_text(const std::array<uint8_t, 8>& id);

// The two-line public key file, and the four-line signature file.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text);
std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text);

// Checks `content` against a base64-encoded signature file with a base64-encoded
// public key file, as the update manifest and the settings carry them. Only
// prehashed ("ED") signatures are accepted.
std::expected<void, std::string> verify_minisign(std::string_view content,
                                                 std::string_view signature_base64,
                                                 std::string_view public_key_base64);

std::expected<void, std::string> verify_minisign(std::string_view content,
                                                 const MinisignSignature& signature,
                                                 const MinisignPublicKey& key);

}  // namespace kinora::updater
