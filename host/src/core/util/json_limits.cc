/*
 * Limits how deeply JSON may nest before it reaches nlohmann's parser. A single pass tracks the
 * open brackets and whether it is inside a string, and the parser runs only if that pass succeeds.
 */
#include "core/util/json_limits.h"

namespace kinora {

std::expected<void, std::string> check_json_depth(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // whatever follows is escaped, "\"" included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // The limit itself is allowed: with max_depth 2, "[[]]" passes and "[[[" fails at its
        // third bracket.
        if (++depth > max_depth) {
          return std::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels");
        }
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

std::expected<nlohmann::json, std::string> parse_untrusted_json(std::string_view text,
                                                                size_t max_depth) {
  if (auto ok = check_json_depth(text, max_depth); !ok) return std::unexpected(ok.error());
  // The parser reports malformed text by throwing; callers get that message as an ordinary error.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace kinora
