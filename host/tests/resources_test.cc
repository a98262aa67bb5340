/*
 * Checks how a request path becomes a served resource: decoding the path, finding its key,
 * unpacking the Brotli data, and naming the MIME type and preload link. The fixture builds a small
 * table in memory, so lookup rules can be tested with known keys and bodies. Separate tests call
 * the path decoder and the link extractor directly, and feed in a damaged and an empty table. The
 * last test runs the same lookup over the table generated by the build and compares its page,
 * icon, sound and script with one another.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resources/embedded_resources.h"

namespace kinora {
namespace {

// A small table shaped like the built UI, compressed the way the build does.
class ResourceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/index.html", "<!doctype html><div id=\"root\"></div>");
    add("/assets/index-abc.js", "console.log(1)");
    add("/assets/index-abc.css", "body{}");
    add("/kinora.svg", "<svg/>");
    // The length is given because the literal holds NUL bytes: 4 for RIFF, 4 for the size field
    // and 8 for the rest make 16.
    add("/osuhit.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0'));
    add("/docs.html", "<p>docs</p>");
    add("/guide/index.html", "<p>guide</p>");
    add("/\xD0\xBF.txt", "cyrillic");  // "/п.txt"
    // Entries are built after all the adds, because they keep raw pointers into the strings. A
    // later push_back could reallocate the vectors and move short strings, whose characters live
    // inside the string object.
    for (size_t i = 0; i < raw_.size(); ++i) {
      entries_.push_back({keys_[i].c_str(),
                          reinterpret_cast<const unsigned char*>(packed_[i].data()),
                          packed_[i].size(), raw_[i].size()});
    }
    table_ = ResourceTable{entries_};
  }

  void add(std::string key, std::string raw) {
    // size goes in as the room available and comes back as the bytes written, so the buffer is cut
    // to it after compression.
    size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string out(size, '\0');
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    keys_.push_back(std::move(key));
    raw_.push_back(std::move(raw));
    packed_.push_back(std::move(out));
  }

  // Parallel vectors: index i names the same resource in each. They must stay unchanged once
  // entries_ points into them.
  std::vector<std::string> keys_, raw_, packed_;
  std::vector<EmbeddedResource> entries_;
  ResourceTable table_;
};

TEST_F(ResourceFixture, LookupRules) {
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  };
  // An exact key wins over the page fallback; /docs is found with .html added, /guide with
  // /index.html added. %61 is the letter a, so an encoded ordinary letter reaches the same key as
  // a plain one.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/search", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.js/", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
      {"/kinora.svg", "/kinora.svg", "image/svg+xml"},
      {"/osuhit.wav", "/osuhit.wav", "audio/x-wav"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      // only one trailing slash is dropped
      {"/assets/index-abc.js//", "/index.html", "text/html"},
      // percent-encoded UTF-8 reaches the Cyrillic key
      {"/%D0%BF.txt", "/\xD0\xBF.txt", "application/octet-stream"},
      {"/%61ssets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      // invalid UTF-8 decodes to replacement characters and falls back to the page
      {"/%FF%FE", "/index.html", "text/html"},
      {"/%D0", "/index.html", "text/html"},
      // decodes to a path outside the table
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
      {"/%", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_resource(table_, c.request);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->mime, c.mime);
  }
}

TEST_F(ResourceFixture, ServedBytesAreTheDecompressedContent) {
  auto served = serve_resource(table_, "/assets/index-abc.js/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "console.log(1)");
}

TEST(ModulePreloadLinks, OnlyTheOriginsOwnModuleScripts) {
  struct Case {
    const char* html;
    const char* links;
  };
  // Several scripts are joined with a comma and a space in page order. The src with > and < inside
  // it would otherwise close the link early and add a second one to the header; the one without a
  // closing quote has no known end.
  const Case cases[] = {
      {R"(<script type="module" crossorigin src="/assets/index-a1.js"></script>)",
       "</assets/index-a1.js>; rel=modulepreload"},
      {R"(<script type="module" src="/a.js"></script><script type="module" src="/b.js"></script>)",
       "</a.js>; rel=modulepreload, </b.js>; rel=modulepreload"},
      // classic scripts, inline modules, other origins and paths a header
      // would have to quote are left to the parser
      {R"(<script src="/classic.js"></script>)", ""},
      {R"(<script type="module">import('/x.js')</script>)", ""},
      {R"(<script type="module" src="https://cdn.example/x.js"></script>)", ""},
      {R"(<script type="module" src="//cdn.example/x.js"></script>)", ""},
      {R"(<script type="module" src="/a b.js"></script>)", ""},
      {R"(<script type="module" src="/a.js>; rel=preload, <//evil.example/x.js"></script>)", ""},
      {R"(<script type="module" src="/a.js)", ""},
      {"<!doctype html><div id=\"root\"></div>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(module_preload_links(c.html), c.links);
  }
}

TEST(ResourceLookupPath, DecodingAndFallbacks) {
  // The decoder returns names without the leading slash, while the keys in a served result carry
  // it.
  EXPECT_EQ(resource_lookup_path(""), "index.html");
  EXPECT_EQ(resource_lookup_path("/"), "index.html");
  EXPECT_EQ(resource_lookup_path("/a/"), "a");
  // an invalid byte becomes U+FFFD
  EXPECT_EQ(resource_lookup_path("/a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  // a truncated two-byte sequence is one replacement, the next byte survives
  EXPECT_EQ(resource_lookup_path("/%C3x"), "\xEF\xBF\xBDx");
}

TEST(ResourceTable, BrokenTableIsAnErrorNotACrash) {
  const unsigned char junk[] = {1, 2, 3};
  // The key is found, so the error has to come from unpacking: three bytes that do not yield the
  // 10 promised.
  EmbeddedResource entries[] = {{"/index.html", junk, sizeof junk, 10}};
  auto served = serve_resource(ResourceTable{entries}, "/");
  EXPECT_FALSE(served);
  // An empty table has no index page to fall back to, so even / fails.
  EXPECT_FALSE(serve_resource(ResourceTable{}, "/"));
}

// The table generated from the real UI build.
TEST(EmbeddedTable, HoldsTheBuiltPage) {
  ResourceTable table = embedded_resources();
  // /search is no key, so this also proves the fallback on the real table.
  auto page = serve_resource(table, "/search");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);

  // The window icon, drawn from the page icon by the build: a 128 × 128 PNG.
  auto icon = serve_resource(table, "/kinora-128.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->key, "/kinora-128.png");
  // The height field ends at byte 23, so this guards the reads below.
  ASSERT_GT(icon->body.size(), 24u);
  EXPECT_EQ(icon->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG numbers are big-endian: 00 00 00 80 is 128. Each byte goes through uint8_t first, since a
  // signed char 0x80 would widen to a negative number and fill the upper bits.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(icon->body[at])) << 24) |
           (uint32_t(uint8_t(icon->body[at + 1])) << 16) |
           (uint32_t(uint8_t(icon->body[at + 2])) << 8) | uint32_t(uint8_t(icon->body[at + 3]));
  };
  // An 8-byte signature, a 4-byte chunk length and the 4-byte name IHDR come first, so the width
  // starts at 16 and the height at 20.
  EXPECT_EQ(be32(16), 128u);  // IHDR width
  EXPECT_EQ(be32(20), 128u);  // IHDR height

  auto sound = serve_resource(table, "/osuhit.wav");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->key, "/osuhit.wav");
  EXPECT_EQ(sound->mime, "audio/x-wav");

  // The page's own script, also when asked for with a trailing slash.
  auto src = page->body.find("src=\"/assets/");
  ASSERT_NE(src, std::string::npos);
  // Skips the five characters src=" and takes everything up to the next quote. With src at 100 and
  // the quote at 130 that is 25 characters from 105.
  std::string script = page->body.substr(src + 5, page->body.find('"', src + 5) - src - 5);
  // Comparing the whole header also shows that the page preloads one script and no more.
  EXPECT_EQ(page->link, "<" + script + ">; rel=modulepreload");
  auto js = serve_resource(table, script + "/");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->link, "");
  EXPECT_EQ(js->key, script);
  EXPECT_EQ(js->mime, "text/javascript");
}

}  // namespace
}  // namespace kinora
