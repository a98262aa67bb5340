#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instance/forwarding.h"
#include "platform/single_instance.h"

namespace kinora {

using platform::InstanceRole;

platform::InstanceNames instance_names(std::string_view identifier);

// The current working directory, or "" when it cannot be read.
std::string current_dir_or_empty();

// One running copy per user. The first copy receives later launches' command
// lines; `on_second_instance` is handed to `post` (default: the main thread).
class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;
  using Poster = std::function<void(std::function<void()>)>;

  static std::unique_ptr<SingleInstance> acquire(std::string_view identifier, std::string_view cwd,
                                                 const std::vector<std::string>& argv,
                                                 Callback on_second_instance, Poster post = {});

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  InstanceRole role() const { return role_; }

  // Stops listening, removes the socket and drops the lock. Call at exit and
  // before the process replaces itself. Idempotent.
  void release();

 private:
  SingleInstance() = default;
  InstanceRole role_ = InstanceRole::unreachable;
  std::unique_ptr<platform::InstanceGuard> guard_;
};

}  // namespace kinora
