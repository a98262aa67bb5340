/*
 * Fills the service settings from a table that ties each environment variable to a struct field
 * and a default. The lookup is passed in, so the same loop works with the process environment or a
 * substitute. A new setting needs a field and a table row, and no change to the loop.
 */
#include "core/config/app_config.h"

#include <cstdlib>

namespace kinora {
namespace {

struct Setting {
  const char* env;
  // Pointer to member, which lets one loop assign every field.
  std::string ServiceSettings::*field;
  const char* fallback;
  bool page;  // the page reads it too
};

// Production defaults; the public key belongs to the release signing key.
const Setting kSettings[] = {
    {"KINORA_API_URL", &ServiceSettings::api_url, "https://api.kinora.example/", true},
    {"KINORA_EVENTS_URL", &ServiceSettings::events_url, "https://events.kinora.example", true},
    {"KINORA_MEDIA_URL", &ServiceSettings::media_url, "https://media.kinora.example", true},
    {"KINORA_SITE_URL", &ServiceSettings::site_url, "https://kinora.example", true},
    {"KINORA_SHORT_SITE_URL", &ServiceSettings::short_site_url, "https://knra.kinora.example",
     true},
    {"KINORA_CORS_PROXY_URL", &ServiceSettings::cors_proxy_url, "https://proxy.kinora.example/",
     true},
    {"KINORA_UPDATE_ENDPOINT", &ServiceSettings::update_endpoint,
     "https://updates.kinora.example/pcapp/{{target}}/{{arch}}/manifest.json", false},
    {"KINORA_UPDATE_PUBKEY", &ServiceSettings::update_pubkey,
     "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzhCMEJDQUI3MkUwNTcyOQpSV1FwVitCeXE3eXdlS"
     "2tRY2VRanBxcXhRbHdvTWJkcVVERDFIVnNoRjJJOHZkeGNiQ2hHYVdUWQo=",
     false},
    {"KINORA_CA_FILE", &ServiceSettings::ca_file, "", false},
    {"KINORA_DISCORD_APP_ID", &ServiceSettings::discord_app_id, "1318245097216540672", false},
};

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The name is copied into a string because getenv needs a terminating NUL, which a string_view
    // does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to empty text counts as unset, so the default applies.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

AppConfig build_app_config(const EnvLookup& env) {
  AppConfig config;
  for (const Setting& s : kSettings) {
    auto value = env(s.env);
    config.settings.*s.field = value ? *value : s.fallback;
    // Defaults are not recorded here. With KINORA_API_URL set, both api_url and the page's map get
    // the value; KINORA_CA_FILE changes ca_file alone.
    if (value && s.page) config.settings.page_overrides[s.env] = *value;
  }
  return config;
}

}  // namespace kinora
