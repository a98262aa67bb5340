/*
 * Seals text into a base64 string and opens it again. protect_text writes a marker, a nonce and
 * the authenticated ciphertext in that order, and unprotect_text relies on the same layout. Both
 * get their key from the same helper, but only sealing may create a missing key file; opening
 * reports the loss instead.
 */
#include <sodium.h>

#include <algorithm>

#include "core/util/base64.h"
#include "platform/files.h"
#include "platform/protect.h"
#include "platform/system.h"

// libsodium's secretbox with a random per-user key in a 0600 file outside the
// page's cache folder: the stand-in for the system keystore Windows has.
namespace kinora::platform {

namespace {
constexpr std::string_view kMagic = "KNP1";
constexpr const char* kNotProtected = "text is not in protected form";
constexpr const char* kKeyMissing = "the key that sealed this text is missing";

// Returns the stored key, or makes one when `create` is set and the file does not exist. A file of
// the wrong size is an error and is never replaced, since texts sealed earlier depend on the
// original.
std::expected<std::string, std::string> key(const std::filesystem::path& key_file, bool create) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  if (key_file.empty()) return std::unexpected(std::string("Не удалось получить путь к AppData"));
  // Read without following a link: a planted link must not choose the key.
  auto existing = platform::read_regular_file(key_file);
  if (existing) {
    if (existing->size() == crypto_secretbox_KEYBYTES) return std::move(*existing);
    sodium_memzero(existing->data(), existing->size());
    return std::unexpected("key file " + key_file.string() + " is damaged");
  }
  std::error_code link_ec;
  if (std::filesystem::is_symlink(key_file, link_ec)) {
    return std::unexpected("key file " + key_file.string() + " is a link");
  }
  // Only an absent file may lead on to creation. Any other read failure stops here, because a key
  // may well be there.
  if (!existing.error().unavailable) return std::unexpected(existing.error().text);
  // A sealed text whose key is gone is not a plain one: the page must not
  // take it for a legacy token.
  if (!create) return std::unexpected(std::string(kKeyMissing));
  std::error_code ec;
  std::filesystem::create_directories(key_file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::string k(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(k.data(), k.size());
  auto created = platform::create_private_file(key_file, k);
  sodium_memzero(k.data(), k.size());
  if (!created) return std::unexpected(created.error());
  // Reads the key back from the file, so the caller gets what is really stored. Passing false ends
  // the recursion after one step.
  return key(key_file, false);
}

}  // namespace

std::expected<std::string, std::string> protect_text(const std::filesystem::path& key_file,
                                                     std::string_view text) {
  auto k = key(key_file, true);
  if (!k) return std::unexpected(k.error());
  // The sizes are 4 + 24 + 16 + text, so 5 bytes of text make a 49-byte box before base64.
  std::string box(
      kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
  std::copy(kMagic.begin(), kMagic.end(), box.begin());
  auto* nonce = reinterpret_cast<unsigned char*>(box.data() + kMagic.size());
  // A nonce must not repeat under the same key, so each call draws a new one. It is not secret and
  // travels in the box.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size(), nonce,
                        reinterpret_cast<const unsigned char*>(k->data()));
  return base64_encode(box);
}

std::expected<std::string, std::string> unprotect_text(const std::filesystem::path& key_file,
                                                       std::string_view text) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  auto decoded = base64_decode(text);
  if (!decoded) return std::unexpected(std::string(kNotProtected));
  std::string box = std::move(*decoded);
  size_t header = kMagic.size() + crypto_secretbox_NONCEBYTES;
  // The length check also keeps the subtraction below from wrapping around. The 49-byte box gives
  // 49 - 28 - 16 = 5 bytes of text.
  if (box.size() < header + crypto_secretbox_MACBYTES || !box.starts_with(kMagic)) {
    return std::unexpected(std::string(kNotProtected));
  }
  auto k = key(key_file, false);
  if (!k) return std::unexpected(k.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data() + kMagic.size());
  std::string plain(box.size() - header - crypto_secretbox_MACBYTES, '\0');
  // The length passed covers the MAC and the ciphertext. A nonzero result means that
  // authentication failed.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, box.size() - header, nonce,
                                 reinterpret_cast<const unsigned char*>(k->data())) != 0) {
    return std::unexpected(std::string("protected text was altered or sealed with another key"));
  }
  return plain;
}

}  // namespace kinora::platform
