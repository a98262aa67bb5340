/*
 * Checks the verification of minisign signatures against files made with the real tool. The test
 * class loads a matching set of content, public key and signature, and the tests change one part
 * at a time and look for the reason given. Keys and signatures reach the verifier wrapped in a
 * further layer of base64. The helper verify adds that layer to the signature, so tests can edit
 * its plain text, while the key must be wrapped by the caller.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/updater/minisign.h"
#include "core/util/base64.h"

namespace kinora::updater {
namespace {

// Made with the minisign tool; see the README beside them.
const std::filesystem::path kFixtures =
    std::filesystem::path(__FILE__).parent_path() / "fixtures" / "updater";

std::string fixture(const char* name) {
  // Binary mode keeps the bytes as they are on disk; converted line ends would change the signed
  // content.
  std::ifstream in(kFixtures / name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

std::string replace_line(std::string text, size_t index, const std::string& line) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  size_t end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

// The test framework builds a new object for each test, so the files are read afresh and no change
// carries over.
class UpdaterMinisign : public ::testing::Test {
 protected:
  std::string content = fixture("content.bin");
  std::string pub = b64(fixture("release.pub"));
  std::string sig_text = fixture("content.bin.minisig");

  std::expected<void, std::string> verify(std::string_view data, const std::string& sig,
                                          const std::string& key) {
    return verify_minisign(data, b64(sig), key);
  }
};

TEST_F(UpdaterMinisign, AcceptsTheToolsSignature) {
  auto ok = verify(content, sig_text, pub);
  EXPECT_TRUE(ok) << ok.error();
  auto parsed = parse_signature(sig_text);
  ASSERT_TRUE(parsed);
  // The parsed comment comes without its "trusted comment: " label.
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1765800000\tfile:content.bin\thashed");
  auto key = parse_public_key(fixture("release.pub"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key_id_text(key->key_id), "4C481EFFE24371D7");  // as the file's comment says
  // Windows line ends in both files change nothing.
  auto crlf = [](std::string s) {
    // Steps over both the inserted \r and the \n after it; otherwise the same \n would be found
    // again without end.
    for (size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2) s.insert(at, "\r");
    return s;
  };
  // The line ends are changed before the base64 wrapping, so the \r characters reach the parser.
  // They must not count as part of the signed trusted comment.
  EXPECT_TRUE(verify(content, crlf(sig_text), b64(crlf(fixture("release.pub")))));
  EXPECT_TRUE(verify(content, sig_text + "\n\n", pub));
}

TEST_F(UpdaterMinisign, RefusesWhatDoesNotHold) {
  std::string flipped = content;
  // Flips a single bit and keeps the length, so only the checksum over the content can reveal the
  // change.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string sig_line = sig_text.substr(sig_text.find('\n') + 1);
  sig_line = sig_line.substr(0, sig_line.find('\n'));
  struct Case {
    const char* name;
    std::string data, sig, key;
    const char* error;
  };
  // The expected texts are beginnings of messages, as some go on with details such as a key id.
  // Each damage is chosen to hit one check. Forty characters are still valid base64 but decode to
  // just 30 bytes, so the length is at fault. Replacing the first character with "*" keeps the
  // length and breaks the alphabet. A changed trusted comment leaves the content signature intact
  // and is caught by the separate check of the comment.
  const Case cases[] = {
      {"signed with another key", content, fixture("content.bin.other.minisig"), pub,
       "the signature was made with another key (key id "},
      {"key of the other pair", content, sig_text, b64(fixture("other.pub")),
       "the signature was made with another key"},
      {"one content byte flipped", flipped, sig_text, pub,
       "signature verification failed: the content does not match"},
      {"truncated content", content.substr(0, content.size() - 1), sig_text, pub,
       "signature verification failed: the content does not match"},
      {"trusted comment changed", content,
       replace_line(sig_text, 2, "trusted comment: timestamp:1765800001\tfile:content.bin\thashed"),
       pub, "signature verification failed: the trusted comment does not match"},
      {"truncated signature file", content, sig_text.substr(0, sig_text.size() / 2), pub,
       "invalid signature: expected an untrusted comment, a signature"},
      {"signature line cut short", content, replace_line(sig_text, 1, sig_line.substr(0, 40)), pub,
       "invalid signature: the signature line has the wrong length"},
      {"signature line not base64", content, replace_line(sig_text, 1, "*" + sig_line.substr(1)),
       pub, "invalid signature: the signature line is not valid base64"},
      {"legacy algorithm", content, fixture("content.bin.legacy.minisig"), pub,
       "unsupported signature algorithm: legacy (not prehashed) signatures are not accepted"},
      {"public key is not a key file", content, sig_text, b64("hello\n"),
       "invalid public key: expected an untrusted comment line and a key line"},
  };
  for (const auto& c : cases) {
    auto r = verify(c.data, c.sig, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
  }
}

TEST_F(UpdaterMinisign, RefusesMalformedBase64Wrapping) {
  struct Case {
    const char* name;
    std::string sig_b64, key_b64;
    const char* error;
  };
  std::string good_sig = b64(sig_text);
  // These values already are the outer base64 layer, so verify_minisign is called directly. The
  // helper verify would encode the damaged text once more and thereby hide the damage.
  const Case cases[] = {
      {"signature with a stray character", good_sig.substr(0, 10) + "!" + good_sig.substr(10), pub,
       "invalid signature: the signature is not valid base64"},
      {"signature missing its padding", good_sig.substr(0, good_sig.size() - 1), pub,
       "invalid signature: the signature is not valid base64"},
      {"empty signature", "", pub, "invalid signature: expected"},
      {"public key not base64", good_sig, "@@@",
       "invalid public key: the setting is not valid base64"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(content, c.sig_b64, c.key_b64);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
  }
}

}  // namespace
}  // namespace kinora::updater
