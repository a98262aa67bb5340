/*
 * Picks the flagged window questions from the operation table and cuts a fixed-length prefix, so
 * flagged names must carry it.
 */
#include "core/config/operations.h"

namespace kinora::contract {

std::vector<std::string> window_queries() {
  constexpr std::string_view prefix = "plugin:window|";
  std::vector<std::string> out;
  for (const Operation& op : operations()) {
    if (op.window_query) out.emplace_back(op.name.substr(prefix.size()));
  }
  return out;
}

}  // namespace kinora::contract
