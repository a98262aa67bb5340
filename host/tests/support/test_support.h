#pragma once

// Small helpers the host tests share, on Linux and on Windows: scratch
// folders and whole-file I/O.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kinora::test {

// A fresh folder under the temporary directory, removed with everything in
// it when the test ends. Its name is random and the folder is created only
// when no entry of that name exists, so it is never one planted or shared.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kinora-test-") {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = base / (std::string(prefix) + random_suffix());
      std::error_code ec;
      // create_directory answers false, not an error, for an existing entry.
      if (fs::create_directory(candidate, ec)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        path_ = std::move(candidate);
        return;
      }
      if (ec)
        throw std::runtime_error("cannot create a scratch folder in " + base.string() + ": " +
                                 ec.message());
    }
    throw std::runtime_error("no free scratch folder name in " + base.string());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Every entry below the folder, relative and sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      out.push_back(std::filesystem::relative(e.path(), path_).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static std::string random_suffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string out;
    for (int i = 0; i < 10; ++i) out.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    return out;
  }

  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then puts back
// what was there. On Windows the C runtime passes it on to the system's
// environment block, which GetTempPathW and child processes read.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(name_, value.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      set(name_, old_->c_str());
    else
      unset(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#if defined(_WIN32)
  static void set(const char* name, const char* value) { _putenv_s(name, value); }
  // An empty value removes the variable.
  static void unset(const char* name) { _putenv_s(name, ""); }
#else
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
  static void unset(const char* name) { ::unsetenv(name); }
#endif

  const char* name_;
  std::optional<std::string> old_;
};

// The variable the system's temporary folder is taken from.
#if defined(_WIN32)
inline constexpr const char* kTempDirVariable = "TMP";
#else
inline constexpr const char* kTempDirVariable = "TMPDIR";
#endif

// Makes `link` a symbolic link to `target`. False where the system makes
// none: Wine 8 answers success and makes nothing, so a test skips there.
#if defined(_WIN32)
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool directory);  // windows/win_test_support.cc
#else
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                         bool directory) {
  if (directory)
    std::filesystem::create_directory_symlink(target, link);
  else
    std::filesystem::create_symlink(target, link);
  return true;
}
#endif

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace kinora::test
