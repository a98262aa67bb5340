#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater/semver.h"

namespace kinora::updater {

using Json = nlohmann::json;

// What the update endpoint answers.
struct UpdateManifest {
  Version version;
  std::string version_text;  // as sent, without the leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // checked to be RFC 3339, kept as sent
  std::optional<Json> platforms;        // object: key -> {url, signature}
  std::optional<std::string> url;
  std::optional<std::string> signature;
  Json raw;
};

struct DownloadTarget {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// Replaces {{current_version}}, {{target}} and {{arch}} and their
// percent-encoded forms (%7B%7Bname%7D%7D, either hex case).
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          std::string_view target, std::string_view arch);

std::expected<void, std::string> check_rfc3339(std::string_view text);

std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body);
std::expected<UpdateManifest, std::string> decode_manifest_value(const Json& json);

// An absolute https address (the scheme in any case) with a host, and no
// spaces or control characters anywhere.
bool is_https_address(std::string_view url);

// The download for `platform_key`: from `platforms` when the manifest has
// it (no fallback to the top-level values then), else the top-level pair.
// Its address must be https.
std::expected<DownloadTarget, std::string> download_target(const UpdateManifest& manifest,
                                                           std::string_view platform_key);

}  // namespace kinora::updater
