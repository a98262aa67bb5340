#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinora::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // set in order, replacing
  std::optional<std::chrono::milliseconds> timeout;          // whole request, body included
  std::optional<std::string> proxy;                          // proxy URL
  // The address and every redirect must be https; a redirect elsewhere ends
  // the request with an error before it is followed.
  bool https_only = false;
};

struct HttpResponseHead {
  int status = 0;
  std::optional<uint64_t> content_length;  // only when the server declared one
};

// Gets the head; returns whether to read the body.
using HeadHandler = std::function<bool(const HttpResponseHead&)>;
// Gets each piece of the body as it arrives; an error stops the transfer.
using ChunkHandler = std::function<std::expected<void, std::string>(std::string_view)>;

struct HttpClientOptions {
  // A PEM file of CA certificates trusted in addition to the system's.
  std::string extra_ca_file;
};

// A blocking HTTP(S) client for worker threads; never call it from the
// window's thread. Safe to use from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Network, TLS and timeout failures are errors; any HTTP status is not.
  virtual std::expected<HttpResponseHead, std::string> get(const HttpRequest& request,
                                                           const HeadHandler& on_head,
                                                           const ChunkHandler& on_chunk) = 0;

  // Ends every request in flight with an error, at once, and fails every
  // later one: the program is closing.
  virtual void cancel_all() = 0;
};

// Where a download waits until it is installed: beside the executable the
// update replaces (Linux), or in the user's temporary folder, where the
// installer goes too (Windows).
std::filesystem::path download_folder(const std::filesystem::path& executable);

// Opens a new file at `path` for writing, readable and writable by this
// user only (0600); fails when anything is there already, a link included.
std::expected<std::FILE*, std::string> create_private_file(const std::filesystem::path& path);

// Never fails: a CA file that cannot be loaded makes every request fail with
// a text saying so, which is where the page sees it.
std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options);

}  // namespace kinora::platform
