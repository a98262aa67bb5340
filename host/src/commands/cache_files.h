#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kinora {

class CommandBridge;

// The folder holding the page's JSON files: the app data folder + "cache".
using DataDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// Full path of one cache file, creating the folder. Refuses anything that is
// not a single plain file name.
std::expected<std::filesystem::path, std::string> cache_file_path(std::string_view filename,
                                                                  const DataDirResolver& data_dir);

std::expected<std::string, std::string> read_json(std::string_view filename,
                                                  const DataDirResolver& data_dir);
std::expected<void, std::string> write_json(std::string_view filename, std::string_view data,
                                            const DataDirResolver& data_dir);

void register_cache_commands(CommandBridge& bridge, DataDirResolver data_dir);

}  // namespace kinora
