#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kinora {

class CommandBridge;

// Seals short secrets (tokens) the page keeps in its storage, for the current
// user, in the platform's way (platform/protect.h). `key_file` is where a
// platform without a system keystore keeps its key.
class TextProtector {
 public:
  explicit TextProtector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  std::expected<std::string, std::string> protect(std::string_view text) const;
  // Fails for anything that was not sealed with this user's key, so callers
  // can tell an older plain value from a protected one.
  std::expected<std::string, std::string> unprotect(std::string_view text) const;

 private:
  std::filesystem::path key_file_;
};

void register_protect_commands(CommandBridge& bridge, TextProtector protector);

}  // namespace kinora
