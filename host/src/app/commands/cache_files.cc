/*
 * Lets the page read and write text files in the "cache" folder through two bridge commands. A
 * handler decodes its arguments and queues the work on CacheStore, whose worker runs read_json or
 * the writer and then sends the reply. Both build their path with cache_file_path, which checks
 * the name and prepares the folder before a file is touched. Errors travel back as text in
 * std::expected. The free functions do their work on the calling thread.
 */
#include "app/commands/cache_files.h"

#include <system_error>

#include "core/bridge/args.h"
#include "core/bridge/command_bridge.h"
#include "core/util/utf8.h"
#include "platform/files.h"

namespace kinora {

namespace {

// Judges the name by its form, without touching the disk. Both kinds of slash are refused on every
// platform.
bool is_single_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  // Control characters (NUL, tab, newline, DEL) make names that break logs
  // and listings, and no file of the page needs them.
  for (char c : name) {
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 letters would be negative
    // there and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  // A drive prefix ("C:") would make the name absolute on Windows.
  if (name.size() >= 2 && name[1] == ':') return false;
  return true;
}

// ".<name>.tmp-" and six characters of mkstemp's alphabet.
bool is_interrupted_write(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kRandom = 6;
  // The shortest match has 13 characters: the dot, one of the name, five of the mark and six
  // random ones. This also keeps the subtraction below from wrapping.
  if (name.size() < 1 + 1 + kMark.size() + kRandom || name[0] != '.') return false;
  // Counted from the end, so a name that itself contains the mark still matches.
  // ".a.json.tmp-Ab12Cd" has 18 characters, which puts the mark at 18 - 6 - 5 = 7.
  const size_t mark = name.size() - kRandom - kMark.size();
  if (name.substr(mark, kMark.size()) != kMark) return false;
  for (char c : name.substr(name.size() - kRandom)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> cache_file_path(std::string_view filename,
                                                                  const DataDirResolver& data_dir) {
  // Checked before the folder is created, so a refused name leaves nothing behind.
  if (!is_single_name(filename)) {
    return std::unexpected("Недопустимое имя файла: " + std::string(filename));
  }
  auto base = data_dir();
  if (!base) return std::unexpected(std::string("Не удалось получить путь к AppData"));
  std::filesystem::path folder = *base / "cache";
  if (!platform::ensure_private_dir(folder)) {
    return std::unexpected(std::string("Не удалось создать папку cache"));
  }
  return folder / std::string(filename);
}

std::expected<std::string, std::string> read_json(std::string_view filename,
                                                  const DataDirResolver& data_dir) {
  auto path = cache_file_path(filename, data_dir);
  if (!path) return std::unexpected(path.error());
  // Links, pipes and folders count as missing: the host makes none of them.
  auto text = platform::read_regular_file(*path);
  if (!text) {
    if (text.error().unavailable) return std::unexpected(std::string("Файл не найден"));
    return std::unexpected(text.error().text);
  }
  // The text becomes a JSON string in the reply, and that has to be valid UTF-8.
  if (!is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// Neither this function nor read_json parses the text, so malformed JSON is stored and returned as
// it is.
std::expected<void, std::string> write_json(std::string_view filename, std::string_view data,
                                            const DataDirResolver& data_dir) {
  auto path = cache_file_path(filename, data_dir);
  if (!path) return std::unexpected(path.error());
  return platform::write_private_file(*path, data);
}

std::vector<std::pair<std::string, std::string>> read_start_files(
    const std::vector<std::string>& names, const DataDirResolver& data_dir, size_t max_bytes) {
  std::vector<std::pair<std::string, std::string>> files;
  size_t total = 0;
  for (const std::string& name : names) {
    auto text = read_json(name, data_dir);
    // A file that does not fit is skipped and later ones still get their chance: with a limit of
    // 100, sizes 60, 50 and 30 load the first and third. total stays within max_bytes, so the
    // subtraction cannot wrap.
    if (!text || text->size() > max_bytes - total) continue;
    total += text->size();
    files.emplace_back(name, std::move(*text));
  }
  return files;
}

size_t remove_interrupted_writes(const std::filesystem::path& folder) {
  std::error_code ec;
  // A linked cache folder is refused everywhere else; do not clean its target.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return 0;
  size_t removed = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_interrupted_write(it->path().filename().string())) continue;
    // Entries get their own error codes, because an error in `ec` would end the loop.
    std::error_code type_ec;
    // Looks at the entry itself and not at a link's target, so a link with a matching name is
    // removed as a link. Folders stay, since remove() would delete an empty one.
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) continue;
    std::error_code rm_ec;
    if (std::filesystem::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

CacheStore::CacheStore(DataDirResolver data_dir, Writer writer)
    : data_dir_(std::move(data_dir)), writer_(std::move(writer)) {
  // Being first in the single queue, the cleanup cannot delete the temporary file of a write this
  // store has in progress.
  worker_.post([resolve = data_dir_] {
    if (auto base = resolve()) remove_interrupted_writes(*base / "cache");
  });
}

// `done` runs on the worker thread. Capturing `this` works because destroying worker_ finishes the
// queue while the other members still exist.
void CacheStore::read(std::string filename,
                      std::function<void(std::expected<std::string, std::string>)> done) {
  worker_.post([this, filename = std::move(filename), done = std::move(done)] {
    done(read_json(filename, data_dir_));
  });
}

void CacheStore::write(std::string filename, std::string data,
                       std::function<void(std::expected<void, std::string>)> done) {
  worker_.post([this, filename = std::move(filename), data = std::move(data),
                done = std::move(done)] { done(writer_(filename, data, data_dir_)); });
}

void register_cache_commands(CommandBridge& bridge, std::shared_ptr<CacheStore> store) {
  // Arguments are decoded at once; only the file work waits for the worker.
  bridge.add("read_json", [store](const Json& args, const CallContext&, Reply reply) {
    auto name = args::text(args, "filename", "read_json");
    if (!name) return reply(std::unexpected(name.error()));
    store->read(std::move(*name), [reply](std::expected<std::string, std::string> text) {
      if (!text) return reply(std::unexpected(text.error()));
      reply(Json(std::move(*text)));
    });
  });
  // The filename is decoded first, so its error is the one reported when both arguments are bad.
  // Success answers null.
  bridge.add("write_json", [store](const Json& args, const CallContext&, Reply reply) {
    auto name = args::text(args, "filename", "write_json");
    if (!name) return reply(std::unexpected(name.error()));
    auto data = args::text(args, "data", "write_json");
    if (!data) return reply(std::unexpected(data.error()));
    store->write(std::move(*name), std::move(*data), [reply](std::expected<void, std::string> r) {
      if (!r) return reply(std::unexpected(r.error()));
      reply(Json(nullptr));
    });
  });
}

// Creating the store here also queues its cleanup job.
void register_cache_commands(CommandBridge& bridge, DataDirResolver data_dir) {
  register_cache_commands(bridge, std::make_shared<CacheStore>(std::move(data_dir)));
}

}  // namespace kinora
