// The Discord client over Windows named pipes, against a pipe server played
// by the test: the contract every system meets (contract/discord_contract.h)
// and what only pipes have.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "app/discord/presence_client.h"
#include "contract/discord_contract.h"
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

// A pipe name no other test process uses.
std::string private_pipe(std::string_view what, int n) {
  // With "busy", 0 and process id 4120 this gives \\.\pipe\kinora-test-busy-4120-discord-ipc-0.
  // The process id keeps parallel test processes apart; within one process, servers alive together
  // must differ in what or n.
  return "\\\\.\\pipe\\kinora-test-" + std::string(what) + "-" +
         std::to_string(GetCurrentProcessId()) + "-discord-ipc-" + std::to_string(n);
}

using Frame = contract::DiscordFrame;

// Discord's side of one pipe instance.
class FakeDiscord final : public contract::FakeDiscord {
 public:
  // The limit of one instance lets a single client in at a time and stops a second server from
  // taking a name that is still served. A name that can't be had leaves no thread running, and
  // listening() tells the caller.
  FakeDiscord(const std::string& name, Mode mode, DWORD buffer = 4096) : mode_(mode) {
    pipe_.reset(CreateNamedPipeW(widen(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer,
                                 0, nullptr));
    // Both events are manual-reset: once set they stay set, so a stop or resume signalled before
    // the thread starts waiting is not lost.
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    resume_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Started last, because run() uses the pipe and both events straight away.
    if (pipe_) thread_ = std::thread([this] { run(); });
  }
  ~FakeDiscord() override {
    // The stop must come before the join: run() waits without a time limit, and stop_ is what
    // wakes it when the client stays quiet.
    SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  bool listening() const override { return static_cast<bool>(pipe_); }
  void resume() override { SetEvent(resume_.get()); }

  // Frames recorded before the call count too. False means fewer than n had arrived after 5 s.
  bool wait_for_frames(size_t n) override {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return frames_.size() >= n; });
  }
  // Returns a copy made under the lock, since the server thread may still be appending.
  std::vector<Frame> frames() override {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int connections() override { return connections_; }

 private:
  // One overlapped operation, given up when the test ends.
  bool io(bool reading, char* data, DWORD size) {
    // A byte pipe may deliver a block in pieces. If 3 of 8 header bytes arrive, data moves on by 3
    // and size drops to 5 for the next pass.
    while (size > 0) {
      OVERLAPPED ov{};
      Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      ov.hEvent = event.get();
      BOOL ok = reading ? ReadFile(pipe_.get(), data, size, nullptr, &ov)
                        : WriteFile(pipe_.get(), data, size, nullptr, &ov);
      // An operation that finishes at once also sets its event, so immediate and pending ones
      // share the wait below.
      if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
      HANDLE waits[2] = {event.get(), stop_.get()};
      // When both events are set the lower index is reported, so a finished transfer wins over a
      // stop.
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // The cancel is only a request. Waiting for the result with TRUE keeps ov and the caller's
        // buffer alive until the system has let go of them.
        CancelIoEx(pipe_.get(), &ov);
        DWORD ignored;
        GetOverlappedResult(pipe_.get(), &ov, &ignored, TRUE);
        return false;
      }
      DWORD n = 0;
      // A closed pipe ends up here as a failure. Zero bytes count as one too, or the loop would
      // repeat without progress.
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
    // The client may open the pipe between its creation and this call; Windows reports that as an
    // error although the connection stands.
    if (err == ERROR_PIPE_CONNECTED) return true;
    if (err != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event.get(), stop_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_.get(), &ov);
      return false;
    }
    return true;
  }

