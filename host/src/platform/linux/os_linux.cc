/*
 * Reports system version, architecture, host name and locale, and hands addresses to the desktop's
 * default application. The functions share no state and query the system on each call.
 */
#include <gio/gio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux/glib_handles.h"
#include "platform/shell.h"

namespace kinora::platform {

namespace {
std::string os_release_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VERSION_ID=")) {
      std::string v = line.substr(11);
      // Turns "24.04" in double quotes into 24.04. The size check keeps a lone quote from counting
      // as a pair.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  // Without a VERSION_ID line the kernel release stands in.
  utsname u{};
  return uname(&u) == 0 ? u.release : "";
}

std::string machine_arch() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}
}  // namespace

nlohmann::json os_facts() {
  return {{"eol", "\n"},
          {"os_type", "linux"},
          {"platform", "linux"},
          {"family", "unix"},
          {"version", os_release_version()},
          {"arch", machine_arch()},
          {"exe_extension", ""}};
}

std::string os_hostname() {
  // The call is offered one byte less than the buffer, so the last zero still ends a truncated
  // name.
  char buf[256] = {};
  return gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
}

std::string os_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v || std::string_view(v) == "C" || std::string_view(v) == "POSIX") continue;
    std::string tag = v;
    // de_DE.UTF-8 is cut to de_DE, then becomes de-DE.
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return "en-US";
}

std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, out(error))) {
    return std::unexpected(error ? error->message : "cannot open " + uri);
  }
  return {};
}

}  // namespace kinora::platform
