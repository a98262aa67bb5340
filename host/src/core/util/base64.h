#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kinora {

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64; spaces and line breaks are skipped, anything else
// that is not Base64 fails with "invalid base64".
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kinora
