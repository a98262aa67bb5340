#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kinora::updater {

enum class ContentFormat { zip, pe, msi, elf, unknown };

// Recognised from the leading bytes only.
ContentFormat detect_format(std::string_view bytes);

// Whether `bytes` is an ELF executable this machine can run (64-bit, our byte
// order and instruction set, executable or position-independent).
bool is_native_elf_executable(std::string_view bytes);

// A fresh, empty folder in the system's temporary folder whose name starts
// with `prefix`. Fails with "failed to create temporary directory".
std::expected<std::filesystem::path, std::string> make_temp_dir(std::string_view prefix);

// Checks an entry name before anything is written: no absolute path, no
// drive or stream name, no ".." component; "/" and "\" both separate. The
// result is relative to the extraction folder and may be empty (for "./").
std::expected<std::filesystem::path, std::string> safe_entry_path(std::string_view name);

// Extracts every entry of the ZIP archive `bytes` into the existing folder
// `dest`. All entries are checked first; an entry that would land outside
// `dest`, a link or a special file refuses the whole archive, and nothing is
// written then. A failure half-way removes what was extracted.
std::expected<void, std::string> extract_zip(std::string_view bytes,
                                             const std::filesystem::path& dest);

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes);

}  // namespace kinora::updater
