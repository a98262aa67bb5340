#include "discord/presence_client.h"

#include "platform/system.h"
#include "util/json_limits.h"
#include "util/utf8.h"

namespace kinora::discord {

namespace {
// Discord's replies are small; this only stops a bogus length from making us
// wait for (and buffer) gigabytes.
constexpr uint32_t kMaxReply = 16u * 1024 * 1024;
}  // namespace

PresenceClient::PresenceClient(std::string client_id, Candidates candidates)
    : client_id_(std::move(client_id)), candidates_(std::move(candidates)) {}

std::expected<void, std::string> PresenceClient::connect() {
  // One budget for the search and the handshake: a socket that accepts and
  // never answers must not keep the window from opening.
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeBudget;
  std::unique_ptr<platform::IpcStream> opened;
  for (int n = 0; n <= 9 && !opened; ++n) {
    for (const auto& path : candidates_(n)) {
      if (auto s = platform::connect_ipc(path, deadline)) {
        opened = std::move(*s);
        break;
      }
    }
  }
  if (!opened) return std::unexpected(kConnectFailed);
  socket_ = std::move(opened);
  if (auto sent = send_frame(Opcode::handshake, handshake_payload(client_id_)); !sent) {
    return sent;
  }
  return read_reply();
}

std::expected<void, std::string> PresenceClient::read_reply() {
  auto header = socket_->read_exact(kHeaderSize);
  if (!header) return std::unexpected(header.error());
  FrameHeader h = decode_header(*header);
  if (h.length > kMaxReply) return std::unexpected("Discord IPC reply too large");
  auto body = socket_->read_exact(h.length);
  if (!body) return std::unexpected(body.error());
  if (!is_valid_utf8(*body)) return std::unexpected("stream did not contain valid UTF-8");
  // Only well-formedness counts: a reply refusing the id still connects.
  if (auto reply = parse_untrusted_json(*body); !reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, std::string> PresenceClient::send_activity(const PresenceActivity& activity) {
  if (stalled_) return std::unexpected(*stalled_);
  // Runs on the window's thread: a Discord that stops reading gets a moment,
  // not the window.
  if (socket_) socket_->set_deadline(std::chrono::steady_clock::now() + kSendBudget);
  // Discord answers every frame; those replies are left unread on purpose.
  auto sent = send_frame(
      Opcode::frame, set_activity_payload(activity, platform::current_process_id(), new_nonce()));
  // A frame cut short leaves the stream out of step: the connection is dead
  // from here on, like one whose peer went away.
  if (!sent && sent.error() == platform::timed_out_text()) stalled_ = sent.error();
  return sent;
}

std::expected<void, std::string> PresenceClient::send_frame(Opcode opcode, const Json& payload) {
  if (!socket_) return std::unexpected(kNoSocket);
  std::string body = serialize(payload);
  if (body.size() > UINT32_MAX) return std::unexpected("Discord IPC frame too large");
  if (auto r = socket_->write_all(
          encode_header(static_cast<uint32_t>(opcode), static_cast<uint32_t>(body.size())));
      !r) {
    return r;
  }
  return socket_->write_all(body);
}

}  // namespace kinora::discord
