#pragma once

// The session bus for the desktop services (media controls, screen saver),
// reached without blocking the window's thread.
#include <gio/gio.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "platform/linux/glib_handles.h"

namespace kinora::platform {

using SessionBusReady = std::function<void(GObjectPtr<GDBusConnection> bus, std::string error)>;

// `done` runs on the calling thread's main context with the connection, or
// with no connection and the reason (no bus address, daemon gone, ...).
inline void get_session_bus(SessionBusReady done) {
  auto* pending = new SessionBusReady(std::move(done));
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SessionBusReady> ready(static_cast<SessionBusReady*>(data));
        GErrorPtr error;
        auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, out(error)));
        if (!bus) {
          (*ready)({}, error ? error->message : "no session bus");
          return;
        }
        // The shared connection would end the whole program when the bus
        // daemon goes away; losing the desktop's controls must not.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        (*ready)(std::move(bus), {});
      },
      pending);
}

// One desktop service's way to the bus: connected on first need, at most
// once, and a missing bus (or any other trouble of the service) logged once.
// Lives inside the service's state; used on the main thread.
class SessionBusLink {
 public:
  enum class Phase { none, connecting, ready, missing };

  explicit SessionBusLink(std::string service) : service_(std::move(service)) {}

  Phase phase() const { return phase_; }
  GDBusConnection* get() const { return bus_.get(); }

  // Starts connecting unless that was done before. `ready` runs once the
  // connection is there and only while `owner` (what holds this link) lives.
  void connect(std::weak_ptr<void> owner, std::function<void()> ready) {
    if (phase_ != Phase::none) return;
    phase_ = Phase::connecting;
    get_session_bus([this, owner = std::move(owner), ready = std::move(ready)](
                        GObjectPtr<GDBusConnection> bus, std::string error) {
      auto alive = owner.lock();
      if (!alive) return;
      if (!bus) {
        phase_ = Phase::missing;
        log_once("no session bus: " + error);
        return;
      }
      bus_ = std::move(bus);
      phase_ = Phase::ready;
      ready();
    });
  }

  // The service could not use the bus after all (nothing exported, ...).
  void give_up(const std::string& why) {
    phase_ = Phase::missing;
    log_once(why);
  }

  void log_once(const std::string& what) {
    if (logged_) return;
    logged_ = true;
    log(what);
  }

  // For a service's own once-only notes (one per backend, ...).
  void log(const std::string& what) const { std::cerr << service_ << ": " << what << "\n"; }

 private:
  std::string service_;
  Phase phase_ = Phase::none;
  GObjectPtr<GDBusConnection> bus_;
  bool logged_ = false;
};

}  // namespace kinora::platform
