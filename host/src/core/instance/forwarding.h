#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinora {

// Tag of a forwarded command line; messages with other tags are answered with
// kIgnoredAnswer and dropped.
inline constexpr uint32_t kForwardTag = 1542;
inline constexpr uint32_t kForwardedAnswer = 0;
inline constexpr uint32_t kIgnoredAnswer = 1;

// Working directory, "|", the arguments joined by "|" (program path first),
// then a NUL. "|" inside an argument is not escaped: the receiver splits it.
std::string encode_forwarded(std::string_view cwd, const std::vector<std::string>& args);

struct Forwarded {
  std::string cwd;
  std::vector<std::string> args;
};

// Reads the bytes up to the first NUL as lossy UTF-8 and splits at every "|".
// nullopt for any tag other than kForwardTag.
std::optional<Forwarded> decode_forwarded(uint32_t tag, std::string_view bytes);

// A real command line is the program path and a deep link or two, a few
// kilobytes at most; a longer message is not a launch of ours and is refused
// as soon as its header says so, before its body is read.
inline constexpr size_t kMaxForwardedBytes = 64 * 1024;

// Reads one forwarded frame (4-byte little-endian tag, 4-byte little-endian
// byte count, the bytes) from a stream that delivers it in pieces.
class ForwardFrameReader {
 public:
  enum class State { incomplete, complete, refused };

  explicit ForwardFrameReader(size_t max_bytes = kMaxForwardedBytes) : max_bytes_(max_bytes) {}

  // How many more bytes to read before the next step: never past the frame's
  // end, and 0 once the frame is complete or refused.
  size_t wanted() const;

  // Takes bytes read from the stream (at most wanted()).
  State feed(std::string_view bytes);

  State state() const { return state_; }
  uint32_t tag() const { return tag_; }
  // The frame's bytes, once complete.
  const std::string& body() const { return body_; }
  // Bytes held so far; stays within the header plus the limit.
  size_t buffered() const { return header_.size() + body_.size(); }

 private:
  size_t max_bytes_;
  State state_ = State::incomplete;
  std::string header_;
  std::string body_;
  uint32_t tag_ = 0;
  uint32_t length_ = 0;
};

}  // namespace kinora
