/*
 * Checks the way from an update endpoint to a download address: placeholders in the endpoint are
 * filled in, the release JSON is decoded and validated, and the entry for one platform is looked
 * up. It all works on strings in memory, mostly as tables of input and expected result. Decoding
 * and lookup return either a value or an error text, and the texts are compared because they have
 * to name the field at fault. A lookup needs a manifest that decoded without error, so the lookup
 * tests decode first.
 */
#include <gtest/gtest.h>

#include "core/updater/manifest.h"

namespace kinora::updater {
namespace {

TEST(UpdaterManifest, FillsEndpointVariables) {
  struct Case {
    const char* endpoint;
    const char* expected;
  };
  // A placeholder is filled wherever it occurs, with plain braces or with percent-encoded ones in
  // either letter case. Both ends must use the same form, so %7B%7Barch}} stays as it is, and so
  // do unknown names and placeholders with a brace missing.
  const Case cases[] = {
      {"https://u.example/pcapp/{{target}}/{{arch}}/manifest.json",
       "https://u.example/pcapp/linux/x86_64/manifest.json"},
      {"https://u.example/pcapp/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/manifest.json",
       "https://u.example/pcapp/linux/x86_64/manifest.json"},
      {"https://u.example/%7b%7bcurrent_version%7d%7d?v={{current_version}}",
       "https://u.example/0.5.6?v=0.5.6"},
      {"https://u.example/{{arch}}{{arch}}/%7B%7Barch}}",
       "https://u.example/x86_64x86_64/%7B%7Barch}}"},
      {"https://u.example/{{unknown}}/{{target}/{target}}",
       "https://u.example/{{unknown}}/{{target}/{target}}"},
      {"https://u.example/%7B%7Btarget%7D", "https://u.example/%7B%7Btarget%7D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_endpoint(c.endpoint, "0.5.6", "linux", "x86_64"), c.expected) << c.endpoint;
  }
}

TEST(UpdaterManifest, DecodesAllFields) {
  // The version has two leading v's and both are dropped. parse_version refuses such a prefix, so
  // it has to be removed before parsing.
  auto m =
      decode_manifest(R"({"version":"vv0.5.7","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://d.example/k","signature":"c2ln"}},"extra":[1]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version_text, "0.5.7");
  EXPECT_EQ(m->version.to_string(), "0.5.7");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  // Fields the decoder does not know are no error and stay available in raw.
  EXPECT_EQ(m->raw["extra"], Json::array({1}));
  auto t = download_target(*m, "linux-x86_64");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->url, "https://d.example/k");
  EXPECT_EQ(t->signature, "c2ln");
}

TEST(UpdaterManifest, DecodingErrorsNameTheProblem) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Some rows give the whole message and others just the telling part, so the check below searches
  // for the text instead of comparing it. Only a lower-case v is dropped, which is why "V0.5.7" is
  // refused. 30 February has the right form but is no real day, so it gets the range message and
  // not the character one.
  const Case cases[] = {
      {"{\"version\": \"1.0.0\"", "invalid release JSON: parse error"},
      {"[1]", "invalid release JSON: expected an object, got sequence"},
      {"{}", "invalid release JSON: missing field `version`"},
      {R"({"version": 5})", "invalid release JSON: `version` must be a string, got integer `5`"},
      {R"({"version": "0.5"})",
       "invalid release JSON: `version` \"0.5\" is not a semantic version"},
      {R"({"version": "V0.5.7"})", "is not a semantic version"},
      {R"({"version": "0.5.7", "notes": 1})", "`notes` must be a string"},
      {R"({"version": "0.5.7", "url": true})", "`url` must be a string"},
      {R"({"version": "0.5.7", "platforms": []})", "`platforms` must be an object, got sequence"},
      {R"({"version": "0.5.7", "pub_date": "yesterday"})",
       "invalid release JSON: `pub_date` \"yesterday\" is not an RFC 3339 date-time: invalid "
       "character"},
      {R"({"version": "0.5.7", "pub_date": "2026-02-30T00:00:00Z"})",
       "`pub_date` \"2026-02-30T00:00:00Z\" is not an RFC 3339 date-time: a component is out of "
       "range"},
      {R"({"version": "0.5.7", "pub_date": 1})", "`pub_date` must be a string"},
  };
  for (const auto& c : cases) {
    auto m = decode_manifest(std::string_view(c.body));
    // Has to stop the test, because error() may be read only when there is no value.
    ASSERT_FALSE(m) << c.body;
    EXPECT_NE(m.error().find(c.expected), std::string::npos) << c.body << " -> " << m.error();
  }
}

TEST(UpdaterManifest, Rfc3339Table) {
  // Accepted besides the usual form are a lower-case t and z, a space in place of the T, a leap
  // second written as 60, fractions of a second and the offset -00:00. The year 2000 has a 29
  // February because it is divisible by 400.
  const char* good[] = {"2026-12-01T10:00:00Z",      "2026-12-01t10:00:00z",
                        "2026-12-01 10:00:00Z",      "2024-02-29T23:59:60.123456+05:30",
                        "2026-01-01T00:00:00-00:00", "2000-02-29T00:00:00Z"};
  for (const char* text : good) EXPECT_TRUE(check_rfc3339(text)) << text;
  struct Bad {
    const char* text;
    const char* reason;
  };
  // The reason depends on where reading stops: input that ends too early, a character that does
  // not fit, a number out of range, or text left over. "+0530" fails at the missing colon and ".Z"
  // at the missing digit. The year 1900 has no 29 February, being divisible by 100 but not by 400.
  const Bad bad[] = {
      {"2026-12-01", "premature end of input"},
      {"2026-12-01T10:00:00", "premature end of input"},
      {"2026-12-01T10:00:00.Z", "invalid character"},
      {"2026-12-01T10:00:00+0530", "invalid character"},
      {"2026-13-01T10:00:00Z", "a component is out of range"},
      {"2023-02-29T10:00:00Z", "a component is out of range"},
      {"1900-02-29T10:00:00Z", "a component is out of range"},
      {"2026-12-01T24:00:00Z", "a component is out of range"},
      {"2026-12-01T10:00:00+24:00", "a component is out of range"},
      {"2026-12-01T10:00:00Zx", "trailing input"},
      {"2026-12-01X10:00:00Z", "invalid character"},
  };
  for (const auto& b : bad) {
    auto r = check_rfc3339(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.reason) << b.text;
  }
}

TEST(UpdaterManifest, DownloadTargetLookup) {
  // A body that does not decode marks the test as failed and yields an empty manifest, so the
  // lookup after it still has something to work on.
  auto decode = [](const char* body) {
    auto m = decode_manifest(std::string_view(body));
    EXPECT_TRUE(m) << body;
    return m.value_or(UpdateManifest{});
  };
  // With `platforms` present the top-level pair is never used.
  auto missing = download_target(decode(R"({"version":"0.5.7","url":"https://top","signature":"s",
                 "platforms":{"windows-x86_64":{"url":"https://w","signature":"s"}}})"),
                                 "linux-x86_64");
  // The top-level pair is complete here, so falling back to it would succeed and hand a Linux
  // system an address not meant for it.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the release JSON has no `platforms` entry for linux-x86_64");

