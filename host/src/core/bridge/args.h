#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kinora::args {

using Json = nlohmann::json;

// Argument decoding with the texts the page expects:
//   invalid args `key` for command `cmd`: command cmd missing required key key
//   invalid args `key` for command `cmd`: invalid type: integer `5`, expected a string
std::expected<std::string, std::string> text(const Json& args, std::string_view key,
                                             std::string_view command);
std::expected<bool, std::string> boolean(const Json& args, std::string_view key,
                                         std::string_view command);
std::expected<int64_t, std::string> integer(const Json& args, std::string_view key,
                                            std::string_view command);
// Any JSON value except absent; null counts as absent for optional().
std::expected<Json, std::string> value(const Json& args, std::string_view key,
                                       std::string_view command);
std::optional<Json> optional(const Json& args, std::string_view key);

std::string missing_key(std::string_view key, std::string_view command);
std::string invalid_type(std::string_view key, std::string_view command, const Json& got,
                         std::string_view expected);
// The decoder's description of a value: "integer `5`", "map", "null", ...
std::string describe(const Json& value);

}  // namespace kinora::args
