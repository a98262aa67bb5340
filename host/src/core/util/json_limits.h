#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kinora {

// Far above any document we exchange, far below what exhausts a stack: a
// parsed tree is copied, printed and compared by recursive code.
inline constexpr size_t kMaxJsonDepth = 512;

// Checks the nesting of a JSON text without parsing it: counts "[" and "{"
// outside strings (escapes honoured), iteratively. Says nothing about whether
// the text is otherwise valid JSON.
std::expected<void, std::string> check_json_depth(std::string_view text,
                                                  size_t max_depth = kMaxJsonDepth);

// Parses JSON that came from outside the process (network, page, files):
// the depth check first, then nlohmann's parser. The error is the parser's
// message, or "nesting deeper than N levels".
std::expected<nlohmann::json, std::string> parse_untrusted_json(std::string_view text,
                                                                size_t max_depth = kMaxJsonDepth);

}  // namespace kinora