  // Without `platforms` the top-level pair serves whatever target is asked for; the target name
  // then matters only for error messages.
  auto top = download_target(decode(R"({"version":"0.5.7","url":"https://top","signature":"s"})"),
                             "linux-x86_64");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->url, "https://top");

  struct Case {
    const char* body;
    const char* error;
  };
  // The wording tells the two layouts apart: a gap at the top level is blamed on the release JSON,
  // a gap under `platforms` on the entry for that platform.
  const Case cases[] = {
      {R"({"version":"0.5.7","signature":"s"})", "the release JSON has no `url` for linux-x86_64"},
      {R"({"version":"0.5.7","url":"https://top"})",
       "the release JSON has no `signature` for linux-x86_64"},
      {R"({"version":"0.5.7","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "the `platforms` entry for linux-x86_64 has no `signature`"},
      {R"({"version":"0.5.7","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `platforms` entry for linux-x86_64 has no `url`"},
      {R"({"version":"0.5.7","platforms":{"linux-x86_64":"https://x"}})",
       "the `platforms` entry for linux-x86_64 must be an object, got string \"https://x\""},
  };
  for (const auto& c : cases) {
    auto t = download_target(decode(c.body), "linux-x86_64");
    ASSERT_FALSE(t) << c.body;
    EXPECT_EQ(t.error(), c.error);
  }
}

}  // namespace
}  // namespace kinora::updater
