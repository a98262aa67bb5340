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
};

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
