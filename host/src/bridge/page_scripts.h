#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kinora {

// Runs in the private script world of the top frame only: relays page calls
// to the host, and carries the drag-region and link-click behaviour.
std::string relay_script();

// Runs in the page's own world before any page script: the read-only globals.
std::string page_globals_script(const nlohmann::json& os_facts, const nlohmann::json& settings);

// Script (for the private world) that delivers one host push to the page.
std::string push_script(uint64_t channel, const nlohmann::json& payload);

}  // namespace kinora
