/*
 * Reads a folder from disk into the same kind of table that the embedded resources use. load walks
 * the tree, compresses each regular file in memory and collects keys, packed bytes and raw sizes
 * in step; a second pass then builds the entries that point to them. It is all or nothing: a file
 * that cannot be read or compressed, a failed listing or an absent index.html returns an error and
 * no folder.
 */
#include "core/resources/resource_folder.h"

#include <brotli/encode.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace kinora {

namespace {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table's entries are compressed; the fastest setting keeps a start quick.
std::expected<std::string, std::string> compress(const std::string& raw) {
  // Sized for the worst case. size carries the capacity in and the real length out, and the resize
  // below cuts the unused tail.
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MIN_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::unexpected(std::string("cannot compress"));
  }
  out.resize(size);
  return out;
}

}  // namespace

std::expected<std::shared_ptr<const ResourceFolder>, std::string> ResourceFolder::load(
    const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(dir.string() + " is not a folder");
  auto folder = std::make_shared<ResourceFolder>();
  std::vector<size_t> raw_sizes;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A link could lead out of the folder: neither followed nor served.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    auto raw = read_file(it->path());
    if (!raw) return std::unexpected(raw.error());
    auto packed = compress(*raw);
    if (!packed) return std::unexpected(it->path().string() + ": " + packed.error());
    // The key is the path below dir with forward slashes on every platform: for dir "ui/dist", the
    // file "ui/dist/assets/a.js" becomes "/assets/a.js".
    folder->keys_.push_back("/" + it->path().lexically_relative(dir).generic_string());
    folder->packed_.push_back(std::move(*packed));
    raw_sizes.push_back(raw->size());
  }
  // The loop also stops on an error, so this check tells a broken walk from a finished one.
  if (ec) return std::unexpected("cannot list " + dir.string() + ": " + ec.message());
  for (size_t i = 0; i < folder->keys_.size(); ++i) {
    // Entries hold bare pointers into keys_ and packed_, so a table is usable only while its
    // folder is alive.
    folder->entries_.push_back({folder->keys_[i].c_str(),
                                reinterpret_cast<const unsigned char*>(folder->packed_[i].data()),
                                folder->packed_[i].size(), raw_sizes[i]});
  }
  // serve_resource falls back to this key for unknown paths, so a folder without it is turned down
  // at load.
  if (!folder->table().find("/index.html")) {
    return std::unexpected(dir.string() + " has no index.html");
  }
  return folder;
}

}  // namespace kinora
