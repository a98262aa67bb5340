// What the desktop's media controls show and accept: the track built from the
// player's metadata, the position between the player's reports, jumps, and
// the desktop's requests checked against the current episode. Then the
// page's commands decoded into them.
#include "core/session/media_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/services/desktop_session.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/config/page_permissions.h"

namespace kinora::media {
namespace {

using namespace std::chrono_literals;

// A fixed moment that the tests pass in and add offsets to. The session gets its time as an
// argument, so elapsed playback is exact and no test has to sleep.
const Clock::time_point t0 = Clock::time_point{} + 1000s;

// Positions and durations are in seconds, and the default of 1440 is 24 minutes. The last field is
// can_go_next, so tests that need a next episode set it themselves.
Playback playing(double position, double duration = 1440, double rate = 1) {
  return {PlaybackStatus::playing, position, duration, rate, false};
}

Playback paused(double position, double duration = 1440) {
  return {PlaybackStatus::paused, position, duration, 1, false};
}

// Seconds from the player become microseconds in the track: 1439.5 gives 1439500000. A duration of
// 0 means unknown and leaves the length out instead of reporting zero. Artwork passes with an
// http, https or file address that has something after the scheme; otherwise the field is absent,
// not empty.
TEST(MediaTrack, BuiltFromTheMetadata) {
  struct Case {
    const char* name;
    Metadata metadata;
    double duration;
    std::string title;
    std::vector<std::string> artist;
    std::optional<int64_t> length_us;
    std::optional<std::string> art_url;
  };
  const Case cases[] = {
      {"all there, Cyrillic kept byte for byte",
       {"Тайтл 0-2", "3 серия", "https://media.example/poster/7.webp"},
       1439.5,
       "Тайтл 0-2",
       {"3 серия"},
       1439500000,
       "https://media.example/poster/7.webp"},
      {"local service poster over http",
       {"A", "1 серия", "http://127.0.0.1:9/p.png"},
       24,
       "A",
       {"1 серия"},
       24000000,
       "http://127.0.0.1:9/p.png"},
      {"a cached poster file",
       {"A", "1 серия", "file:///tmp/p.png"},
       24,
       "A",
       {"1 серия"},
       24000000,
       "file:///tmp/p.png"},
      {"duration not known yet: no length",
       {"A", "1 серия", ""},
       0,
       "A",
       {"1 серия"},
       std::nullopt,
       std::nullopt},
      {"a script address is no picture",
       {"A", "1 серия", "javascript:alert(1)"},
       24,
       "A",
       {"1 серия"},
       24000000,
       std::nullopt},
      {"a relative path is no picture",
       {"A", "1 серия", "/poster.png"},
       24,
       "A",
       {"1 серия"},
       24000000,
       std::nullopt},
      {"a bare scheme is no picture",
       {"A", "1 серия", "https://"},
       24,
       "A",
       {"1 серия"},
       24000000,
       std::nullopt},
      {"no anime title: the episode names the track",
       {"", "5 серия", ""},
       24,
       "5 серия",
       {"5 серия"},
       24000000,
       std::nullopt},
      {"no episode label: no artist", {"A", "", ""}, 24, "A", {}, 24000000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.set_metadata(c.metadata);
    session.set_playback(paused(0, c.duration), t0);
    auto track = session.track();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->title, c.title);
    // The album is the anime title as given, so it stays empty in the case where the episode label
    // stands in for the track title.
    EXPECT_EQ(track->album, c.metadata.title);
    EXPECT_EQ(track->artist, c.artist);
    EXPECT_EQ(track->length_us, c.length_us);
    EXPECT_EQ(track->art_url, c.art_url);
  }
}

TEST(MediaTrack, EachEpisodeIsANewTrackAndClearingEndsIt) {
  Session session;
  EXPECT_FALSE(session.track());
  EXPECT_EQ(session.status(), PlaybackStatus::stopped);

  session.set_metadata({"A", "1 серия", ""});
  session.set_playback(playing(100), t0);
  auto first = session.track();
  ASSERT_TRUE(first);
  EXPECT_EQ(session.status(), PlaybackStatus::playing);

  // New metadata drops the previous episode's playback as well, which is why the status changes
  // from playing to stopped without a new report.
  Changes changes = session.set_metadata({"A", "2 серия", ""});
  EXPECT_TRUE(changes.metadata);
  EXPECT_TRUE(changes.status) << "the new episode is stopped until the player reports";
  auto second = session.track();
  ASSERT_TRUE(second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->id.front(), '/');
  // The old report said 100 seconds and playing. Had it survived the change of episode, this would
  // read 105 seconds.
  EXPECT_EQ(session.position_us(t0 + 5s), 0);

  session.clear();
  EXPECT_FALSE(session.active());
  EXPECT_FALSE(session.track());
  EXPECT_EQ(session.status(), PlaybackStatus::stopped);
  EXPECT_FALSE(session.can_go_next());
  EXPECT_EQ(session.position_us(t0 + 10s), 0);
}

// The position is the last reported one plus elapsed time multiplied by the rate, and it advances
// only in the playing state. At double speed, 10 s plus 2.5 s times 2 gives 15 s. With a known
// duration the result is capped: 1438 s plus 10 s stays at 1440 s.
TEST(MediaPosition, MovesOnWhilePlayingOnly) {
  struct Case {
    const char* name;
    Playback playback;
    std::chrono::milliseconds later;
    int64_t expected_us;
  };
  const Case cases[] = {
      {"playing moves with the clock", playing(10), 2500ms, 12500000},
      {"at double speed twice as fast", playing(10, 1440, 2), 2500ms, 15000000},
      {"paused stays", paused(10), 60000ms, 10000000},
      {"stopped stays", {PlaybackStatus::stopped, 10, 1440, 1, false}, 60000ms, 10000000},
      {"never past the end", playing(1438), 10000ms, 1440000000},
      {"unknown duration: no end to stop at", playing(10, 0), 5000ms, 15000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.set_metadata({"A", "1 серия", ""});
    session.set_playback(c.playback, t0);
    EXPECT_EQ(session.position_us(t0 + c.later), c.expected_us);
  }
}

// A report counts as a seek when it is far from where the previous one predicts playback to be,
// not when it merely differs from the previous one. Playing from 10 s for 4 s predicts 14 s, so
// 15.4 is only 1.4 off and passes as drift. After 1 s the prediction is 11 s, so 21 is a jump of
// 10. While paused the prediction stands still, so resuming at 40 after 9 s is no seek.
TEST(MediaPosition, JumpsAreSeeksAndSteadyReportsAreNot) {
  struct Case {
    const char* name;
    Playback before;
    std::chrono::milliseconds later;
    Playback after;
    bool seeked;
  };
  const Case cases[] = {
      {"a report where playback should be", playing(10), 4000ms, playing(14.2), false},
      {"within the tolerance", playing(10), 4000ms, playing(15.4), false},
      {"ten seconds on", playing(10), 1000ms, playing(21), true},
      {"ten seconds back", playing(30), 1000ms, playing(21), true},
      {"back to the start", playing(30), 1000ms, playing(0), true},
      {"pausing where it plays", playing(10), 3000ms, paused(13), false},
      {"moved while paused", paused(10), 3000ms, paused(40), true},
      {"resuming where it paused", paused(40), 9000ms, playing(40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.set_metadata({"A", "1 серия", ""});
    // The first report only sets the baseline for the prediction; the second one, below, is judged
    // against it.
    session.set_playback(c.before, t0);
    EXPECT_EQ(session.set_playback(c.after, t0 + c.later).seeked, c.seeked);
  }
}

TEST(MediaPosition, ResumingANewEpisodeIsNoSeek) {
  Session session;
  session.set_metadata({"A", "1 серия", ""});
  // A saved position resumes far from 0: the first report of a track.
  Changes first = session.set_playback(playing(610), t0);
  EXPECT_FALSE(first.seeked);
  EXPECT_TRUE(first.status);
  // The exemption covers just the first report: by now 611 s is expected, so 20 s is a jump.
  EXPECT_TRUE(session.set_playback(playing(20), t0 + 1s).seeked);
}

TEST(MediaPosition, ReportsCarryOnlyWhatChanged) {
  Session session;
  session.set_metadata({"A", "1 серия", ""});
  // The duration starts as unknown so that its later arrival can be seen as a change of its own.
  session.set_playback(playing(10, 0), t0);

  // One second later and one second further on is what the session predicts, so there is nothing
  // to announce although the position number differs.
  Changes same = session.set_playback(playing(11, 0), t0 + 1s);
  EXPECT_FALSE(same.any());

  Changes duration = session.set_playback(playing(12, 1440), t0 + 2s);
  EXPECT_TRUE(duration.metadata) << "the length is part of the metadata";
  EXPECT_FALSE(duration.status);

  Playback with_next = playing(13);
  with_next.can_go_next = true;
  Changes next = session.set_playback(with_next, t0 + 3s);
  EXPECT_TRUE(next.can_go_next);
  EXPECT_TRUE(session.can_go_next());

  // Position 14 follows from 13 one second earlier at the old rate, and can_go_next stays true, so
  // the rate is the one thing that differs.
  Changes rate = session.set_playback({PlaybackStatus::playing, 14, 1440, 1.5, true}, t0 + 4s);
  EXPECT_TRUE(rate.rate);
  EXPECT_EQ(session.rate(), 1.5);

  // Same instant and same position as the report before, which leaves the status as the only
  // difference.
  Changes pause = session.set_playback({PlaybackStatus::paused, 14, 1440, 1.5, true}, t0 + 4s);
  EXPECT_TRUE(pause.status);
  EXPECT_EQ(session.status(), PlaybackStatus::paused);
}

// A session becomes active through metadata. A report that comes before it is not shown: the
// status stays stopped and the position does not run.
TEST(MediaPosition, ReportsBeforeAnyMetadataShowNothing) {
  Session session;
  EXPECT_FALSE(session.set_playback(playing(10), t0).any());
  EXPECT_EQ(session.status(), PlaybackStatus::stopped);
  EXPECT_EQ(session.position_us(t0 + 5s), 0);
}

TEST(MediaPosition, NonsenseFromThePlayerIsTamed) {
  Session session;
  session.set_metadata({"A", "1 серия", ""});
  // The fields are position NaN, duration -5 and rate -1. They are taken as 0, unknown and 1, so
  // two seconds later the position is 0 + 2 × 1 = 2 s and the track has no length.
  session.set_playback({PlaybackStatus::playing, std::nan(""), -5, -1, false}, t0);
  EXPECT_EQ(session.position_us(t0 + 2s), 2000000) << "NaN is 0, a bad rate is 1";
  EXPECT_EQ(session.track()->length_us, std::nullopt);
}

// Without metadata the requests return an empty result, so the caller has no command to send on.
// The track path here looks like a real id, yet it matches no current track.
TEST(MediaRequests, NothingIsAskedOfAPlayerThatIsNotThere) {
  Session session;
  EXPECT_FALSE(session.play());
  EXPECT_FALSE(session.pause());
  EXPECT_FALSE(session.play_pause());
  EXPECT_FALSE(session.next());
  EXPECT_FALSE(session.seek(5000000, t0));
  EXPECT_FALSE(session.set_position("/tv/kinora/client/track/1", 0));
}

// A request yields a command or nothing. Setting a position names the track it was meant for, so a
// request made just before an episode change cannot move the new episode.
TEST(MediaRequests, CheckedAgainstTheCurrentEpisode) {
  Session session;
  session.set_metadata({"A", "1 серия", ""});
  const std::string old_id = session.track()->id;
  session.set_metadata({"A", "2 серия", ""});
  const std::string id = session.track()->id;
  session.set_playback(playing(100, 1440), t0);

  // The session is already playing, yet play still gives a command: the request is passed on
  // without comparing it with the current status.
  EXPECT_EQ(session.play()->action, Action::play);
  EXPECT_EQ(session.pause()->action, Action::pause);
  EXPECT_EQ(session.play_pause()->action, Action::play_pause);
  EXPECT_FALSE(session.next()) << "no next episode was reported";

  auto to = session.set_position(id, 600000000);
  ASSERT_TRUE(to);
  EXPECT_EQ(to->action, Action::set_position);
  EXPECT_DOUBLE_EQ(to->seconds, 600);
  // Both ends of the range are allowed: 0 and exactly 1440 s. One microsecond beyond either end is
  // refused outright, not clamped.
  EXPECT_TRUE(session.set_position(id, 0));
  EXPECT_TRUE(session.set_position(id, 1440000000));
  EXPECT_FALSE(session.set_position(old_id, 600000000)) << "meant for the previous episode";
  EXPECT_FALSE(session.set_position(id, -1));
  EXPECT_FALSE(session.set_position(id, 1440000001));

  // A seek is an offset from the current position, so negative values are valid here, unlike in
  // set_position. Microseconds come in and seconds go out.
  auto back = session.seek(-10000000, t0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->action, Action::seek);
  EXPECT_DOUBLE_EQ(back->seconds, -10);
  // Past the end with no next episode: the player clamps the seek.
  EXPECT_EQ(session.seek(2000000000, t0)->action, Action::seek);

  // The same report, now with a next episode. A seek from 100 s by 2000 s would land at 2100 s,
  // past 1440 s, and so turns into next. By 1000 s it lands at 1100 s and stays a seek.
  session.set_playback({PlaybackStatus::playing, 100, 1440, 1, true}, t0);
  EXPECT_EQ(session.next()->action, Action::next);
  EXPECT_EQ(session.seek(2000000000, t0)->action, Action::next);
  EXPECT_EQ(session.seek(1000000000, t0)->action, Action::seek);
}

// The number in a command travels under a different key for each action: a seek sends it as an
// offset, set_position as a position. The other actions carry no number at all.
TEST(MediaRequests, PayloadsThePlayerReads) {
  const std::pair<Command, nlohmann::json> cases[] = {
      {{Action::play}, {{"action", "play"}}},
      {{Action::pause}, {{"action", "pause"}}},
      {{Action::play_pause}, {{"action", "play-pause"}}},
      {{Action::next}, {{"action", "next"}}},
      {{Action::seek, -5}, {{"action", "seek"}, {"offset", -5.0}}},
      {{Action::set_position, 61.5}, {{"action", "set-position"}, {"position", 61.5}}},
  };
  for (const auto& [command, payload] : cases) EXPECT_EQ(command_payload(command), payload);
}

}  // namespace
}  // namespace kinora::media

namespace kinora {
namespace {

// Keeps the order of the calls and the last values received, so tests can check both what was
// decoded and that a refused call left no trace.
struct FakeMediaControls : platform::MediaControls {
  std::vector<std::string> calls;
  media::Metadata metadata;
  media::Playback playback;
  void set_metadata(media::Metadata m) override {
    calls.push_back("metadata");
    metadata = std::move(m);
  }
  void set_playback(const media::Playback& p) override {
    calls.push_back("playback");
    playback = p;
  }
  void clear() override { calls.push_back("clear"); }
};

// Records each wish in order, including repeats, without touching the real screen saver.
struct FakeInhibitor : platform::ScreenSaverInhibitor {
  std::vector<bool> wishes;
  void keep_awake(bool awake) override { wishes.push_back(awake); }
  void release_now() override {}
};

// The real command bridge with the service registered on fakes. The fakes are declared before the
// bridge, so they exist when the constructor body registers them, and the tests keep their own
// pointers for looking at the results.
struct Registered {
  std::shared_ptr<FakeMediaControls> media = std::make_shared<FakeMediaControls>();
  std::shared_ptr<FakeInhibitor> screen = std::make_shared<FakeInhibitor>();
  CommandBridge bridge{
      PagePermissions::for_config(build_app_config([](std::string_view) { return std::nullopt; })),
      nullptr};
  Registered() { register_desktop_session_service(bridge, {media, screen}); }

  CallResult call(const char* name, Json args) {
    // Starts as an error, so a command that does not reply fails the test instead of passing. The
    // callback writes through a reference to this local, so it has to run before dispatch returns.
    CallResult out = std::unexpected(std::string("no reply"));
    bridge.dispatch(name, args, [&](CallResult r) { out = std::move(r); });
    return out;
  }
};

TEST(DesktopSessionService, DecodesWhatThePlayerSends) {
  Registered r;
  ASSERT_TRUE(r.call("plugin:media-controls|set_metadata",
                     {{"title", "Тайтл 0-2"}, {"episode", "3 серия"}, {"artUrl", ""}}));
  EXPECT_EQ(r.media->metadata.title, "Тайтл 0-2");
  EXPECT_EQ(r.media->metadata.episode, "3 серия");

  // The rate is left out here and falls back to 1. The duration is a JSON integer and is accepted
  // where a number is expected.
  ASSERT_TRUE(
      r.call("plugin:media-controls|set_playback",
             {{"state", "paused"}, {"position", 61.5}, {"duration", 1440}, {"canGoNext", true}}));
  EXPECT_EQ(r.media->playback.status, media::PlaybackStatus::paused);
  EXPECT_DOUBLE_EQ(r.media->playback.position, 61.5);
  EXPECT_DOUBLE_EQ(r.media->playback.duration, 1440);
  EXPECT_DOUBLE_EQ(r.media->playback.rate, 1) << "no rate given";
  EXPECT_TRUE(r.media->playback.can_go_next);

  ASSERT_TRUE(r.call("plugin:media-controls|set_playback", {{"state", "playing"},
                                                            {"position", 0},
                                                            {"duration", 0},
                                                            {"canGoNext", false},
                                                            {"rate", 1.25}}));
  EXPECT_DOUBLE_EQ(r.media->playback.rate, 1.25);

  ASSERT_TRUE(r.call("plugin:media-controls|clear", Json::object()));
  EXPECT_EQ(r.media->calls,
            (std::vector<std::string>{"metadata", "playback", "playback", "clear"}));

  ASSERT_TRUE(r.call("plugin:screen-saver|keep_awake", {{"awake", true}}));
  ASSERT_TRUE(r.call("plugin:screen-saver|keep_awake", {{"awake", false}}));
  EXPECT_EQ(r.screen->wishes, (std::vector<bool>{true, false}));
}

// Each case damages one field of a valid set of arguments, so the error can come only from that
// field. The valid set has no rate because the rate is optional; the two rate cases add one.
TEST(DesktopSessionService, RefusesBadArgumentsAndPassesNothingOn) {
  const Json good = {{"state", "playing"}, {"position", 1}, {"duration", 2}, {"canGoNext", false}};
  auto without = [&](const char* key) {
    Json args = good;
    args.erase(key);
    return args;
  };
  auto with = [&](const char* key, Json value) {
    Json args = good;
    args[key] = std::move(value);
    return args;
  };
  const std::pair<Json, std::string> cases[] = {
      {with("state", "buffering"), "unknown playback state buffering"},
      {with("state", 1), "expected a string"},
      {with("position", "12"), "expected a number"},
      {with("duration", nullptr), "invalid type: null, expected a number"},
      {with("rate", 0), "the rate must be above 0"},
      {with("rate", -1), "the rate must be above 0"},
      {without("canGoNext"), "missing required key canGoNext"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args.dump());
    // A new bridge and new fakes for each case, so the empty call list below speaks for this case
    // alone.
    Registered r;
    auto result = r.call("plugin:media-controls|set_playback", args);
    ASSERT_FALSE(result);
    // Looks for the text inside the error, since the message may carry more around it.
    EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
    EXPECT_TRUE(r.media->calls.empty());
  }

  Registered r;
  // The artUrl key is missing and the call is refused, while the empty string in the test above is
  // accepted: a track with no poster must say so explicitly.
  EXPECT_FALSE(r.call("plugin:media-controls|set_metadata", {{"title", "A"}, {"episode", "1"}}));
  EXPECT_FALSE(r.call("plugin:screen-saver|keep_awake", {{"awake", "yes"}}));
  EXPECT_TRUE(r.media->calls.empty());
  EXPECT_TRUE(r.screen->wishes.empty());
}

}  // namespace
}  // namespace kinora
