#pragma once

// The Discord client over the system's local endpoint (Linux: a Unix socket;
// Windows: a named pipe), the same cases on every system, against a Discord
// played by the test. A system's test file instantiates the suite with a
// traits type:
//
//   struct Traits {
//     // An endpoint name no other test or process uses, for `what`.
//     static std::string private_endpoint(std::string_view what);
//     // Listens at `name`; with small buffers, so a Discord that stops
//     // reading fills them quickly.
//     static std::unique_ptr<contract::FakeDiscord> listen(const std::string& name,
//                                                          contract::FakeDiscord::Mode mode);
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(System, DiscordContract, ::testing::Types<Traits>);

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/discord/discord_rpc.h"
#include "app/discord/presence_client.h"
#include "core/discord/frame.h"
#include "platform/ipc_socket.h"
#include "platform/system.h"

namespace kinora::contract {

struct DiscordFrame {
  uint32_t opcode = 0;
  std::string payload;
  std::string raw;
};

// Discord's side of one endpoint.
class FakeDiscord {
 public:
  enum class Mode {
    answer,             // answers the handshake, then records every frame
    silent,             // takes the connection and never reads or answers
    answer_then_stall,  // answers, then stops reading until resume()
  };
  virtual ~FakeDiscord() = default;
  virtual bool listening() const = 0;
  // Reading again after answer_then_stall.
  virtual void resume() = 0;
  // Frames received, the handshake first.
  virtual bool wait_for_frames(size_t n) = 0;
  virtual std::vector<DiscordFrame> frames() = 0;
  // Connections accepted so far.
  virtual int connections() = 0;

  static std::string ready_reply() {
    std::string body = R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})";
    return discord::encode_header(1, static_cast<uint32_t>(body.size())) + body;
  }
};

template <class Traits>
class DiscordContract : public ::testing::Test {
 protected:
  static constexpr const char* kAppId = "1234567890123456789";

  // Only `name`, as endpoint number `at`.
  static discord::PresenceClient::Candidates only(const std::string& name, int at = 0) {
    return [name, at](int n) {
      return n == at ? std::vector<std::string>{name} : std::vector<std::string>{};
    };
  }
  static std::unique_ptr<FakeDiscord> listen(const std::string& name, FakeDiscord::Mode mode) {
    auto fake = Traits::listen(name, mode);
    EXPECT_TRUE(fake->listening()) << name;
    return fake;
  }
};

TYPED_TEST_SUITE_P(DiscordContract);

// Every system writes the same bytes.
TYPED_TEST_P(DiscordContract, HandshakeAndActivityFramesAreExact) {
  const std::string name = TypeParam::private_endpoint("frames");
  auto discord = this->listen(name, FakeDiscord::Mode::answer);
  discord::PresenceClient client(this->kAppId, this->only(name, 2));
  auto connected = client.connect();
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(client.send_activity({"Эпизод 3", "", "a1"}));
  ASSERT_TRUE(discord->wait_for_frames(2));

  auto frames = discord->frames();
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
                std::to_string(platform::current_process_id()) +
                R"(},"cmd":"SET_ACTIVITY","nonce":")" + nonce + R"("})");
  EXPECT_EQ(frames[1].raw.substr(4, 4),
            discord::encode_header(1, static_cast<uint32_t>(frames[1].payload.size())).substr(4));
}

// Start-up waits for Discord only so long: an endpoint that takes the
// connection and never answers is given up after the handshake budget, and
// the host runs on without a client.
TYPED_TEST_P(DiscordContract, ASilentDiscordIsGivenUpAfterTheHandshakeBudget) {
  using namespace std::chrono_literals;
  const std::string name = TypeParam::private_endpoint("silent");
  auto silent = this->listen(name, FakeDiscord::Mode::silent);
  discord::PresenceClient client(this->kAppId, this->only(name));
  auto connected = client.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), platform::timed_out_text());

  const std::string at_start = TypeParam::private_endpoint("silent-at-start");
  auto also_silent = this->listen(at_start, FakeDiscord::Mode::silent);
  const auto start = std::chrono::steady_clock::now();
  auto rpc = connect_discord(this->kAppId, this->only(at_start));
  const auto took = std::chrono::steady_clock::now() - start;
  // Long enough for a Discord that is merely slow; the rest is slack for a
  // busy machine.
  EXPECT_GE(took, discord::kHandshakeBudget - 50ms);
  EXPECT_LT(took, discord::kHandshakeBudget + 1500ms);
  EXPECT_EQ(also_silent->connections(), 1);
  EXPECT_EQ(rpc->update({"d", "s", "i"}).error(), "Discord RPC client is not initialized");
}

// A Discord that stops reading costs each update the send budget at most;
// a frame cut short leaves the stream out of step, so nothing more goes on
// it, even once Discord reads again.
TYPED_TEST_P(DiscordContract, AStalledDiscordStaysStalledEvenWhenItReadsAgain) {
  using namespace std::chrono_literals;
  const std::string name = TypeParam::private_endpoint("stall");
  auto discord = this->listen(name, FakeDiscord::Mode::answer_then_stall);
  discord::PresenceClient client(this->kAppId, this->only(name));
  ASSERT_TRUE(client.connect());
  // Big frames fill the buffers after a few calls.
  const std::string big(256 * 1024, 'x');
  std::expected<void, std::string> sent;
  for (int i = 0; i < 64 && sent; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sent = client.send_activity({big, "s", "a"});
    // The send budget is a quarter second; the rest is slack for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 750ms) << "update " << i;
  }
  ASSERT_FALSE(sent) << "the frames never stalled";
  EXPECT_EQ(sent.error(), platform::timed_out_text());

  discord->resume();
  const auto start = std::chrono::steady_clock::now();
  auto later = client.send_activity({"d", "s", "a"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), platform::timed_out_text());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TYPED_TEST_P(DiscordContract, AfterDiscordQuitsSendsFailWithTheSystemText) {
  const std::string name = TypeParam::private_endpoint("quit");
  auto discord = this->listen(name, FakeDiscord::Mode::answer);
  discord::PresenceClient client(this->kAppId, this->only(name));
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.send_activity({"d", "s", "a"}));
  ASSERT_TRUE(discord->wait_for_frames(2));
  discord.reset();
  auto sent = client.send_activity({"d", "s", "a"});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("(os error "), std::string::npos) << sent.error();
  // Told again without a new search while the pause lasts, even with Discord back.
  auto back = this->listen(name, FakeDiscord::Mode::answer);
  EXPECT_EQ(client.send_activity({"d", "s", "a"}).error(), sent.error());
  EXPECT_EQ(back->connections(), 0);
}

TYPED_TEST_P(DiscordContract, NoEndpointMeansTheClientIsAbsent) {
  discord::PresenceClient client(this->kAppId, this->only(TypeParam::private_endpoint("nobody")));
  auto connected = client.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), discord::kConnectFailed);
}

REGISTER_TYPED_TEST_SUITE_P(DiscordContract, HandshakeAndActivityFramesAreExact,
                            ASilentDiscordIsGivenUpAfterTheHandshakeBudget,
                            AStalledDiscordStaysStalledEvenWhenItReadsAgain,
                            AfterDiscordQuitsSendsFailWithTheSystemText,
                            NoEndpointMeansTheClientIsAbsent);

}  // namespace kinora::contract
