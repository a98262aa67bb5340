/*
 * Answers a request path with a file from a table of brotli-compressed resources. serve_resource
 * normalises the path, tries a fixed series of keys in the table, unpacks the first hit and
 * derives its MIME type from the key and the unpacked bytes. For an HTML page it also scans the
 * markup for module scripts and returns them as a preload header value. Nothing is cached, so each
 * request unpacks its file again.
 */
#include "core/resources/embedded_resources.h"

#include <brotli/decode.h>

#include <algorithm>

#include "core/util/utf8.h"

namespace kinora {

const EmbeddedResource* ResourceTable::find(std::string_view key) const {
  // A linear scan, so the table needs no order and the first of two equal keys wins. The result
  // points into the storage behind entries and is valid only as long as that is.
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const EmbeddedResource& e) { return key == e.key; });
  return it == entries.end() ? nullptr : &*it;
}

std::string resource_lookup_path(std::string_view request_path) {
  // The slash goes before decoding, so an encoded %2F at the end survives this step. "/docs/"
  // becomes "docs", and "/" becomes empty and then "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) return "index.html";
  // Drops the first character without looking at it, so callers must pass a path that begins with
  // "/".
  return path.substr(1);
}

std::expected<std::string, std::string> brotli_decompress(const unsigned char* data, size_t size,
                                                          size_t raw_size) {
  std::string out(raw_size, '\0');
  size_t out_size = raw_size;
  auto result =
      BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // The buffer has exactly raw_size bytes: longer output makes the decoder fail, and shorter
  // output shows up in out_size.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != raw_size) {
    return std::unexpected("embedded resource is corrupt");
  }
  return out;
}

std::string resource_mime_type(std::string_view key, std::string_view body) {
  // The content is checked before the extension, so a WAVE file is typed as audio whatever its key
  // says.
  if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WAVE") {
    return "audio/x-wav";
  }
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension. The
  // comparisons below are case-sensitive.
  std::string_view ext =
      dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
          ? std::string_view{}
          : key.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "wav") return "audio/x-wav";
  return "application/octet-stream";
}

namespace {

bool plain_origin_path(std::string_view src) {
  // A second slash would make the path name another host, as in "//host/a.js".
  if (src.size() < 2 || src[0] != '/' || src[1] == '/') return false;
  for (char c : src) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string module_preload_links(std::string_view html) {
  std::string links;
  for (size_t at = html.find("<script"); at != std::string_view::npos;
       at = html.find("<script", at + 1)) {
    size_t end = html.find('>', at);
    if (end == std::string_view::npos) break;
    std::string_view tag = html.substr(at, end - at);
    // The leading space keeps an attribute such as data-type="module" from matching; the src
    // search below relies on the same.
    if (tag.find(" type=\"module\"") == std::string_view::npos) continue;
    size_t src = tag.find(" src=\"");
    if (src == std::string_view::npos) continue;
    src += 6;
    size_t close = tag.find('"', src);
    if (close == std::string_view::npos) continue;
    std::string_view path = tag.substr(src, close - src);
    if (!plain_origin_path(path)) continue;
    if (!links.empty()) links += ", ";
    links += "<";
    links += path;
    links += ">; rel=modulepreload";
  }
  return links;
}

std::expected<ServedResource, std::string> serve_resource(const ResourceTable& table,
                                                          std::string_view request_path) {
  std::string path = resource_lookup_path(request_path);
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedResource* entry = table.find(key);
    if (!entry) continue;
    auto body = brotli_decompress(entry->data, entry->packed_size, entry->raw_size);
    // A corrupt entry ends the request here instead of falling through to the next candidate.
    if (!body) return std::unexpected(body.error());
    std::string mime = resource_mime_type(key, *body);
    std::string link = mime == "text/html" ? module_preload_links(*body) : std::string();
    return ServedResource{key, std::move(mime), std::move(*body), std::move(link)};
  }
  return std::unexpected("the resource table has no /index.html");
}

}  // namespace kinora
