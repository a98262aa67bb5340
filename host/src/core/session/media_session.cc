/*
 * Models what a desktop media panel shows about a player and which of its requests apply. Updates
 * enter through set_metadata and set_playback, which return flags for what changed; the position
 * between two reports is worked out from the last report, its time and the rate. Desktop requests
 * change nothing here: they are checked against the current state and come back as a Command,
 * which command_payload turns into JSON for the page. The caller supplies the time, and the class
 * takes no lock.
 */
#include "core/session/media_session.h"

#include <algorithm>
#include <cmath>

namespace kinora::media {

namespace {

constexpr double kMicro = 1e6;

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The desktop fetches the picture itself: only addresses it can fetch, and
// nothing that would run or read something else.
bool usable_art_url(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://", "file:///"}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

}  // namespace

std::string_view status_name(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::playing:
      return "Playing";
    case PlaybackStatus::paused:
      return "Paused";
    case PlaybackStatus::stopped:
      break;
  }
  return "Stopped";
}

std::optional<PlaybackStatus> parse_status(std::string_view text) {
  if (text == "playing") return PlaybackStatus::playing;
  if (text == "paused") return PlaybackStatus::paused;
  if (text == "stopped") return PlaybackStatus::stopped;
  return std::nullopt;
}

nlohmann::json command_payload(const Command& command) {
  switch (command.action) {
    case Action::play:
      return {{"action", "play"}};
    case Action::pause:
      return {{"action", "pause"}};
    case Action::play_pause:
      return {{"action", "play-pause"}};
    case Action::next:
      return {{"action", "next"}};
    case Action::seek:
      return {{"action", "seek"}, {"offset", command.seconds}};
    case Action::set_position:
      return {{"action", "set-position"}, {"position", command.seconds}};
  }
  return nullptr;
}

Changes Session::set_metadata(Metadata metadata) {
  Changes changes;
  // Read before the reset below, which puts the status back to stopped. A new episode during
  // playback therefore reports a status change.
  const PlaybackStatus before = status();
  metadata_ = std::move(metadata);
  // A new episode starts from nothing; the player reports where it is next.
  playback_ = Playback{};
  fresh_track_ = true;
  ++track_serial_;
  changes.metadata = true;
  changes.status = before != status();
  return changes;
}

Changes Session::set_playback(const Playback& given, Clock::time_point now) {
  Playback next = given;
  // Negative, infinite and NaN values become 0, which for the duration means not known.
  next.position = std::max(0.0, finite_or(next.position, 0));
  next.duration = std::max(0.0, finite_or(next.duration, 0));
  next.rate = finite_or(next.rate, 1) > 0 ? next.rate : 1;

  Changes changes;
  // Without metadata nothing is shown, so the report is stored but flags no change.
  if (active()) {
    // Has to be computed before playback_ and anchor_ are overwritten, since it extrapolates from
    // the previous report.
    const double expected = position_at(now);
    changes.status = next.status != playback_.status;
    changes.rate = next.rate != playback_.rate;
    changes.can_go_next = next.can_go_next != playback_.can_go_next;
    // The duration reaches the desktop as the track's length, so a change of it counts as
    // metadata.
    changes.metadata = next.duration != playback_.duration;
    // With 10 s reported at rate 1, a report 5 s later is expected at 15 s: 16 s passes as drift,
    // 20 s is a jump. The first report of a track has nothing to be compared with.
    changes.seeked = !fresh_track_ && std::abs(next.position - expected) > kJumpTolerance;
    fresh_track_ = false;
  }
  playback_ = next;
  anchor_ = now;
  return changes;
}

// track_serial_ is left alone, so the next episode does not reuse the id of the closed one.
void Session::clear() {
  metadata_.reset();
  playback_ = Playback{};
  fresh_track_ = true;
}

double Session::position_at(Clock::time_point now) const {
  double position = playback_.position;
  if (playback_.status == PlaybackStatus::playing && now > anchor_) {
    // 10 s reported at rate 2 gives 16 s three seconds later, or 15 s if that is the duration.
    position += std::chrono::duration<double>(now - anchor_).count() * playback_.rate;
  }
  if (playback_.duration > 0) position = std::min(position, playback_.duration);
  return position;
}

int64_t Session::position_us(Clock::time_point now) const {
  if (!active()) return 0;
  return static_cast<int64_t>(std::llround(position_at(now) * kMicro));
}

std::optional<Track> Session::track() const {
  if (!metadata_) return std::nullopt;
  Track track;
  track.id = "/tv/kinora/client/track/" + std::to_string(track_serial_);
  // Without a title the episode label stands in for it, while the album stays empty.
  track.title = metadata_->title.empty() ? metadata_->episode : metadata_->title;
  if (!metadata_->episode.empty()) track.artist = {metadata_->episode};
  track.album = metadata_->title;
  if (playback_.duration > 0) {
    track.length_us = static_cast<int64_t>(std::llround(playback_.duration * kMicro));
  }
  if (usable_art_url(metadata_->art_url)) track.art_url = metadata_->art_url;
  return track;
}

std::optional<Command> Session::play() const {
  if (!active()) return std::nullopt;
  return Command{Action::play};
}

std::optional<Command> Session::pause() const {
  if (!active()) return std::nullopt;
  return Command{Action::pause};
}

std::optional<Command> Session::play_pause() const {
  if (!active()) return std::nullopt;
  return Command{Action::play_pause};
}

std::optional<Command> Session::next() const {
  if (!can_go_next()) return std::nullopt;
  return Command{Action::next};
}

std::optional<Command> Session::seek(int64_t offset_us, Clock::time_point now) const {
  if (!active()) return std::nullopt;
  const double offset = static_cast<double>(offset_us) / kMicro;
  // Past the end means the next episode, where there is one.
  if (playback_.duration > 0 && position_at(now) + offset > playback_.duration && can_go_next()) {
    return Command{Action::next};
  }
  return Command{Action::seek, offset};
}

std::optional<Command> Session::set_position(std::string_view track_id, int64_t position_us) const {
  auto current = track();
  // The id has to match the current track, so a request made for the previous episode is dropped.
  // The end itself is a valid target, and with no known length there is no upper limit.
  if (!current || track_id != current->id || position_us < 0) return std::nullopt;
  if (current->length_us && position_us > *current->length_us) return std::nullopt;
  return Command{Action::set_position, static_cast<double>(position_us) / kMicro};
}

}  // namespace kinora::media
