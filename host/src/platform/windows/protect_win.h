#pragma once

#include <expected>
#include <string>
#include <string_view>

// Protection of stored token texts on Windows: the system's data protection
// for the current user (DPAPI), the result in Base64.
namespace kinora::platform {

std::expected<std::string, std::string> protect_for_user(std::string_view text);

// Fails for anything that is not an untouched value sealed by this user:
// never a wrong text.
std::expected<std::string, std::string> unprotect_for_user(std::string_view sealed);

}  // namespace kinora::platform
