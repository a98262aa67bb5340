#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Protection of the short secrets (tokens) the page keeps in its storage,
// readable by the current user only; the result is Base64. Linux seals with
// a random per-user key kept in `key_file` (0600, created on first use);
// Windows uses the system's data protection for the user and has no key file.
namespace kinora::platform {

std::expected<std::string, std::string> protect_text(const std::filesystem::path& key_file,
                                                     std::string_view text);

// Fails for anything that is not an untouched value this user sealed, never
// answering a wrong text. A value that is not in protected form at all (an
// older plain value) fails with exactly "text is not in protected form", so
// the page can tell it from a sealed one it cannot open.
std::expected<std::string, std::string> unprotect_text(const std::filesystem::path& key_file,
                                                       std::string_view sealed);

}  // namespace kinora::platform
