/*
 * Packs a launch's working directory and arguments into one text and unpacks it on the receiving
 * side. The frame reader collects tag, length and body from a stream in pieces; its finished tag
 * and body are what the decoder takes. The reader does not judge the tag, the decoder does.
 */
#include "core/instance/forwarding.h"

#include "core/util/utf8.h"

namespace kinora {

std::string encode_forwarded(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out(cwd);
  // Written even without arguments, so an empty list decodes as one empty argument.
  out.push_back('|');
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back('|');
    out += args[i];
  }
  out.push_back('\0');
  return out;
}

std::optional<Forwarded> decode_forwarded(uint32_t tag, std::string_view bytes) {
  if (tag != kForwardTag) return std::nullopt;
  // Cut before the UTF-8 repair, so bytes after the NUL have no effect.
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  const std::string text = utf8_lossy(bytes);
  Forwarded f;
  size_t start = 0;
  bool first = true;
  // "/home|app|x" gives cwd "/home" and the arguments "app" and "x". Text with no bar is all cwd.
  while (true) {
    size_t bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      f.cwd = std::move(piece);
      first = false;
    } else {
      f.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return f;
}

// Asks for the header first and the body after it, since the length is unknown until eight bytes
// are held. A caller that reads no more than this leaves the next frame's bytes in the stream.
size_t ForwardFrameReader::wanted() const {
  if (state_ != State::incomplete) return 0;
  if (header_.size() < 8) return 8 - header_.size();
  return length_ - body_.size();
}

ForwardFrameReader::State ForwardFrameReader::feed(std::string_view bytes) {
  while (!bytes.empty() && state_ == State::incomplete) {
    if (header_.size() < 8) {
      size_t take = std::min(bytes.size(), 8 - header_.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // The header may arrive split over several calls; the part held so far stays in header_.
      if (header_.size() < 8) break;
      auto u32 = [this](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(header_[at + i]);
        return v;
      };
      tag_ = u32(0);
      length_ = u32(4);
      // Tested before any body byte is stored, which keeps the buffer within the limit whatever
      // length is announced.
      if (length_ > max_bytes_) {
        state_ = State::refused;
        break;
      }
    } else {
      // Stops at the frame's end; bytes passed beyond it are not kept.
      size_t take = std::min<size_t>(bytes.size(), length_ - body_.size());
      body_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
    }
    if (header_.size() == 8 && body_.size() == length_) state_ = State::complete;
  }
  // An empty frame is complete as soon as its header is.
  if (state_ == State::incomplete && header_.size() == 8 && body_.size() == length_) {
    state_ = State::complete;
  }
  return state_;
}

}  // namespace kinora
