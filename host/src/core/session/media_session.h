#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the desktop's media controls show about the player and what they may
// ask of it. Every platform's controls (MPRIS here, the Windows transport
// controls later) keep one Session and only translate it.
namespace kinora::media {

using Clock = std::chrono::steady_clock;

enum class PlaybackStatus { stopped, paused, playing };

// "Playing", "Paused", "Stopped": the names the desktop protocols use.
std::string_view status_name(PlaybackStatus status);
// The page's words: "playing", "paused", "stopped".
std::optional<PlaybackStatus> parse_status(std::string_view text);

struct Metadata {
  std::string title;    // the anime
  std::string episode;  // as the player labels it ("3 серия")
  std::string art_url;  // the poster; empty when none
};

struct Playback {
  PlaybackStatus status = PlaybackStatus::stopped;
  double position = 0;  // seconds
  double duration = 0;  // seconds; 0 when not known yet
  double rate = 1;
  bool can_go_next = false;
};

// One track as the desktop sees it.
struct Track {
  std::string id;  // a D-Bus object path, new for every episode
  std::string title;
  std::vector<std::string> artist;
  std::string album;
  std::optional<int64_t> length_us;
  std::optional<std::string> art_url;
};

// What the desktop asks the player to do; `seconds` is the offset of a seek
// or the target of a set-position.
enum class Action { play, pause, play_pause, next, seek, set_position };
struct Command {
  Action action;
  double seconds = 0;
};
// The page's event payload: {"action": "play-pause"}, {"action": "seek", "offset": -5}, ...
nlohmann::json command_payload(const Command& command);

// Which of the values the desktop shows changed with an update.
struct Changes {
  bool metadata = false;
  bool status = false;
  bool rate = false;
  bool can_go_next = false;
  bool seeked = false;  // the position jumped; the desktop gets a Seeked signal
  bool any() const { return metadata || status || rate || can_go_next || seeked; }
};

class Session {
 public:
  // A position further than this from where playback should be is a jump.
  static constexpr double kJumpTolerance = 1.5;

  // A new episode (or the first): a new track id, so a desktop request aimed
  // at the previous one is not applied to this one.
  Changes set_metadata(Metadata metadata);
  Changes set_playback(const Playback& playback, Clock::time_point now);
  // The player closed: nothing is shown any more.
  void clear();

  bool active() const { return metadata_.has_value(); }
  PlaybackStatus status() const { return active() ? playback_.status : PlaybackStatus::stopped; }
  double rate() const { return playback_.rate; }
  bool can_go_next() const { return active() && playback_.can_go_next; }
  bool can_control() const { return active(); }
  // Where playback is now: the last reported position, moved on by the time
  // since while playing, never past the end.
  int64_t position_us(Clock::time_point now) const;
  std::optional<Track> track() const;

  // The desktop's requests, checked against the session; nothing when the
  // request does not apply (no player, another track, out of range).
  std::optional<Command> play() const;
  std::optional<Command> pause() const;
  std::optional<Command> play_pause() const;
  std::optional<Command> next() const;
  std::optional<Command> seek(int64_t offset_us, Clock::time_point now) const;
  std::optional<Command> set_position(std::string_view track_id, int64_t position_us) const;

 private:
  double position_at(Clock::time_point now) const;

  std::optional<Metadata> metadata_;
  Playback playback_;
  Clock::time_point anchor_{};
  uint64_t track_serial_ = 0;
  bool fresh_track_ = true;  // no position reported for this track yet
};

}  // namespace kinora::media
