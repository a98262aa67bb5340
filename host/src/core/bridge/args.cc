/*
 * Reads single arguments out of a call's JSON object and words the error when one is absent or of
 * the wrong type. The readers share one path: find locates the key, missing_key answers for an
 * absent one, and invalid_type, with the help of describe, for a mismatch. Text is not converted
 * to numbers or booleans, so "5" is refused as an integer.
 */
#include "core/bridge/args.h"

namespace kinora::args {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // nlohmann stores signed and unsigned integers apart; reading this kind as uint64_t keeps
    // values above INT64_MAX from printing as negative.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // dump adds the quotes and escapes, so the text a shows as string "a".
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached by nlohmann's binary and discarded values.
    default:
      return "value";
  }
}

std::string missing_key(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_type(std::string_view key, std::string_view command, const Json& got,
                         std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: " + describe(got) + ", expected " + std::string(expected);
}

namespace {
// Arguments that are not an object act as if the key were absent. The pointer leads into args, so
// it holds only while args lives unchanged. A key set to null is found and gives a non-null
// pointer.
const Json* find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::expected<std::string, std::string> text(const Json& args, std::string_view key,
                                             std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return std::unexpected(missing_key(key, command));
  if (!v->is_string()) return std::unexpected(invalid_type(key, command, *v, "a string"));
  return v->get<std::string>();
}

std::expected<bool, std::string> boolean(const Json& args, std::string_view key,
                                         std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return std::unexpected(missing_key(key, command));
  if (!v->is_boolean()) return std::unexpected(invalid_type(key, command, *v, "a boolean"));
  return v->get<bool>();
}

std::expected<int64_t, std::string> integer(const Json& args, std::string_view key,
                                            std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return std::unexpected(missing_key(key, command));
  // nlohmann keeps values above INT64_MAX as unsigned; reading those as
  // int64_t would wrap them (2^64-1 to -1).
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
    // The first value refused here is 2^63. It is an integer, so the text says invalid value, not
    // invalid type.
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command) + "`: invalid value: " + describe(*v) +
                           ", expected i64");
  }
  // True for signed and unsigned storage alike, so a 5 kept as unsigned is read here, while 5.0 is
  // a float and is refused.
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::unexpected(invalid_type(key, command, *v, "an integer"));
}

std::expected<Json, std::string> value(const Json& args, std::string_view key,
                                       std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return std::unexpected(missing_key(key, command));
  // A null is returned as a value here, unlike in optional.
  return *v;
}

// Has no way to report a wrong type, so the caller must check the kind of what it gets.
std::optional<Json> optional(const Json& args, std::string_view key) {
  const Json* v = find(args, key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

}  // namespace kinora::args
