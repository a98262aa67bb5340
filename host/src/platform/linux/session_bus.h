#pragma once

// The session bus for the desktop services (media controls, screen saver),
// reached without blocking the window's thread.
#include <gio/gio.h>

#include <functional>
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
        GError* raw = nullptr;
        auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &raw));
        GErrorPtr error(raw);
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

}  // namespace kinora::platform
