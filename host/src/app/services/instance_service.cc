/*
 * Claims the single running copy for an identifier and turns the command lines of later launches
 * into calls of the given callback. The claim carries this launch's own folder and arguments,
 * ready to be forwarded if another copy already runs.
 */
#include "app/services/instance_service.h"

#include <algorithm>
#include <filesystem>

#include "core/util/utf8.h"
#include "platform/system.h"

namespace kinora {

// For "app" this gives "app", "app-sim", "app-sic" and "app-siw". Two copies find each other only
// if both derive the same names.
platform::InstanceNames instance_names(std::string_view identifier) {
  std::string id(identifier);
  return {id, id + "-sim", id + "-sic", id + "-siw"};
}

std::string current_dir_or_empty() { return platform::current_dir(); }

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view identifier,
                                                        std::string_view cwd,
                                                        const std::vector<std::string>& argv,
                                                        Callback on_second_instance, Poster post) {
  if (!post) post = platform::post_to_main;
  // Shared with each posted task, so a task still queued keeps the callback alive without the
  // SingleInstance object.
  auto callback = std::make_shared<Callback>(std::move(on_second_instance));
  auto handler = [callback, post](uint32_t tag, std::string bytes) -> uint32_t {
    auto forwarded = decode_forwarded(tag, bytes);
    if (!forwarded) return kIgnoredAnswer;
    post([callback, f = std::move(*forwarded)]() mutable {
      if (*callback) (*callback)(std::move(f.args), std::move(f.cwd));
    });
    return kForwardedAnswer;
  };

  auto claim = platform::claim_single_instance(instance_names(identifier), kForwardTag,
                                               encode_forwarded(cwd, argv), std::move(handler));
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->role_ = claim.role;
  self->guard_ = std::move(claim.guard);
  return self;
}

SingleInstance::~SingleInstance() { release(); }

// The guard is reset after its release, so a second call, or the destructor after an explicit
// call, finds nothing left to do.
void SingleInstance::release() {
  if (guard_) guard_->release();
  guard_.reset();
}

}  // namespace kinora
