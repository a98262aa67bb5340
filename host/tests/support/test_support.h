#pragma once

// Small helpers the host tests share, on Linux and on Windows: scratch
// folders and whole-file I/O.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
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
