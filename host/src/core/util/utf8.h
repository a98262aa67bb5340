#pragma once

#include <string>
#include <string_view>

namespace kinora {

// Returns the text with every invalid UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart (the usual "lossy" decoding).
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes %XX escapes into bytes; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace kinora
