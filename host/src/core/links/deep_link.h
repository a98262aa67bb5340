#pragma once

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command_bridge.h"
#include "core/bridge/event_bus.h"

namespace kinora {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";
inline constexpr const char* kDeepLinkGetCurrent = "plugin:deep-link|get_current";
// The service's registration operations; the page's permissions refuse them.
inline constexpr const char* kDeepLinkRegistration[] = {
    "plugin:deep-link|register", "plugin:deep-link|unregister", "plugin:deep-link|is_registered"};

// The scheme of an absolute URL, lower-cased: ALPHA *(ALPHA / DIGIT / "+" /
// "-" / ".") then ":" and at least one more character. nullopt otherwise.
std::optional<std::string> absolute_url_scheme(std::string_view text);

// The deep link carried by a launch's arguments (program path first): exactly
// one further argument, an absolute URL of `scheme` (any letter case).
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& argv,
                                             std::string_view scheme);

// Keeps the URL of the registered scheme that the program was last opened
// with. Thread-safe.
class DeepLinkService {
 public:
  // `bus` must outlive the service.
  DeepLinkService(std::string scheme, EventBus& bus) : scheme_(std::move(scheme)), bus_(bus) {}

  // Records the launch's deep link, if it has one, and notifies the page.
  // Used for the program's own command line and for forwarded launches.
  bool hand_over(const std::vector<std::string>& argv);

  std::optional<std::string> current() const;

  const std::string& scheme() const { return scheme_; }

 private:
  std::string scheme_;
  EventBus& bus_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// Adds plugin:deep-link|get_current -> [url] or null, and the registration
// operations, which the permission check refuses.
void register_deep_link_service(CommandBridge& bridge, std::shared_ptr<DeepLinkService> service);

// A list of texts the way a debug print shows it: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& items);

// The arguments fit for a log: every one that starts with `scheme` + ":"
// (any letter case) loses what follows its first "?" or "#", which becomes
// "?…" ("knra://auth?access=x" -> "knra://auth?…"). Sign-in links carry
// tokens there, and standard output may end up in the session journal.
std::vector<std::string> without_link_queries(const std::vector<std::string>& argv,
                                              std::string_view scheme);

// What the first copy does when a later launch forwards its command line:
// the deep-link hand-over, then one line on `out` (links without their
// queries). The working directory is not used.
void on_second_instance(DeepLinkService& deep_link, const std::vector<std::string>& argv,
                        const std::string& cwd, std::ostream& out = std::cout);

}  // namespace kinora
