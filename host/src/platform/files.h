#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// File access for folders the host keeps for itself (the page's cache
// folder): no links followed, nothing but regular files read, private modes.
namespace kinora::platform {

// Creates `dir` (its missing parents too) closed to other users, or checks an
// existing one: it must be a real folder of this user, not a link to one.
// An existing folder open to others is closed (Linux: 0700).
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

struct ReadFailure {
  // Missing, not accessible, a link or not a regular file: nothing to read.
  bool unavailable = false;
  std::string text;  // the system's text when reading itself failed
};

// Reads a whole regular file without following a link at `path` and without
// waiting on a named pipe or device.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path);

// Replaces `path` atomically with a file only this user can read (0600).
// Refuses (the system's "too many levels of symbolic links" text) when
// `path` is a link.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view data);

}  // namespace kinora::platform
