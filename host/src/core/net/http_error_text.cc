/*
 * Builds the error sentences of an HTTP client from the URL, reason or limit of a failure. Each
 * function passes its fixed wording and its arguments to join, which copies them into one new
 * string; nothing is escaped, shortened or translated on the way.
 */
#include "core/net/http_error_text.h"

namespace kinora::platform::http_text {

namespace {
// The parts are views, so they need to live only until join returns. That is why timed_out can
// pass the temporary string made by std::to_string.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}
}  // namespace

std::string send_failed(std::string_view url, std::string_view why) {
  return join({"error sending request for url (", url, "): ", why});
}

std::string read_failed(std::string_view url, std::string_view why) {
  return join({"error reading the response body from ", url, ": ", why});
}

std::string cancelled(std::string_view url) {
  return join({"the request to ", url, " was cancelled"});
}

// The limit is printed as a plain millisecond count: 30 seconds reads "timed out after 30000 ms".
std::string timed_out(std::string_view url, std::chrono::milliseconds limit) {
  return join({"the request to ", url, " timed out after ", std::to_string(limit.count()), " ms"});
}

std::string unsupported_scheme(std::string_view scheme) {
  return join({"unsupported URL scheme ", scheme});
}

std::string refused_redirect(std::string_view url, std::string_view to) {
  return join({"error sending request for url (", url,
               "): refused a redirect to a non-https address: ", to});
}

std::string too_many_redirects(std::string_view url) {
  return join({"error sending request for url (", url, "): too many redirects"});
}

std::string invalid_proxy(std::string_view proxy, std::string_view why) {
  return join({"invalid proxy ", proxy, ": ", why});
}

std::string ca_file_unusable(std::string_view file, std::string_view why) {
  return join({"could not load the trusted CA file ", file, ": ", why});
}

}  // namespace kinora::platform::http_text
