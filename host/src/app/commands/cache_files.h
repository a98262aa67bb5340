#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/worker_pool.h"

namespace kinora {

class CommandBridge;

// The folder holding the page's JSON files: the app data folder + "cache".
using DataDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// Full path of one cache file, creating the folder (private to the user).
// Refuses anything that is not a single plain file name, and a cache folder
// that is a link.
std::expected<std::filesystem::path, std::string> cache_file_path(std::string_view filename,
                                                                  const DataDirResolver& data_dir);

// Blocking: run them on CacheStore's worker, not on the window's thread.
std::expected<std::string, std::string> read_json(std::string_view filename,
                                                  const DataDirResolver& data_dir);
std::expected<void, std::string> write_json(std::string_view filename, std::string_view data,
                                            const DataDirResolver& data_dir);

// The named cache files that read as read_json would read them, in order,
// while their total stays within `max_bytes`; the rest are left out, for the
// page to read (and report) itself. Blocking: for start-up, before the page
// exists and so before any write of it.
std::vector<std::pair<std::string, std::string>> read_start_files(
    const std::vector<std::string>& names, const DataDirResolver& data_dir, size_t max_bytes);

// Removes what interrupted writes left in `folder` (".<name>.tmp-XXXXXX",
// the temporary files of the atomic write). Returns how many went.
size_t remove_interrupted_writes(const std::filesystem::path& folder);

// Runs the file commands one at a time, in call order, on one worker thread:
// a read issued after a write sees that write, and a slow disk never holds
// the window. The first job clears leftovers of interrupted writes, so it
// runs before any read.
class CacheStore {
 public:
  using Writer = std::function<std::expected<void, std::string>(
      std::string_view filename, std::string_view data, const DataDirResolver& data_dir)>;

  explicit CacheStore(DataDirResolver data_dir, Writer writer = write_json);
  // Finishes the queued work first: a write the page was told about is
  // never dropped at exit.
  ~CacheStore() = default;

  void read(std::string filename,
            std::function<void(std::expected<std::string, std::string>)> done);
  void write(std::string filename, std::string data,
             std::function<void(std::expected<void, std::string>)> done);

 private:
  DataDirResolver data_dir_;
  Writer writer_;
  WorkerPool worker_{1};  // declared last: joined before the rest goes
};

void register_cache_commands(CommandBridge& bridge, std::shared_ptr<CacheStore> store);
void register_cache_commands(CommandBridge& bridge, DataDirResolver data_dir);

}  // namespace kinora
