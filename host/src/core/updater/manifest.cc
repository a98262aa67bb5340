/*
 * Decodes the update endpoint's JSON answer and picks from it the address and signature of one
 * download. The body goes through a depth check, parsing and field checks in that order, and the
 * first failure ends the work with a readable reason. download_target then works on the decoded
 * manifest: it checks the values for the requested platform and puts the chosen address through
 * the https test. Signatures are carried along as text and not verified here. fill_endpoint stands
 * apart from this path and builds the endpoint address from a template.
 */
#include "core/updater/manifest.h"

#include <array>
#include <cctype>

#include "core/bridge/args.h"
#include "core/util/json_limits.h"

namespace kinora::updater {
namespace {

// The cast is needed because std::tolower is undefined for negative values, and a plain char from
// 0x80 up can be negative.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view text, size_t at, std::string_view prefix) {
  // at must not exceed the length of the text, or the subtraction wraps around to a huge value.
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Length of a variable reference "{{name}}" or "%7B%7Bname%7D%7D" at `at`, 0 if none.
size_t match_variable(std::string_view text, size_t at, std::string_view name) {
  // Returns the full length counted from at: "{{target}}" gives 2 + 6 + 2 = 10, and the encoded
  // form 6 + 6 + 6 = 18. nocase applies to the brackets alone; the name must match exactly in both
  // forms. Each substr stays in range because the piece before it has already matched.
  auto exact = [&](std::string_view open, std::string_view close, bool nocase) -> size_t {
    size_t n = at;
    bool ok = nocase ? starts_with_nocase(text, n, open) : text.substr(n).starts_with(open);
    if (!ok) return 0;
    n += open.size();
    if (!text.substr(n).starts_with(name)) return 0;
    n += name.size();
    ok = nocase ? starts_with_nocase(text, n, close) : text.substr(n).starts_with(close);
    if (!ok) return 0;
    return n + close.size() - at;
  };
  if (size_t len = exact("{{", "}}", false)) return len;
  return exact("%7B%7B", "%7D%7D", true);
}

std::string json_error_text(const std::exception& e) {
  // nlohmann prefixes its messages with "[json.exception.xxx] "; the reader does not need it.
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (size_t close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
  }
  return std::string(what);
}

std::string invalid(const std::string& reason) { return "invalid release JSON: " + reason; }

std::expected<std::optional<std::string>, std::string> optional_text(const Json& obj,
                                                                     const char* key) {
  auto it = obj.find(key);
  // A null counts as a missing key, whereas an empty string is kept as a value.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return std::unexpected(
        invalid(std::string("`") + key + "` must be a string, got " + args::describe(*it)));
  }
  return std::optional<std::string>(it->get<std::string>());
}

// After a failure out may hold part of a number, so it is meaningful only when the result is true.
// Signs and spaces are not digits and fail.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// month must lie between 1 and 12, because it indexes the table. February has 28 days in the year
// 1900 and 29 in 2000.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          std::string_view target, std::string_view arch) {
  const std::array<std::pair<std::string_view, std::string_view>, 3> vars = {
      {{"current_version", current_version}, {"target", target}, {"arch", arch}}};
  std::string out;
  out.reserve(endpoint.size());
  for (size_t i = 0; i < endpoint.size();) {
    bool replaced = false;
    if (endpoint[i] == '{' || endpoint[i] == '%') {
      for (const auto& [name, value] : vars) {
        if (size_t len = match_variable(endpoint, i, name)) {
          // The value goes straight to the output and the scan resumes behind the reference, so
          // braces inside a value are not expanded again.
          out += value;
          i += len;
          replaced = true;
          break;
        }
      }
    }
    // Unknown or incomplete references are copied through one character at a time.
    if (!replaced) out += endpoint[i++];
  }
  return out;
}

std::expected<void, std::string> check_rfc3339(std::string_view s) {
  // date-time = full-date ("T" / "t" / " ") partial-time time-offset
  const std::string_view kShort = "premature end of input";
  const std::string_view kChars = "invalid character";
  const std::string_view kRange = "a component is out of range";
  auto fail = [](std::string_view why) { return std::unexpected(std::string(why)); };
  int year, month, day, hour, minute, second;
  auto field = [&](size_t at, size_t n, int& out) -> std::expected<void, std::string> {
    // Length is tested before content, so a field cut off by the end of the text is reported as
    // short even if what remains is not numeric.
    if (at + n > s.size()) return fail(kShort);
    if (!digits(s, at, n, out)) return fail(kChars);
    return {};
  };
  auto sep = [&](size_t at, std::string_view allowed) -> std::expected<void, std::string> {
    if (at >= s.size()) return fail(kShort);
    if (allowed.find(s[at]) == std::string_view::npos) return fail(kChars);
    return {};
  };
  std::expected<void, std::string> r;
  // The chain stops at its first failure, with r holding that error. Once it passes, all six
  // numbers are set and characters 0 to 18 have been matched.
  if (!(r = field(0, 4, year)) || !(r = sep(4, "-")) || !(r = field(5, 2, month)) ||
      !(r = sep(7, "-")) || !(r = field(8, 2, day)) || !(r = sep(10, "Tt ")) ||
      !(r = field(11, 2, hour)) || !(r = sep(13, ":")) || !(r = field(14, 2, minute)) ||
      !(r = sep(16, ":")) || !(r = field(17, 2, second))) {
    return r;
  }
  // The month is tested before days_in_month uses it as an index. Second 60 is accepted because
  // the standard allows leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return fail(kRange);
  }
  // The fixed part takes 19 characters, so a fraction or the offset starts here.
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it; there is no upper limit on how many.
    if (i == start) return fail(i >= s.size() ? kShort : kChars);
  }
  if (i >= s.size()) return fail(kShort);
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    // Positions count from the sign: in +05:30 the hours are at 1, the colon at 3 and the minutes
    // at 4, six characters in all.
    if (!(r = field(i + 1, 2, oh)) || !(r = sep(i + 3, ":")) || !(r = field(i + 4, 2, om))) {
      return r;
    }
    if (oh > 23 || om > 59) return fail(kRange);
    i += 6;
  } else {
    return fail(kChars);
  }
  if (i != s.size()) return fail("trailing input");
  return {};
}