  // Serves one client and then returns, so connections() is at most 1. Any failed read or write,
  // or a stop, ends the loop.
  void run() {
    if (!wait_connected()) return;
    ++connections_;
    // The client gets its connection but no byte is read or answered, and the instance stays
    // occupied until the destructor sets stop_.
    if (mode_ == Mode::silent) {
      WaitForSingleObject(stop_.get(), INFINITE);
      return;
    }
    bool first = true;
    while (true) {
      char header[8];
      // Each frame is an 8-byte header followed by as many payload bytes as the header's length
      // says.
      if (!io(true, header, 8)) break;
      auto h = discord::decode_header(std::string_view(header, 8));
      Frame f;
      f.opcode = h.opcode;
      f.payload.resize(h.length);
      if (h.length && !io(true, f.payload.data(), h.length)) break;
      f.raw = std::string(header, 8) + f.payload;
      {
        // The frame is stored before the reply goes out, so a client that has its answer can rely
        // on its handshake being in frames(). The lock ends before the notify, leaving the mutex
        // free for the woken waiter.
        std::lock_guard lock(mutex_);
        frames_.push_back(f);
      }
      cv_.notify_all();
      // Only the first frame gets an answer; later ones are just recorded.
      if (first) {
        first = false;
        std::string reply = ready_reply();
        if (!io(false, reply.data(), static_cast<DWORD>(reply.size()))) break;
        // While this waits nothing is read, so the client's writes pile up in the pipe buffer.
        // After resume() the loop goes on with the bytes that waited there.
        if (mode_ == Mode::answer_then_stall) {
          HANDLE waits[2] = {resume_.get(), stop_.get()};
          if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        }
      }
    }
  }

  Mode mode_;
  // Atomic because the server thread raises it while the test reads it without the mutex.
  std::atomic<int> connections_{0};
  Handle pipe_;
  Handle stop_;
  Handle resume_;
  std::thread thread_;
  // Guards frames_, which the server thread fills and the test reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

// Offers name at one number and nothing at the others: with at = 0, n = 0 gives {name} and n = 1
// an empty list. The name is captured by value, so the result may outlive the argument.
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

TEST(DiscordPipes, TheRealPipeNamesAreFound) {
  // The lowest free number: a real Discord on this machine holds lower ones.
  int n = 0;
  std::unique_ptr<FakeDiscord> discord;
  for (; n <= 9; ++n) {
    auto fresh = std::make_unique<FakeDiscord>("\\\\.\\pipe\\discord-ipc-" + std::to_string(n),
                                               FakeDiscord::Mode::answer);
    // A taken number gives a server that isn't listening; it is dropped at the end of the pass and
    // the next number is tried.
    if (fresh->listening()) {
      discord = std::move(fresh);
      break;
    }
  }
  ASSERT_TRUE(discord) << "every discord-ipc pipe is taken";
  // The client below uses its default endpoints, so with number 0 in other hands it could reach
  // that program instead of this server.
  if (n > 0) GTEST_SKIP() << "discord-ipc-0 is taken by something else";
  discord::PresenceClient client(kAppId);
  ASSERT_TRUE(client.connect());
  // A frame arriving here proves the client reached this server.
  EXPECT_TRUE(discord->wait_for_frames(1));
}

// Start-up waits for Discord only so long: a pipe whose only instance is
// busy fails within the handshake budget.
std::expected<void, std::string> connect_within_bound(const std::string& name) {
  discord::PresenceClient client(kAppId, only(name));
  auto start = std::chrono::steady_clock::now();
  auto connected = client.connect();
  // The extra 1500 ms leaves room for a slow, loaded test machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, discord::kHandshakeBudget + 1500ms);
  return connected;
}

TEST(DiscordPipes, ABusyPipeDoesNotHoldStartUp) {
  const std::string name = private_pipe("busy", 0);
  FakeDiscord busy(name, FakeDiscord::Mode::silent);
  auto taken = platform::connect_ipc(name);  // its one instance, held
  // Holding this connection to the end of the test is what makes the pipe busy; without it the
  // client would get in and meet a silent server instead.
  ASSERT_TRUE(taken);
  EXPECT_FALSE(connect_within_bound(name));
}

// What the shared contract needs from a system: a private endpoint name and a server listening on
// it.
struct WindowsTraits {
  static std::string private_endpoint(std::string_view what) { return private_pipe(what, 0); }
  // Small buffers: a Discord that stops reading fills them quickly.
  static std::unique_ptr<contract::FakeDiscord> listen(const std::string& name,
                                                       contract::FakeDiscord::Mode mode) {
    return std::make_unique<FakeDiscord>(name, mode, 512);
  }
};

}  // namespace

namespace contract {
// The suite has to be instantiated in the namespace that defines it, hence the step out of the
// unnamed one.
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, DiscordContract, ::testing::Types<WindowsTraits>);
}  // namespace contract
}  // namespace kinora
