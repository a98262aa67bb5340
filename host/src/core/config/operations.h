#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The page<->host contract, generated from contract/operations.json.
namespace kinora::contract {

enum class Access {
  page,     // the page may call it
  refused,  // registered, so a call is answered "not allowed" rather than "not found"
};

struct Operation {
  std::string_view name;
  Access access;
  // A read-only window question the platform's window answers by this name
  // (the part after "plugin:window|").
  bool window_query;
};

// Every operation the host registers.
std::span<const Operation> operations();

// The cache files handed over with the page, the ones its first screen reads.
std::span<const std::string_view> start_files();

// The window queries, without their "plugin:window|" prefix.
std::vector<std::string> window_queries();

}  // namespace kinora::contract
