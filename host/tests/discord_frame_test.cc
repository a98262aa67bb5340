/*
 * Pins the exact bytes of what is sent to Discord: an eight-byte header followed by a JSON text.
 * The payload builders produce JSON, serialize turns it into bytes, and encode_header takes the
 * byte count of that text. Comparing whole strings catches changes in key order or escaping that a
 * parsed comparison would miss.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/discord/frame.h"

namespace kinora::discord {
namespace {

TEST(DiscordFrame, HeaderIsLittleEndianOpcodeThenLength) {
  // The lengths are given explicitly because the bytes contain NULs. In the second case 300 is
  // 0x012c, so its low byte 2c comes first.
  EXPECT_EQ(encode_header(1, 0x01020304), std::string("\x01\x00\x00\x00\x04\x03\x02\x01", 8));
  EXPECT_EQ(encode_header(0, 300), std::string("\x00\x00\x00\x00\x2c\x01\x00\x00", 8));
  // All bits set shows that the bytes are read as unsigned and not sign-extended.
  FrameHeader h = decode_header(std::string("\x02\x00\x00\x00\xff\xff\xff\xff", 8));
  EXPECT_EQ(h.opcode, 2u);
  EXPECT_EQ(h.length, 0xffffffffu);
}

TEST(DiscordFrame, HandshakeCarriesTheIdAsAString) {
  // A number this long is beyond what a double holds exactly, so as a JSON number it could be
  // rounded by a reader.
  EXPECT_EQ(serialize(handshake_payload("1234567890123456789")),
            R"({"client_id":"1234567890123456789","v":1})");
}

TEST(DiscordFrame, ActivityKeysAreSortedAtEveryLevelAndNothingElseIsWritten) {
  // Keys are given to the builder in no particular order; the text must still
  // follow byte order at each level: args{activity{assets{..},details,state},pid},cmd,nonce.
  PresenceActivity a{"Серия 1", "Наруто", "poster-key"};
  std::string body = serialize(set_activity_payload(a, 4242, "n"));
  EXPECT_EQ(
      body,
      R"({"args":{"activity":{"assets":{"large_image":"poster-key","large_text":"Kinora"},)"
      R"("details":"Серия 1","state":"Наруто"},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"n"})");
  // The length field counts bytes: 164 characters, 11 of them two-byte letters.
  EXPECT_EQ(body.size(), 175u);
  std::string header = encode_header(1, static_cast<uint32_t>(body.size()));
  EXPECT_EQ(decode_header(header).length, body.size());
}

TEST(DiscordFrame, EmptyTextsStayAndSpecialCharactersAreEscaped) {
  PresenceActivity a{"", "say \"hi\"\n", "img"};
  std::string body = serialize(set_activity_payload(a, 1, "n"));
  EXPECT_NE(body.find(R"("details":"")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("state":"say \"hi\"\n")"), std::string::npos) << body;
  EXPECT_EQ(nlohmann::json::parse(body)["args"]["activity"]["state"], "say \"hi\"\n");
}

TEST(DiscordFrame, InvalidUtf8IsReplacedInsteadOfThrowing) {
  PresenceActivity a{"bad \xff byte", "s", "i"};
  std::string body;
  // The JSON library's dump throws on invalid UTF-8 by default, so serialize has to ask for
  // replacement; the bad byte becomes U+FFFD.
  ASSERT_NO_THROW(body = serialize(set_activity_payload(a, 1, "n")));
  EXPECT_NE(body.find("bad \xEF\xBF\xBD byte"), std::string::npos) << body;
}

TEST(DiscordFrame, NoncesAreFreshVersion4Uuids) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b for the
  // variant bits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string n = new_nonce();
    EXPECT_TRUE(std::regex_match(n, shape)) << n;
    seen.insert(n);
  }
  // The set drops duplicates, so a size of 64 means that no nonce repeated.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kinora::discord
