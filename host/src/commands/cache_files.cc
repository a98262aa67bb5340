/*
 * Stores and returns the page's texts as files in a cache folder, on behalf of two synchronous
 * bridge commands. Each command decodes its arguments and calls read_json or write_json; both get
 * their path from cache_file_path, so the name check and the folder creation come before the file
 * is touched. The contents pass through as plain strings that are not parsed here, and failures
 * travel back as error strings.
 */
#include "commands/cache_files.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "bridge/args.h"
#include "bridge/command_bridge.h"
#include "platform/system.h"
#include "util/utf8.h"

namespace kinora {

namespace {

// The name is later joined to the cache folder, so a separator or ".." would let it point
// elsewhere. Both slashes are refused on every platform, while "a.json" passes.
bool is_single_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  // A file call that takes a C string would stop at an embedded NUL and open a shorter name.
  if (name.find('\0') != std::string_view::npos) return false;
  // A drive prefix ("C:") would make the name absolute on Windows.
  if (name.size() >= 2 && name[1] == ':') return false;
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> cache_file_path(std::string_view filename,
                                                                  const DataDirResolver& data_dir) {
  if (!is_single_name(filename)) {
    return std::unexpected("Недопустимое имя файла: " + std::string(filename));
  }
  auto base = data_dir();
  if (!base) return std::unexpected(std::string("Не удалось получить путь к AppData"));
  std::filesystem::path folder = *base / "cache";
  std::error_code ec;
  // A folder that already exists is no error, so this can run before each read and write.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string("Не удалось создать папку cache"));
  return folder / std::string(filename);
}

std::expected<std::string, std::string> read_json(std::string_view filename,
                                                  const DataDirResolver& data_dir) {
  auto path = cache_file_path(filename, data_dir);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  auto status = std::filesystem::status(*path, ec);
  // Tested ahead of the open so that a missing file gets this fixed text, not a system error.
  if (ec || !std::filesystem::exists(status)) return std::unexpected(std::string("Файл не найден"));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(platform::system_error_text(errno));
  std::ostringstream out;
  out << in.rdbuf();
  // Inserting nothing sets the fail bit on out, not on in, so an empty file passes and yields an
  // empty string.
  if (in.bad()) return std::unexpected(platform::system_error_text(errno));
  std::string text = out.str();
  // The text becomes a JSON string, and nlohmann's dump throws on invalid UTF-8 by default, so bad
  // bytes are turned into an error here.
  if (!is_valid_utf8(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, std::string> write_json(std::string_view filename, std::string_view data,
                                            const DataDirResolver& data_dir) {
  auto path = cache_file_path(filename, data_dir);
  if (!path) return std::unexpected(path.error());
  return platform::write_file_atomically(*path, data);
}

// The handlers outlive this call, so each captures its own copy of data_dir.
void register_cache_commands(CommandBridge& bridge, DataDirResolver data_dir) {
  bridge.add_sync("read_json", [data_dir](const Json& args, const CallContext&) -> CallResult {
    auto name = args::text(args, "filename", "read_json");
    if (!name) return std::unexpected(name.error());
    auto text = read_json(*name, data_dir);
    if (!text) return std::unexpected(text.error());
    return Json(*text);
  });
  bridge.add_sync("write_json", [data_dir](const Json& args, const CallContext&) -> CallResult {
    auto name = args::text(args, "filename", "write_json");
    if (!name) return std::unexpected(name.error());
    auto data = args::text(args, "data", "write_json");
    if (!data) return std::unexpected(data.error());
    if (auto r = write_json(*name, *data, data_dir); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
}

}  // namespace kinora
