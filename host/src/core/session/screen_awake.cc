#include "core/session/screen_awake.h"

#include <utility>

namespace kinora {

InhibitBook::Step InhibitBook::want(bool awake) {
  wanted_ = awake;
  if (awake && state_ == State::idle) {
    state_ = State::asking;
    return {Kind::inhibit, {}};
  }
  if (!awake && state_ == State::held) {
    state_ = State::idle;
    return {Kind::release, std::exchange(token_, {})};
  }
  // Asking: the answer decides (see granted); otherwise nothing to change.
  return {};
}

InhibitBook::Step InhibitBook::granted(std::string token) {
  if (state_ != State::asking) {
    // Not ours to keep (an answer after release_all): give it back.
    return {Kind::release, std::move(token)};
  }
  if (!wanted_) {
    state_ = State::idle;
    return {Kind::release, std::move(token)};
  }
  state_ = State::held;
  token_ = std::move(token);
  return {};
}

void InhibitBook::refused() {
  if (state_ == State::asking) state_ = State::idle;
}

InhibitBook::Step InhibitBook::release_all() {
  wanted_ = false;
  if (state_ == State::held) {
    state_ = State::idle;
    return {Kind::release, std::exchange(token_, {})};
  }
  if (state_ == State::asking) state_ = State::idle;
  return {};
}

}  // namespace kinora
