#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kinora::updater {

// A semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]).
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers, empty for a release
  std::string build;             // kept for display, ignored by precedence

  std::string to_string() const;
};

// Strict parse; the error says what is wrong and where.
std::expected<Version, std::string> parse_version(std::string_view text);

// Precedence: <0, 0 or >0. Build metadata does not take part.
int compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }

}  // namespace kinora::updater
