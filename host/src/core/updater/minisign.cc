/*
 * Verifies content against a minisign signature: parses the key and signature texts, hashes the
 * content with BLAKE2b and checks two Ed25519 signatures with libsodium. Text input is first
 * decoded into structs that own their bytes. The whole-content and the prehash entry points then
 * meet in one digest check, which compares key ids, verifies the signature over the digest, and
 * last the global signature. A hasher takes its pieces in content order and is finished once.
 * Refused input comes back as error text.
 */
#include "core/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace kinora::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits on "\n", dropping a "\r" before it; empty lines at the end do not count.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which has to outlive them. "a\r\nb\n\n" gives "a" and "b", but an
  // empty line in the middle is kept and counts towards the line totals the parsers check.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool ensure_sodium() {
  // The static runs the start-up once and keeps its result. sodium_init returns 1 when the library
  // is already running, so only a negative value is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // The id is stored least significant byte first, so the loop walks backwards: a first byte 01,
  // six 00 and a last byte AB print as "AB00000000000001". Testing before the decrement lets the
  // unsigned index stop at 0.
  for (size_t i = id.size(); i-- > 0;) {
    s += kHex[id[i] >> 4];
    s += kHex[id[i] & 15];
  }
  return s;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("invalid public key: expected an untrusted comment line and a key line");
  }
  auto raw = base64_decode(lines[1]);
  if (!raw) return std::unexpected("invalid public key: the key line is not valid base64");
  // Two algorithm bytes, the 8-byte key id and the 32-byte key make 42 bytes. The copies below
  // read at fixed offsets 2 and 10, so the size has to be exact first.
  if (raw->size() != 2 + 8 + 32) {
    return std::unexpected("invalid public key: the key line has the wrong length");
  }
  // Public keys carry "Ed" even though an accepted signature must say "ED"; the comparison is
  // case-sensitive.
  if (raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected("invalid public key: unknown key algorithm");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(
        "invalid signature: expected an untrusted comment, a signature, a trusted comment and a "
        "global signature");
  }
  auto raw = base64_decode(lines[1]);
  if (!raw) return std::unexpected("invalid signature: the signature line is not valid base64");
  if (raw->size() != 2 + 8 + 64) {
    return std::unexpected("invalid signature: the signature line has the wrong length");
  }
  // Legacy "Ed" signatures sign the raw content; our releases are always signed
  // prehashed, so anything else is a mistake in the release or an attempt to
  // slip a second format past us.
  if (raw->compare(0, 2, "Ed") == 0) {
    return std::unexpected(
        "unsupported signature algorithm: legacy (not prehashed) signatures are not accepted");
  }
  if (raw->compare(0, 2, "ED") != 0) {
    return std::unexpected("unsupported signature algorithm");
  }
  auto global = base64_decode(lines[3]);
  if (!global) {
    return std::unexpected("invalid signature: the global signature is not valid base64");
  }
  if (global->size() != 64) {
    return std::unexpected("invalid signature: the global signature has the wrong length");
  }
  MinisignSignature sig;
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // The prefix is cut off because the global signature is checked over the comment's text alone.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

namespace {

// Success needs both signature checks to pass. The id comparison comes first so that a wrong key
// is reported as such, with both ids, and not as changed content.
std::expected<void, std::string> verify_digest(const unsigned char* digest,
                                               const MinisignSignature& sig,
                                               const MinisignPublicKey& key) {
  if (sig.key_id != key.key_id) {
    return std::unexpected("the signature was made with another key (key id " +
                           key_id_text(sig.key_id) + ", expected " + key_id_text(key.key_id) + ")");
  }
  if (crypto_sign_verify_detached(sig.signature.data(), digest, crypto_generichash_BYTES_MAX,
                                  key.key.data()) != 0) {
    return std::unexpected("signature verification failed: the content does not match");
  }
  // The global signature covers the 64 signature bytes followed directly by the comment, so a
  // 10-byte comment makes a 74-byte message. This ties the comment to its signature: one copied
  // from another signature file fails.
  std::string signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("signature verification failed: the trusted comment does not match");
  }
  return {};
}

struct Decoded {
  MinisignSignature sig;
  MinisignPublicKey key;
};

// The key is handled first, so its error wins when both inputs are bad. The result holds no views
// into the decoded texts, which end with this call.
std::expected<Decoded, std::string> decode(std::string_view signature_base64,
                                           std::string_view public_key_base64) {
  auto key_text = base64_decode(public_key_base64);
  if (!key_text) return std::unexpected("invalid public key: the setting is not valid base64");
  auto key = parse_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig_text = base64_decode(signature_base64);
  if (!sig_text) return std::unexpected("invalid signature: the signature is not valid base64");
  auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  return Decoded{*sig, *key};
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view content,
                                                 const MinisignSignature& sig,
                                                 const MinisignPublicKey& key) {
  MinisignHasher hasher;
  hasher.update(content);
  auto digest = hasher.finish();
  // The hasher's constructor does not report a failed start, so it is checked here before the
  // digest is used.
  if (!ensure_sodium()) return std::unexpected("the signature library could not start");
  return verify_digest(digest.data(), sig, key);
}

std::expected<void, std::string> verify_minisign(std::string_view content,
                                                 std::string_view signature_base64,
                                                 std::string_view public_key_base64) {
  auto d = decode(signature_base64, public_key_base64);
  if (!d) return std::unexpected(d.error());
  return verify_minisign(content, d->sig, d->key);
}

struct MinisignHasher::State {
  crypto_generichash_state state;
};

MinisignHasher::MinisignHasher() : state_(std::make_unique<State>()) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  ensure_sodium();
  // A null key of length 0 selects unkeyed hashing. The output length given here has to match the
  // one in finish().
  crypto_generichash_init(&state_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because unique_ptr needs the complete State to delete it.
MinisignHasher::~MinisignHasher() = default;

void MinisignHasher::update(std::string_view piece) {
  crypto_generichash_update(&state_->state, reinterpret_cast<const unsigned char*>(piece.data()),
                            piece.size());
}

std::array<uint8_t, 64> MinisignHasher::finish() {
  std::array<uint8_t, 64> digest{};
  // Finalising uses up the state: call finish() once, with no update() after it.
  crypto_generichash_final(&state_->state, digest.data(), digest.size());
  return digest;
}

std::expected<void, std::string> verify_minisign_prehash(const std::array<uint8_t, 64>& digest,
                                                         std::string_view signature_base64,
                                                         std::string_view public_key_base64) {
  if (!ensure_sodium()) return std::unexpected("the signature library could not start");
  auto d = decode(signature_base64, public_key_base64);
  if (!d) return std::unexpected(d.error());
  return verify_digest(digest.data(), d->sig, d->key);
}

}  // namespace kinora::updater
