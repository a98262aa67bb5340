/*
 * Creates folders and reads and writes whole files, turning away a path that is itself a reparse
 * point, such as a symbolic link. The functions share no state and report failures as the system's
 * text. Reading also tells a caller whether the failure counts as "no such file"; writing checks
 * the path, then leaves the work to write_file_atomically.
 */
#include <windows.h>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {

namespace {

bool is_reparse_point(const std::filesystem::path& p) {
  DWORD attrs = GetFileAttributesW(p.wstring().c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test an absent path would pass
  // for a reparse point and no new file could be written.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// The folders live under the user's own profile, whose access rules already
// keep other users out; what is checked here is that nothing redirects them.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  // create_directories also succeeds on an existing link to a folder; GetFileAttributesW describes
  // the link itself, so the link shows here.
  DWORD attrs = GetFileAttributesW(dir.wstring().c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_error_text());
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(system_error_text(ERROR_CANT_ACCESS_FILE));
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(system_error_text(ERROR_DIRECTORY));
  return {};
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
  win::Handle file(CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    DWORD err = GetLastError();
    // Opening a folder without FILE_FLAG_BACKUP_SEMANTICS gives ERROR_ACCESS_DENIED, so it counts
    // as missing, as does a file this user may not read.
    bool missing =
        err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_ACCESS_DENIED;
    return std::unexpected(ReadFailure{missing, system_error_text(static_cast<int>(err))});
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return std::unexpected(ReadFailure{true, {}});
  }
  std::string out;
  char buf[64 * 1024];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return std::unexpected(ReadFailure{false, win::last_error_text()});
    }
    // A successful read of 0 bytes marks the end: a 100 KiB file gives 65536, 36864, then 0.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view data) {
  if (is_reparse_point(path)) return std::unexpected(system_error_text(ERROR_CANT_ACCESS_FILE));
  return write_file_atomically(path, data, 0600);
}

}  // namespace kinora::platform
