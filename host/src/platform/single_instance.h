#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The operating-system side of "one running copy per user".
//
// Three names come from the application identifier:
//   lock      "<id>-sim"  Windows: named mutex.      Linux: lock file held with flock.
//   listener  "<id>-siw"  Windows: target window.    Linux: Unix socket the first copy
//                                                    listens on.
//   role      "<id>-sic"  Windows: the window class. Linux: no object of its own; it names
//                                                    the kind of endpoint (a stream socket
//                                                    speaking the forward frame below).
//
// Linux folder: $XDG_RUNTIME_DIR, else "<temp dir>/<id>-<uid>" created 0700 and
// checked to be a real directory owned by this user and closed to others.
//
// Linux frame from a later launch: 4-byte little-endian tag, 4-byte
// little-endian byte count, then the bytes. The first copy answers with a
// 4-byte little-endian value from the message handler and closes.
namespace kinora::platform {

struct InstanceNames {
  std::string identifier;
  std::string lock;
  std::string listener_class;
  std::string listener;
};

enum class InstanceRole {
  // Holds the lock and listens; later launches reach it.
  first,
  // Another copy holds the lock and took this launch's message; exit now.
  second_forwarded,
  // Another copy holds the lock but cannot be reached, or the mechanism is not
  // usable here: run on with neither lock nor listener.
  unreachable,
};

// Called on a background thread for every message; the result is the answer
// sent back to the launch.
using InstanceMessageHandler = std::function<uint32_t(uint32_t tag, std::string bytes)>;

// What the first copy holds. release() closes the listener, removes its
// endpoint and drops the lock; it is idempotent and also runs on destruction.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  virtual void release() = 0;
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::unreachable;
  std::unique_ptr<InstanceGuard> guard;  // set only for `first`
};

// Becomes the first copy, or hands `message` (with `tag`) to the copy that is.
InstanceClaim claim_single_instance(const InstanceNames& names, uint32_t tag,
                                    std::string_view message, InstanceMessageHandler on_message);

}  // namespace kinora::platform
