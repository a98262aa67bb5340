#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinora {

// Runs in the private script world of the top frame only: relays page calls
// to the host, and carries the drag-region and link-click behaviour.
std::string relay_script(std::string_view page_origin);

// Runs in the page's own world before any page script: the read-only globals.
std::string page_globals_script(const nlohmann::json& os_facts, const nlohmann::json& settings);

// Runs in the page's own world before any page script, on the first load
// only: the cache files the first screen reads, as window.__KINORA_START_FILES__
// (name -> text). The page may delete it once taken.
std::string start_files_script(const std::vector<std::pair<std::string, std::string>>& files);

// Script (for the private world) that delivers one host push to the page.
std::string push_script(uint64_t channel, const nlohmann::json& payload);

}  // namespace kinora
