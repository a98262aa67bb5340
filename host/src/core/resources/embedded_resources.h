#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kinora {

// One UI file as the build compressed it; `key` is its absolute path.
struct EmbeddedResource {
  const char* key;
  const unsigned char* data;
  size_t packed_size;
  size_t raw_size;
};

struct ResourceTable {
  std::span<const EmbeddedResource> entries;

  const EmbeddedResource* find(std::string_view key) const;
};

// The table generated from the built UI at compile time.
ResourceTable embedded_resources();

struct ServedResource {
  std::string key;
  std::string mime;
  std::string body;
  // A "Link" header value for a page, empty when there is nothing to preload.
  std::string link;
};

// The module scripts a page loads from its own origin, as a "Link" header
// value ("</a.js>; rel=modulepreload, ..."): the engine then fetches them
// along with the page instead of after parsing it. Only script tags written
// as the build writes them count (lower case, double-quoted src), and only
// paths made of URL characters that need no quoting in a header.
std::string module_preload_links(std::string_view html);

// The lookup path for a request path: trailing "/" dropped once,
// percent-decoded as lossy UTF-8, leading "/" removed, empty -> "index.html".
std::string resource_lookup_path(std::string_view request_path);

// Finds the resource for a request path with the fallbacks (path, path.html,
// path/index.html, index.html), decompresses it and types it. Fails only when
// the table itself is broken (no index.html, corrupt data).
std::expected<ServedResource, std::string> serve_resource(const ResourceTable& table,
                                                          std::string_view request_path);

std::string resource_mime_type(std::string_view key, std::string_view body);

std::expected<std::string, std::string> brotli_decompress(const unsigned char* data, size_t size,
                                                          size_t raw_size);

}  // namespace kinora
