/*
 * Recognises a link of the program's own URL scheme among a launch's arguments, remembers the
 * latest one and announces it. hand_over checks the arguments through deep_link_in_args, stores
 * the link under the mutex and then emits it as an event; the bridge handler reads the same stored
 * value through current(). A forwarded launch enters at on_second_instance, which hands over first
 * and then writes a log line from arguments that without_link_queries has shortened and debug_list
 * has quoted.
 */
#include "core/links/deep_link.h"

#include <cstdio>

#include "core/util/utf8.h"

namespace kinora {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<std::string> absolute_url_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':' || i + 1 >= text.size()) return std::nullopt;
  std::string scheme;
  for (size_t k = 0; k < i; ++k) scheme.push_back(lower(text[k]));
  return scheme;
}

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& argv,
                                             std::string_view scheme) {
  if (argv.size() != 2) return std::nullopt;
  auto got = absolute_url_scheme(argv[1]);
  // Equal lengths are required before the loop, which indexes both strings with the same i.
  if (!got || got->size() != scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if ((*got)[i] != lower(scheme[i])) return std::nullopt;
  }
  // The link goes back as it was typed; lower-casing serves the comparison alone.
  return argv[1];
}

bool DeepLinkService::hand_over(const std::vector<std::string>& argv) {
  auto url = deep_link_in_args(argv, scheme_);
  if (!url) return false;
  {
    std::lock_guard lock(mutex_);
    current_ = *url;
  }
  // Emitted after the lock is released, because a listener that called current() on this thread
  // would otherwise block on the mutex. The value is stored first, so such a call already finds
  // the new link.
  bus_.emit(kDeepLinkEvent, Json::array({*url}));
  return true;
}

std::optional<std::string> DeepLinkService::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void register_deep_link_service(CommandBridge& bridge, std::shared_ptr<DeepLinkService> service) {
  bridge.add_sync(kDeepLinkGetCurrent,
                  [service = std::move(service)](const Json&, const CallContext&) -> CallResult {
                    auto url = service->current();
                    if (!url) return Json(nullptr);
                    return Json::array({*url});
                  });
  // The scheme is bound to the program when it is installed, never by the
  // page: these exist so that the permission check refuses them by name
  // instead of calling them unknown. The page cannot reach the handler.
  for (const char* op : kDeepLinkRegistration) {
    bridge.add_sync(std::string(op), [](const Json&, const CallContext&) -> CallResult {
      return std::unexpected(std::string("the link scheme is registered at installation"));
    });
  }
}

namespace {

// Decodes the UTF-8 sequence at s[i] (valid input) and advances past it.
long next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or four
  // bytes. For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9.
  long cp = len == 1 ? b : b & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  i += len;
  return cp;
}

void append_debug_text(std::string& out, std::string_view raw) {
  const std::string s = utf8_lossy(raw);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Kept so that a character needing no escape is copied as its original bytes, with no
    // re-encoding from cp.
    size_t start = i;
    long cp = next_code_point(s, i);
    char buf[24];
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp >= 0 && (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))) {
          std::snprintf(buf, sizeof buf, "\\u{%lx}", cp);
          out += buf;
        } else {
          out.append(s.substr(start, i - start));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_debug_text(out, items[i]);
  }
  out += "]";
  return out;
}

std::vector<std::string> without_link_queries(const std::vector<std::string>& argv,
                                              std::string_view scheme) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  for (const std::string& arg : argv) {
    bool ours = arg.size() > scheme.size() && arg[scheme.size()] == ':';
    for (size_t i = 0; ours && i < scheme.size(); ++i) ours = lower(arg[i]) == lower(scheme[i]);
    size_t query = ours ? arg.find_first_of("?#") : std::string::npos;
    out.push_back(query == std::string::npos ? arg : arg.substr(0, query) + "?\u2026");
  }
  return out;
}

void on_second_instance(DeepLinkService& deep_link, const std::vector<std::string>& argv,
                        const std::string&, std::ostream& out) {
  deep_link.hand_over(argv);
  out << "A new app instance was opened with "
      << debug_list(without_link_queries(argv, deep_link.scheme()))
      << " and the deep link event was already triggered" << std::endl;
}

}  // namespace kinora
