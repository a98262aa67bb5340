/*
 * Checks that version texts are parsed strictly and ordered by the precedence rules of Semantic
 * Versioning. The helper v parses a text that has to be valid, and the tables feed its results to
 * compare or check that malformed texts are refused.
 */
#include <gtest/gtest.h>

#include "core/updater/semver.h"

namespace kinora::updater {
namespace {

// For texts that have to parse. A failure is reported together with its reason, and a default
// Version is returned so that the remaining rows still run.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(Version{});
}

TEST(UpdaterSemver, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The last row compares pre-release numbers too large for 64 bits, so they must not be squeezed
  // into an integer of that size.
  const Case cases[] = {
      {"0.5.7", "0.5.6", 1},
      {"0.5.6", "0.5.6", 0},
      {"0.5.5", "0.5.6", -1},
      {"0.6.0", "0.5.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},  // numeric, not text, comparison
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},       // more identifiers win when the rest is equal
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers compare as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-Beta", "1.0.0-beta", -1},  // ASCII order: upper case first
      {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0+build.1", "1.0.0+build.2", 0},  // build metadata is ignored
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      {"0.5.7-rc.1", "0.5.6", 1},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
      {"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999998", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(v(c.a), v(c.b)), c.expected) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, which catches rules applied to one side only; equal
    // versions stay at 0.
    EXPECT_EQ(compare(v(c.b), v(c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UpdaterSemver, RejectsMalformedVersions) {
  // The last entry is 2^64, one more than the largest number accepted in the table above. It must
  // be refused and not wrap around to 0.
  const char* bad[] = {
      "",       "1",      "1.2",        "1.2.3.4",  "01.2.3",    "1.02.3",
      "1.2.03", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+",    "1.2.3-a_b",
      "v1.2.3", " 1.2.3", "1.2.x",      "1.-2.3",   "1.2.3+a+b", "18446744073709551616.0.0"};
  for (const char* text : bad) EXPECT_FALSE(parse_version(text).has_value()) << text;
}

TEST(UpdaterSemver, KeepsPartsForDisplay) {
  Version x = v("1.2.3-rc.1+sha.5114f85");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 2u);
  EXPECT_EQ(x.patch, 3u);
  // Identifiers are split at the dots and kept as text, even numeric ones, and the build part
  // after the plus sign is not among them.
  EXPECT_EQ(x.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(x.to_string(), "1.2.3-rc.1+sha.5114f85");
  EXPECT_TRUE(parse_version("1.0.0-0a.1").has_value());  // leading zero allowed when not numeric
}

}  // namespace
}  // namespace kinora::updater
