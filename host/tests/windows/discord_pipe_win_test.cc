// The Discord client over Windows named pipes, against a pipe server played
// by the test.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "app/discord/presence_client.h"
#include "core/discord/frame.h"
#include "platform/ipc_socket.h"
#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora {
namespace {

using namespace std::chrono_literals;
using platform::win::Handle;
using platform::win::widen;

constexpr const char* kAppId = "1234567890123456789";

std::string ready_reply() {
  std::string body = R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})";
  return discord::encode_header(1, static_cast<uint32_t>(body.size())) + body;
}

// A pipe name no other test process uses.
std::string private_pipe(std::string_view what, int n) {
  return "\\\\.\\pipe\\kinora-test-" + std::string(what) + "-" +
         std::to_string(GetCurrentProcessId()) + "-discord-ipc-" + std::to_string(n);
}

struct Frame {
  uint32_t opcode = 0;
  std::string payload;
  std::string raw;
};

// Discord's side of one pipe instance.
class FakeDiscord {
 public:
  enum class Mode {
    answer,             // answers the handshake, then records every frame
    silent,             // takes the connection and never reads or answers
    answer_then_stall,  // answers, then stops reading until resume()
  };

  FakeDiscord(const std::string& name, Mode mode, DWORD buffer = 4096) : mode_(mode) {
    pipe_.reset(CreateNamedPipeW(widen(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer,
                                 0, nullptr));
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    resume_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (pipe_) thread_ = std::thread([this] { run(); });
  }
  ~FakeDiscord() {
    SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  bool listening() const { return static_cast<bool>(pipe_); }
  void resume() { SetEvent(resume_.get()); }

  bool wait_for_frames(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  // One overlapped operation, given up when the test ends.
  bool io(bool reading, char* data, DWORD size) {
    while (size > 0) {
      OVERLAPPED ov{};
      Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      ov.hEvent = event.get();
      BOOL ok = reading ? ReadFile(pipe_.get(), data, size, nullptr, &ov)
                        : WriteFile(pipe_.get(), data, size, nullptr, &ov);
      if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
      HANDLE waits[2] = {event.get(), stop_.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &ov);
        DWORD ignored;
        GetOverlappedResult(pipe_.get(), &ov, &ignored, TRUE);
        return false;
      }
      DWORD n = 0;
      if (!GetOverlappedResult(pipe_.get(), &ov, &n, FALSE) || n == 0) return false;
      data += n;
      size -= n;
    }
    return true;
  }

  bool wait_connected() {
    OVERLAPPED ov{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = event.get();
    if (ConnectNamedPipe(pipe_.get(), &ov)) return true;
    DWORD err = GetLastError();
    if (err == ERROR_PIPE_CONNECTED) return true;
    if (err != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event.get(), stop_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_.get(), &ov);
      return false;
    }
    return true;
  }

  void run() {
    if (!wait_connected()) return;
    if (mode_ == Mode::silent) {
      WaitForSingleObject(stop_.get(), INFINITE);
      return;
    }
    bool first = true;
    while (true) {
      char header[8];
      if (!io(true, header, 8)) break;
      auto h = discord::decode_header(std::string_view(header, 8));
      Frame f;
      f.opcode = h.opcode;
      f.payload.resize(h.length);
      if (h.length && !io(true, f.payload.data(), h.length)) break;
      f.raw = std::string(header, 8) + f.payload;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(f);
      }
      cv_.notify_all();
      if (first) {
        first = false;
        std::string reply = ready_reply();
        if (!io(false, reply.data(), static_cast<DWORD>(reply.size()))) break;
        if (mode_ == Mode::answer_then_stall) {
          HANDLE waits[2] = {resume_.get(), stop_.get()};
          if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        }
      }
    }
  }

  Mode mode_;
  Handle pipe_;
  Handle stop_;
  Handle resume_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

discord::PresenceClient::Candidates only(const std::string& name, int at = 0) {
  return [name, at](int n) {
    return n == at ? std::vector<std::string>{name} : std::vector<std::string>{};
  };
}

TEST(DiscordPipes, EndpointsAreTheTenDiscordPipes) {
  for (int n : {0, 7, 9}) {
    EXPECT_EQ(platform::discord_ipc_candidates(n),
              std::vector<std::string>{"\\\\?\\pipe\\discord-ipc-" + std::to_string(n)});
  }
}

// The same bytes the Linux client writes to its socket.
TEST(DiscordPipes, HandshakeAndActivityFramesAreTheLinuxBytes) {
  const std::string name = private_pipe("frames", 2);
  FakeDiscord discord(name, FakeDiscord::Mode::answer);
  ASSERT_TRUE(discord.listening());
  discord::PresenceClient client(kAppId, only(name, 2));
  auto connected = client.connect();
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(client.send_activity({"Эпизод 3", "", "a1"}));
  ASSERT_TRUE(discord.wait_for_frames(2));

  auto frames = discord.frames();
  const std::string body = R"({"client_id":"1234567890123456789","v":1})";
  EXPECT_EQ(frames[0].raw, std::string("\0\0\0\0", 4) +
                               std::string(1, static_cast<char>(body.size())) +
                               std::string("\0\0\0", 3) + body);
  EXPECT_EQ(frames[1].opcode, 1u);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto payload = nlohmann::json::parse(frames[1].payload);
  std::string nonce = payload["nonce"];
  EXPECT_TRUE(std::regex_match(nonce, uuid)) << nonce;
  EXPECT_EQ(frames[1].payload,
            R"({"args":{"activity":{"assets":{"large_image":"a1","large_text":"Kinora"},)"
            R"("details":"Эпизод 3","state":""},"pid":)" +
                std::to_string(GetCurrentProcessId()) + R"(},"cmd":"SET_ACTIVITY","nonce":")" +
                nonce + R"("})");
  EXPECT_EQ(frames[1].raw.substr(4, 4),
            discord::encode_header(1, static_cast<uint32_t>(frames[1].payload.size())).substr(4));
}

