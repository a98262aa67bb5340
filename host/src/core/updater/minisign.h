#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/base64.h"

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

// The prehash a signature covers (BLAKE2b-512), of content read in pieces.
class MinisignHasher {
 public:
  MinisignHasher();
  ~MinisignHasher();
  MinisignHasher(const MinisignHasher&) = delete;
  MinisignHasher& operator=(const MinisignHasher&) = delete;
  void update(std::string_view piece);
  std::array<uint8_t, 64> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same checks as verify_minisign, for content given by its prehash.
std::expected<void, std::string> verify_minisign_prehash(const std::array<uint8_t, 64>& digest,
                                                         std::string_view signature_base64,
                                                         std::string_view public_key_base64);

}  // namespace kinora::updater
