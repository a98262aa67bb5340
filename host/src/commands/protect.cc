/*
 * Encrypts a text with libsodium's secretbox into a base64 string, and back, under a key kept in a
 * file. Both directions fetch the key through key() on each call, but only protect lets it create
 * a missing one. The sealed bytes are magic, nonce, MAC and ciphertext in that order, and
 * unprotect depends on this exact layout.
 */
#include "commands/protect.h"

#include <sodium.h>

#include <cstring>

#include "bridge/args.h"
#include "bridge/command_bridge.h"
#include "platform/files.h"
#include "platform/system.h"
#include "util/base64.h"

namespace kinora {

namespace {
constexpr std::string_view kMagic = "KNP1";
// Stands for bad base64, too few bytes and a missing magic alike.
constexpr const char* kNotProtected = "text is not in protected form";
constexpr const char* kKeyMissing = "the key that sealed this text is missing";
}  // namespace

std::expected<std::string, std::string> TextProtector::key(bool create) const {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  if (key_file_.empty()) return std::unexpected(std::string("Не удалось получить путь к AppData"));
  // Read without following a link: a planted link must not choose the key.
  auto existing = platform::read_regular_file(key_file_);
  if (existing) {
    if (existing->size() == crypto_secretbox_KEYBYTES) return std::move(*existing);
    // Content of the wrong size may still hold key bytes, so it is wiped. The file is not
    // replaced: a new key could not open texts sealed under the old one.
    sodium_memzero(existing->data(), existing->size());
    return std::unexpected("key file " + key_file_.string() + " is damaged");
  }
  std::error_code link_ec;
  // Tested before any creation, so a link is reported as such whatever create says, even when its
  // target is missing.
  if (std::filesystem::is_symlink(key_file_, link_ec)) {
    return std::unexpected("key file " + key_file_.string() + " is a link");
  }
  // Only an error flagged unavailable goes on to the missing-key steps; after any other failure no
  // new key is made.
  if (!existing.error().unavailable) return std::unexpected(existing.error().text);
  // A sealed text whose key is gone is not a plain one: the page must not
  // take it for a legacy token.
  if (!create) return std::unexpected(std::string(kKeyMissing));
  std::error_code ec;
  std::filesystem::create_directories(key_file_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::string k(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(k.data(), k.size());
  auto created = platform::create_private_file(key_file_, k);
  // Wiped before the result is looked at, so the failure path clears it too.
  sodium_memzero(k.data(), k.size());
  if (!created) return std::unexpected(created.error());
  // Reading back returns what the file really holds, after the same checks. Passing false ends the
  // recursion: if the file is absent again, the result is an error.
  return key(false);
}

std::expected<std::string, std::string> TextProtector::protect(std::string_view text) const {
  auto k = key(true);
  if (!k) return std::unexpected(k.error());
  // The sizes are 4 + 24 + 16 plus the text, so "hello" takes 49 bytes and an empty text 44.
  std::string box(
      kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
  std::copy(kMagic.begin(), kMagic.end(), box.begin());
  auto* nonce = reinterpret_cast<unsigned char*>(box.data() + kMagic.size());
  // secretbox needs a new nonce for each message under one key. It is not secret and travels in
  // the box.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size(), nonce,
                        reinterpret_cast<const unsigned char*>(k->data()));
  return base64_encode(box);
}

std::expected<std::string, std::string> TextProtector::unprotect(std::string_view text) const {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  auto decoded = base64_decode(text);
  if (!decoded) return std::unexpected(std::string(kNotProtected));
  std::string box = std::move(*decoded);
  size_t header = kMagic.size() + crypto_secretbox_NONCEBYTES;
  // The form is checked before the key is fetched, so an ordinary text gets kNotProtected even
  // without a key file. The length test also keeps the subtraction below from wrapping.
  if (box.size() < header + crypto_secretbox_MACBYTES || !box.starts_with(kMagic)) {
    return std::unexpected(std::string(kNotProtected));
  }
  auto k = key(false);
  if (!k) return std::unexpected(k.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data() + kMagic.size());
  // A 49-byte box leaves 49 - 28 - 16 = 5 bytes of text; the call below gets 21 bytes, MAC and
  // ciphertext together.
  std::string plain(box.size() - header - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, box.size() - header, nonce,
                                 reinterpret_cast<const unsigned char*>(k->data())) != 0) {
    return std::unexpected(std::string("protected text was altered or sealed with another key"));
  }
  return plain;
}

void register_protect_commands(CommandBridge& bridge, TextProtector protector) {
  bridge.add_sync("protect_text", [protector](const Json& args, const CallContext&) -> CallResult {
    auto text = args::text(args, "text", "protect_text");
    if (!text) return std::unexpected(text.error());
    auto sealed = protector.protect(*text);
    if (!sealed) return std::unexpected(sealed.error());
    return Json(*sealed);
  });
  bridge.add_sync("unprotect_text",
                  [protector](const Json& args, const CallContext&) -> CallResult {
                    auto text = args::text(args, "text", "unprotect_text");
                    if (!text) return std::unexpected(text.error());
                    auto plain = protector.unprotect(*text);
                    if (!plain) return std::unexpected(plain.error());
                    return Json(*plain);
                  });
}

}  // namespace kinora
