#pragma once

#include <string>

namespace kinora {

// One inhibition of the screen saver held with a desktop service, whose
// answers arrive later than the wishes that caused them. However often the
// player says "playing", one inhibition is asked for; however the answers
// and wishes interleave, what was granted is released exactly once.
class InhibitBook {
 public:
  enum class Kind { none, inhibit, release };
  struct Step {
    Kind kind = Kind::none;
    std::string token;  // what to release (cookie or request handle)
  };

  // The player's wish: keep the screen awake or not.
  Step want(bool awake);
  // The service granted an inhibition under `token`.
  Step granted(std::string token);
  // The service refused, or could not be reached.
  void refused();
  // Releases whatever is held, for the end of the program.
  Step release_all();

  bool wanted() const { return wanted_; }
  bool held() const { return state_ == State::held; }

 private:
  enum class State { idle, asking, held };
  State state_ = State::idle;
  bool wanted_ = false;
  std::string token_;
};

}  // namespace kinora
