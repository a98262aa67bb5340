/*
 * Builds the JavaScript source that the host runs in the page, by joining host values with the
 * embedded script texts. Values pass through the JSON serializer first, so quotes, backslashes and
 * line breaks in them cannot end a literal early. The results are plain strings; running them in
 * the right world is up to the caller.
 */
#include "core/bridge/page_scripts.h"

#include "core/bridge/script_text.h"
#include "core/config/shell_policy.h"

namespace kinora {

namespace {
// JSON text as a JS string literal; U+2028/2029 are legal in JS strings.
std::string js_string(const std::string& text) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string relay_script(std::string_view page_origin) {
  // The constants come first because the relay text reads them.
  return "const kinoraOpenerProtocols = " + shell_policy::opener_protocols_js() + ";\n" +
         "const kinoraAppOrigin = " + js_string(std::string(page_origin)) + ";\n" +
         std::string(script_text::relay());
}

std::string page_globals_script(const nlohmann::json& os_facts, const nlohmann::json& settings) {
  return "Object.defineProperty(window, '__KINORA_OS__', {value: Object.freeze(" +
         json_text(os_facts) +
         "), enumerable: false, configurable: false, writable: false});\n"
         "Object.defineProperty(window, '__KINORA_SETTINGS__', {value: Object.freeze(" +
         json_text(settings) + "), enumerable: false, configurable: false, writable: false});\n" +
         std::string(script_text::window_open());
}

std::string start_files_script(const std::vector<std::pair<std::string, std::string>>& files) {
  nlohmann::json map = nlohmann::json::object();
  // A repeated name keeps the last text.
  for (const auto& [name, text] : files) map[name] = text;
  return "Object.defineProperty(window, '__KINORA_START_FILES__', {value: " + json_text(map) +
         ", enumerable: false, configurable: true, writable: false});\n";
}

std::string push_script(uint64_t channel, const nlohmann::json& payload) {
  nlohmann::json message{{"channel", channel}, {"payload", payload}};
  // Serialized twice: the inner pass makes JSON text, the outer one quotes it, so the event's
  // detail is a string that the receiver has to parse.
  return "document.dispatchEvent(new CustomEvent('kinora:push', {detail: " +
         js_string(json_text(message)) + "}));";
}

}  // namespace kinora