TEST(DiscordPipes, TheRealPipeNamesAreFound) {
  // The lowest free number: a real Discord on this machine holds lower ones.
  int n = 0;
  std::unique_ptr<FakeDiscord> discord;
  for (; n <= 9; ++n) {
    auto fresh = std::make_unique<FakeDiscord>("\\\\.\\pipe\\discord-ipc-" + std::to_string(n),
                                               FakeDiscord::Mode::answer);
    if (fresh->listening()) {
      discord = std::move(fresh);
      break;
    }
  }
  ASSERT_TRUE(discord) << "every discord-ipc pipe is taken";
  if (n > 0) GTEST_SKIP() << "discord-ipc-0 is taken by something else";
  discord::PresenceClient client(kAppId);
  ASSERT_TRUE(client.connect());
  EXPECT_TRUE(discord->wait_for_frames(1));
}

// Start-up waits for Discord only so long: a pipe that takes the connection
// and never answers, or one whose only instance is busy, fails within the
// handshake budget.
std::expected<void, std::string> connect_within_bound(const std::string& name) {
  discord::PresenceClient client(kAppId, only(name));
  auto start = std::chrono::steady_clock::now();
  auto connected = client.connect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, discord::kHandshakeBudget + 1500ms);
  return connected;
}

TEST(DiscordPipes, APipeThatNeverAnswersDoesNotHoldStartUp) {
  const std::string name = private_pipe("silent", 0);
  FakeDiscord silent(name, FakeDiscord::Mode::silent);
  auto connected = connect_within_bound(name);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), platform::timed_out_text());
}

TEST(DiscordPipes, ABusyPipeDoesNotHoldStartUp) {
  const std::string name = private_pipe("busy", 0);
  FakeDiscord busy(name, FakeDiscord::Mode::silent);
  auto taken = platform::connect_ipc(name);  // its one instance, held
  ASSERT_TRUE(taken);
  EXPECT_FALSE(connect_within_bound(name));
}

TEST(DiscordPipes, AStalledDiscordStaysStalledEvenWhenItReadsAgain) {
  const std::string name = private_pipe("stall", 0);
  // Small buffers: a Discord that stops reading fills them quickly.
  FakeDiscord discord(name, FakeDiscord::Mode::answer_then_stall, 512);
  discord::PresenceClient client(kAppId, only(name));
  ASSERT_TRUE(client.connect());
  const std::string big(4096, 'x');
  std::expected<void, std::string> sent;
  for (int i = 0; i < 20 && sent; ++i) sent = client.send_activity({big, "s", "a"});
  ASSERT_FALSE(sent) << "the frames never stalled";
  EXPECT_EQ(sent.error(), platform::timed_out_text());

  // A half-written frame leaves the stream out of step: nothing more goes.
  discord.resume();
  auto later = client.send_activity({"d", "s", "a"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), platform::timed_out_text());
}

TEST(DiscordPipes, AfterDiscordQuitsSendsFailWithTheSystemText) {
  const std::string name = private_pipe("quit", 0);
  auto discord = std::make_unique<FakeDiscord>(name, FakeDiscord::Mode::answer);
  discord::PresenceClient client(kAppId, only(name));
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.send_activity({"d", "s", "a"}));
  ASSERT_TRUE(discord->wait_for_frames(2));
  discord.reset();
  auto sent = client.send_activity({"d", "s", "a"});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("(os error "), std::string::npos) << sent.error();
}

TEST(DiscordPipes, NoPipeMeansTheClientIsAbsent) {
  discord::PresenceClient client(kAppId, only(private_pipe("nobody", 0)));
  auto connected = client.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), discord::kConnectFailed);
}

}  // namespace
}  // namespace kinora
