#include "app/discord/presence_client.h"

#include "core/util/json_limits.h"
#include "core/util/utf8.h"
#include "platform/system.h"

namespace kinora::discord {

namespace {
// Discord's replies are small; this only stops a bogus length from making us
// wait for (and buffer) gigabytes.
constexpr uint32_t kMaxReply = 16u * 1024 * 1024;
}  // namespace

PresenceClient::PresenceClient(std::string client_id, Candidates candidates, Clock clock)
    : client_id_(std::move(client_id)),
      candidates_(std::move(candidates)),
      clock_(std::move(clock)) {}

std::expected<void, std::string> PresenceClient::connect() {
  // One budget for the search and the handshake: a socket that accepts and
  // never answers must not keep the window from opening.
  return open_and_handshake(std::chrono::steady_clock::now() + kHandshakeBudget);
}

std::expected<void, std::string> PresenceClient::failed(std::string error) {
  // Closing tells Discord to drop what this connection showed.
  socket_.reset();
  failed_at_ = clock_();
  last_error_ = error;
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> PresenceClient::open_and_handshake(
    platform::IpcDeadline deadline) {
  socket_.reset();
  std::unique_ptr<platform::IpcStream> opened;
  for (int n = 0; n <= 9 && !opened; ++n) {
    for (const auto& path : candidates_(n)) {
      if (auto s = platform::connect_ipc(path, deadline)) {
        opened = std::move(*s);
        break;
      }
    }
  }
  if (!opened) return failed(kConnectFailed);
  socket_ = std::move(opened);
  if (auto sent = send_frame(Opcode::handshake, handshake_payload(client_id_)); !sent) {
    return failed(sent.error());
  }
  if (auto reply = read_reply(); !reply) return failed(reply.error());
  ever_connected_ = true;
  failed_at_.reset();
  return {};
}

std::expected<void, std::string> PresenceClient::ensure_connected(platform::IpcDeadline deadline) {
  if (socket_) {
    socket_->set_deadline(deadline);
    return {};
  }
  if (failed_at_ && clock_() - *failed_at_ < kRetryPause) return std::unexpected(last_error_);
  return open_and_handshake(deadline);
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
  // Runs on the window's thread: a reconnection and the frame together get
  // the send budget, not the window.
  if (auto ready = ensure_connected(std::chrono::steady_clock::now() + kSendBudget); !ready) {
    return ready;
  }
  // Discord answers every frame; those replies are left unread on purpose.
  auto sent = send_frame(
      Opcode::frame, set_activity_payload(activity, platform::current_process_id(), new_nonce()));
  // A frame cut short leaves the stream out of step, and a peer that went
  // away will not come back on this stream: either way it is dropped.
  if (!sent) return failed(sent.error());
  return {};
}

std::expected<void, std::string> PresenceClient::clear_activity() {
  if (!socket_) return {};
  socket_->set_deadline(std::chrono::steady_clock::now() + kSendBudget);
  auto sent = send_frame(Opcode::frame,
                         clear_activity_payload(platform::current_process_id(), new_nonce()));
  // Dropping the connection clears the activity too.
  if (!sent) failed(sent.error());
  return {};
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
