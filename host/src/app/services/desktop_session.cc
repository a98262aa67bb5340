/*
 * Turns the page's media and screen commands into calls on the desktop's media controls and screen
 * saver inhibitor. A handler decodes its arguments in full before it touches the desktop object,
 * so a refused call leaves the desktop as it was. The handlers share ownership of the two objects,
 * which therefore stay alive while the bridge keeps the handlers, even after the session passed in
 * is gone. Success is answered with null, a bad argument with its error text.
 */
#include "app/services/desktop_session.h"

#include <cmath>

#include "core/bridge/args.h"
#include "core/bridge/command_bridge.h"

namespace kinora {

namespace {

constexpr const char* kSetMetadata = "plugin:media-controls|set_metadata";
constexpr const char* kSetPlayback = "plugin:media-controls|set_playback";
constexpr const char* kClear = "plugin:media-controls|clear";
constexpr const char* kKeepAwake = "plugin:screen-saver|keep_awake";

// Integers and fractions both come back as a double. The finite check keeps NaN and infinities out
// of the positions, durations and rates built from this.
std::expected<double, std::string> number(const Json& args, std::string_view key,
                                          std::string_view command) {
  auto v = args::value(args, key, command);
  if (!v) return std::unexpected(v.error());
  if (!v->is_number() || !std::isfinite(v->get<double>())) {
    return std::unexpected(args::invalid_type(key, command, *v, "a number"));
  }
  return v->get<double>();
}

// Stops at the first bad argument, so the caller gets either a fully decoded playback or one
// error, never a half-filled value.
std::expected<media::Playback, std::string> decode_playback(const Json& args) {
  media::Playback playback;
  auto state = args::text(args, "state", kSetPlayback);
  if (!state) return std::unexpected(state.error());
  auto status = media::parse_status(*state);
  if (!status) {
    return std::unexpected("invalid args `state` for command `" + std::string(kSetPlayback) +
                           "`: unknown playback state " + *state);
  }
  playback.status = *status;
  auto position = number(args, "position", kSetPlayback);
  if (!position) return std::unexpected(position.error());
  auto duration = number(args, "duration", kSetPlayback);
  if (!duration) return std::unexpected(duration.error());
  auto can_go_next = args::boolean(args, "canGoNext", kSetPlayback);
  if (!can_go_next) return std::unexpected(can_go_next.error());
  playback.position = *position;
  playback.duration = *duration;
  playback.can_go_next = *can_go_next;
  // The rate may be left out, and then the default of media::Playback stands. When given it must
  // be above 0: 0.5 passes, 0 is refused.
  if (args::optional(args, "rate")) {
    auto rate = number(args, "rate", kSetPlayback);
    if (!rate) return std::unexpected(rate.error());
    if (*rate <= 0) {
      return std::unexpected("invalid args `rate` for command `" + std::string(kSetPlayback) +
                             "`: the rate must be above 0");
    }
    playback.rate = *rate;
  }
  return playback;
}

}  // namespace

void register_desktop_session_service(CommandBridge& bridge, DesktopSession session) {
  auto media = session.media;
  bridge.add_sync(kSetMetadata, [media](const Json& args, const CallContext&) -> CallResult {
    media::Metadata metadata;
    // Pairs each argument with the field it fills. All three texts are read the same way, and the
    // first failure drops the local metadata before the desktop sees any of it.
    for (auto [key, field] :
         {std::pair{"title", &metadata.title}, std::pair{"episode", &metadata.episode},
          std::pair{"artUrl", &metadata.art_url}}) {
      auto value = args::text(args, key, kSetMetadata);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    media->set_metadata(std::move(metadata));
    return Json(nullptr);
  });
  bridge.add_sync(kSetPlayback, [media](const Json& args, const CallContext&) -> CallResult {
    auto playback = decode_playback(args);
    if (!playback) return std::unexpected(playback.error());
    media->set_playback(*playback);
    return Json(nullptr);
  });
  bridge.add_sync(kClear, [media](const Json&, const CallContext&) -> CallResult {
    media->clear();
    return Json(nullptr);
  });
  auto screen = session.screen;
  bridge.add_sync(kKeepAwake, [screen](const Json& args, const CallContext&) -> CallResult {
    auto awake = args::boolean(args, "awake", kKeepAwake);
    if (!awake) return std::unexpected(awake.error());
    screen->keep_awake(*awake);
    return Json(nullptr);
  });
}

}  // namespace kinora
