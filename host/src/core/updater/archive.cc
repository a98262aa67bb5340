/*
 * Recognises downloaded bytes by their leading signature and moves content between memory and
 * disk, with ZIP extraction as the central job. Extraction makes two passes over one archive: the
 * first turns each name into a path through safe_entry_path and looks at the stored Unix file
 * type, the second creates folders and files. Nothing is written until the first pass has accepted
 * the whole archive. Failures the code checks for come back as text in std::expected, and the
 * functions share no state between calls.
 */
#include "core/updater/archive.h"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace kinora::updater {
namespace fs = std::filesystem;

namespace {

// Unix mode bits, in octal. The mask separates the file type from the permissions: 0120777 &
// 0170000 gives 0120000, a symbolic link.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeRegular = 0100000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kTypeSymlink = 0120000;

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads a little-endian value: the bytes 3E 00 give 0x003E, which is 62. The casts stop bytes from
// 0x80 up from sign-extending into the high half. The caller must make sure that at + 1 lies
// inside the view.
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

ContentFormat detect_format(std::string_view b) {
  // PK 05 06 is the end-of-directory record, which comes first when a ZIP has no entries.
  if (b.starts_with(std::string_view("PK\x03\x04", 4)) ||
      b.starts_with(std::string_view("PK\x05\x06", 4))) {
    return ContentFormat::zip;
  }
  if (b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    return ContentFormat::msi;
  }
  if (b.starts_with("MZ")) return ContentFormat::pe;
  // The literal is split because \x7FE would be read as one longer hex escape.
  if (b.starts_with("\x7F"
                    "ELF"))
    return ContentFormat::elf;
  return ContentFormat::unknown;
}

bool is_native_elf_executable(std::string_view b) {
#if defined(__x86_64__) || defined(_M_X64)
  constexpr uint16_t kMachine = 62;  // EM_X86_64
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr uint16_t kMachine = 183;  // EM_AARCH64
#endif
  // A 64-bit ELF header is 64 bytes long, so this test covers the fixed offsets read below. On an
  // architecture other than the two above, kMachine is undeclared and the build stops.
  if (b.size() < 64 || detect_format(b) != ContentFormat::elf) return false;
  if (b[4] != 2 || b[5] != 1) return false;  // 64-bit, little-endian
  uint16_t type = le16(b, 16);
  return (type == 2 || type == 3) && le16(b, 18) == kMachine;
}

std::expected<fs::path, std::string> make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("failed to create temporary directory");
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string name(prefix);
    // sizeof counts the terminating NUL, so one is subtracted to choose among 36 characters.
    for (int i = 0; i < 10; ++i) name += kChars[rd() % (sizeof kChars - 1)];
    fs::path dir = base / name;
    // create_directory reports false for an existing name: never reuse one.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      return dir;
    }
    // A name already taken leaves ec clear and leads to another try. A real error, such as a
    // missing parent folder, would just repeat, so it ends the loop.
    if (ec) break;
  }
  return std::unexpected("failed to create temporary directory");
}

std::expected<fs::path, std::string> safe_entry_path(std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected("the archive entry " + quoted(name) + " " + std::string(why));
  };
  if (name.empty()) return refuse("has an empty name");
  if (name[0] == '/' || name[0] == '\\') return refuse("has an absolute path");
  // "C:..." is a drive path and "name:stream" an alternate data stream on Windows.
  if (name.find(':') != std::string_view::npos) return refuse("names a drive or stream");
  fs::path out;
  size_t start = 0;
  // Walks the parts between separators and drops empty and "." ones, so "a/./b//" becomes a/b. A
  // ".." is refused even where the result would stay inside, as in "a/../b".
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    std::string_view part =
        name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (part == "..") return refuse("would be written outside the extraction folder");
    if (!part.empty() && part != ".") out /= fs::path(std::string(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("could not open " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("could not read " + path.string());
  return data;
}

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  // A file already at this path is truncated and overwritten.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("could not create " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test below also catches a write that fails only at
  // that point, for example on a full disk.
  out.close();
  if (!out) return std::unexpected("could not write " + path.string());
  return {};
}

std::expected<void, std::string> extract_zip(std::string_view bytes, const fs::path& dest) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to take ownership of the buffer. It reads straight from bytes, so the
  // view must stay valid until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("could not read the archive: " + why);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // Opening takes over the source only when it succeeds; after a failure it is still ours to
    // free.
    zip_source_free(source);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("could not read the archive: " + why);
  }
  zip_error_fini(&error);

  struct Entry {
    zip_uint64_t index;
    fs::path path;
    bool directory;
  };
  std::vector<Entry> entries;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw)
      return std::unexpected("could not read the archive: " +
                             std::string(zip_strerror(archive.get())));
    std::string_view name = raw;
    auto path = safe_entry_path(name);
    if (!path) return std::unexpected(path.error());
    bool directory = name.ends_with('/') || name.ends_with('\\');
    // A name such as "." reduces to an empty path. That is fine for a folder, but a file would
    // then have dest itself as its target.
    if (path->empty() && !directory)
      return std::unexpected("the archive entry " + quoted(name) + " has an empty name");
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifts down to
      // 0xA1FF, octal 0120777, whose type is a symbolic link. A type of 0 means none was recorded,
      // and it is let through.
      uint32_t type = (attributes >> 16) & kTypeMask;
      if (type == kTypeSymlink)
        return std::unexpected("the archive entry " + quoted(name) + " is a symbolic link");
      if (type == kTypeDirectory) directory = true;
      if (type != 0 && type != kTypeRegular && type != kTypeDirectory) {
        return std::unexpected("the archive entry " + quoted(name) + " is not a regular file");
      }
    }
    entries.push_back({index, dest / *path, directory});
  }

  // Removes everything inside dest, not just what was extracted, so dest must not hold anything
  // worth keeping. The folder itself stays.
  auto undo = [&](std::string why) -> std::expected<void, std::string> {
    std::error_code ec;
    for (const auto& child : fs::directory_iterator(dest, ec)) fs::remove_all(child.path(), ec);
    return std::unexpected(std::move(why));
  };
  std::vector<char> buffer(1 << 16);
  for (const Entry& e : entries) {
    std::error_code ec;
    // An archive may list a file without listing its folder, so the parents are made here. A
    // folder that already exists is no error.
    fs::create_directories(e.directory ? e.path : e.path.parent_path(), ec);
    if (ec) return undo("could not create " + e.path.string() + ": " + ec.message());
    if (e.directory) continue;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), e.index, 0));
    if (!file)
      return undo("could not read the archive: " + std::string(zip_strerror(archive.get())));
    std::ofstream out(e.path, std::ios::binary | std::ios::trunc);
    if (!out) return undo("could not create " + e.path.string());
    for (;;) {
      // Zero marks the end of the entry and a negative count an error; content is copied in pieces
      // of up to 64 KiB.
      zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) {
        return undo("could not read the archive: " + std::string(zip_file_strerror(file.get())));
      }
      if (n == 0) break;
      out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    out.close();
    if (!out) return undo("could not write " + e.path.string());
  }
  return {};
}

}  // namespace kinora::updater