std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body) {
  // Read before any signature check: a hostile depth must not reach the
  // recursive copies below.
  if (auto depth = check_json_depth(body); !depth) return std::unexpected(invalid(depth.error()));
  Json json;
  try {
    json = Json::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(invalid(json_error_text(e)));
  }
  return decode_manifest_value(json);
}

std::expected<UpdateManifest, std::string> decode_manifest_value(const Json& json) {
  if (!json.is_object()) {
    return std::unexpected(invalid("expected an object, got " + args::describe(json)));
  }
  UpdateManifest m;
  // Keeps a full copy of the input, including fields that are not decoded below.
  m.raw = json;

  auto version = json.find("version");
  if (version == json.end()) return std::unexpected(invalid("missing field `version`"));
  if (!version->is_string()) {
    return std::unexpected(invalid("`version` must be a string, got " + args::describe(*version)));
  }
  // text is a view into json and stays valid only as long as that string does; version_text takes
  // its own copy further down. Every leading v is dropped, so "vv1.2.3" is read as "1.2.3".
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_version(text);
  if (!parsed) {
    return std::unexpected(
        invalid("`version` " + version->dump() + " is not a semantic version: " + parsed.error()));
  }
  m.version = std::move(*parsed);
  m.version_text = std::string(text);

  // Pairing each key with the address of its member lets one loop apply the same rule to all four:
  // absent or null leaves the member empty, and a value that is not a string refuses the manifest.
  for (auto [key, field] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date},
                            std::pair{"url", &m.url}, std::pair{"signature", &m.signature}}) {
    auto value = optional_text(json, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  if (m.pub_date) {
    if (auto ok = check_rfc3339(*m.pub_date); !ok) {
      return std::unexpected(invalid("`pub_date` " + Json(*m.pub_date).dump() +
                                     " is not an RFC 3339 date-time: " + ok.error()));
    }
  }
  // A null is treated as absent, which makes download_target use the top-level values. The entries
  // inside are not examined until a platform is asked for, so a malformed one for another platform
  // does not refuse the manifest.
  if (auto it = json.find("platforms"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) {
      return std::unexpected(invalid("`platforms` must be an object, got " + args::describe(*it)));
    }
    m.platforms = *it;
  }
  return m;
}

bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // At least one character must follow the scheme, which also keeps the indexing below in range.
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // Setting bit 0x20 lowers a letter: H is 0x48 and becomes 0x68. The colon and slash already
    // have that bit. The control characters 0x1A and 0x0F would turn into them as well, and it is
    // the scan at the end that rejects those.
    if ((url[i] | 0x20) != kScheme[i]) return false;
  }
  if (url[kScheme.size()] == '/') return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Without the cast, a byte from 0x80 up could be negative and would then be taken for a
    // control character.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

namespace {

// The manifest is not signed: whatever address it names is checked before
// anything is fetched from it.
std::expected<DownloadTarget, std::string> checked(DownloadTarget t) {
  // Dumping the address as JSON puts it in quotes and escapes control characters, so the message
  // stays readable.
  if (!is_https_address(t.url)) {
    return std::unexpected("the update's download address is not an https address: " +
                           Json(t.url).dump());
  }
  return t;
}

}  // namespace

std::expected<DownloadTarget, std::string> download_target(const UpdateManifest& m,
                                                           std::string_view platform_key) {
  const std::string key(platform_key);
  // An object that is present but empty still counts, so the lookup fails instead of falling back.
  if (m.platforms) {
    auto entry = m.platforms->find(key);
    if (entry == m.platforms->end()) {
      return std::unexpected("the release JSON has no `platforms` entry for " + key);
    }
    if (!entry->is_object()) {
      return std::unexpected("the `platforms` entry for " + key + " must be an object, got " +
                             args::describe(*entry));
    }
    DownloadTarget t;
    // Both values are required here, while decoding treats their top-level counterparts as
    // optional.
    for (auto [name, field] : {std::pair{"url", &t.url}, std::pair{"signature", &t.signature}}) {
      auto it = entry->find(name);
      if (it == entry->end() || it->is_null()) {
        return std::unexpected("the `platforms` entry for " + key + " has no `" + name + "`");
      }
      if (!it->is_string()) {
        return std::unexpected("the `platforms` entry for " + key + ": `" + name +
                               "` must be a string, got " + args::describe(*it));
      }
      *field = it->get<std::string>();
    }
    return checked(std::move(t));
  }
  // Without platforms, the one top-level pair serves whatever key is asked for; the key appears
  // only in the messages.
  if (!m.url) return std::unexpected("the release JSON has no `url` for " + key);
  if (!m.signature) return std::unexpected("the release JSON has no `signature` for " + key);
  return checked(DownloadTarget{*m.url, *m.signature});
}

}  // namespace kinora::updater
