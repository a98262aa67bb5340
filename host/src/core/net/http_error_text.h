#pragma once

// The error texts of the updater's HTTP(S) client, the same on every system:
// the page shows them and the tests match them, so the wording lives here
// once.
#include <chrono>
#include <string>
#include <string_view>

namespace kinora::platform::http_text {

// The request never got an answer: bad URL, no connection, TLS failure.
std::string send_failed(std::string_view url, std::string_view why);
// The head arrived but the body broke off.
std::string read_failed(std::string_view url, std::string_view why);
std::string cancelled(std::string_view url);
std::string timed_out(std::string_view url, std::chrono::milliseconds limit);
std::string unsupported_scheme(std::string_view scheme);
std::string refused_redirect(std::string_view url, std::string_view to);
std::string too_many_redirects(std::string_view url);
std::string invalid_proxy(std::string_view proxy, std::string_view why);
std::string ca_file_unusable(std::string_view file, std::string_view why);

}  // namespace kinora::platform::http_text
