#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kinora::platform {

// The per-user local (not roaming) folder of the application, where the web
// view keeps its profile: caches there must not travel with the user.
std::expected<std::filesystem::path, std::string> webview_data_dir(std::string_view identifier);

}  // namespace kinora::platform
