/*
 * Parses semantic versions strictly, orders them by precedence and prints them back. Parsing peels
 * the text from the right, first build metadata, then pre-release, and splits what remains into
 * three numbers. Because the parser refuses leading zeros, comparison can order numeric
 * identifiers as text, whatever their length. A Version filled in by hand has to keep that rule
 * for the ordering to hold.
 */
#include "core/updater/semver.h"

#include <limits>

namespace kinora::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// False for an empty string, so an empty identifier never counts as numeric.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

std::expected<uint64_t, std::string> parse_number(std::string_view s, const char* what) {
  if (s.empty()) return std::unexpected(std::string("empty ") + what + " version number");
  if (!all_digits(s)) {
    return std::unexpected("invalid character in " + std::string(what) + " version number");
  }
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(std::string("leading zero in ") + what + " version number");
  }
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a final digit 5 still fits and gives the 64-bit maximum, while 6 is
    // refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return std::unexpected(std::string(what) + " version number is too large");
    }
    v = v * 10 + d;
  }
  return v;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s,
                                                                       bool numeric_rules,
                                                                       const char* what) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches "", "a..b" and a trailing dot as in "a.", where the last round starts at the end of
    // the text. "1.0.0-" and "1.0.0+" therefore fail.
    if (id.empty()) return std::unexpected(std::string("empty identifier in ") + what);
    for (char c : id) {
      if (!is_ident_char(c)) return std::unexpected(std::string("invalid character in ") + what);
    }
    // Only the pre-release has this rule: "1.0.0-01" is refused, "1.0.0+01" is accepted, and "0"
    // or "01a" pass in both.
    if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected(std::string("leading zero in numeric ") + what + " identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer one is larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Digit strings of equal length sort as text just as they do by value, so no conversion can
    // overflow.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;  // numeric identifiers have lower precedence
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty version");
  Version v;
  std::string_view rest = text;
  // Build metadata comes off first because it may itself hold a "-": in "1.0.0+a-b" the dash must
  // not start a pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false, "build metadata");
    if (!build) return std::unexpected(build.error());
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Splitting at the first dash leaves later ones inside the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true, "pre-release");
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::string_view parts[3];
  const char* names[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    // For "1.2" the second round finds no dot and names "patch", the part that should have
    // followed.
    if (i < 2 && dot == std::string_view::npos) {
      return std::unexpected(std::string("expected three version numbers, missing ") +
                             names[i + 1]);
    }
    if (i == 2 && dot != std::string_view::npos) {
      return std::unexpected("unexpected '.' after the patch version number");
    }
    parts[i] = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release sorts before the release it leads up to.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc sorts before
  // 1.0.0-rc.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The first identifier gets the dash and the later ones a dot, so "rc" and "1" print as "-rc.1".
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace kinora::updater
