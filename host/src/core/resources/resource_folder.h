#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/resources/embedded_resources.h"

namespace kinora {

// A built UI folder (ui/dist) read into a resource table, for development:
// the page is then served by the same lookup, types and headers as the
// embedded one. Only regular files inside the folder are taken; links are
// left out, so no request reaches anything outside it.
class ResourceFolder {
 public:
  static std::expected<std::shared_ptr<const ResourceFolder>, std::string> load(
      const std::filesystem::path& dir);

  ResourceTable table() const { return {entries_}; }

 private:
  // Deques: entries point into these, and adding never moves an element.
  std::deque<std::string> keys_;
  std::deque<std::string> packed_;
  std::vector<EmbeddedResource> entries_;
};

}  // namespace kinora
