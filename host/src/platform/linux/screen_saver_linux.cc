/*
 * Keeps the screen awake by asking two desktop services, each with its own record of what it has
 * granted. The latest wish is stored in shared state; once the bus is ready it is turned into
 * steps, which are sent as asynchronous calls. Each answer brings back a token that is needed
 * later to release the inhibition. Shutdown releases with blocking calls instead.
 */
#include <gio/gio.h>

#include <array>
#include <memory>
#include <string>

#include "core/session/screen_awake.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/session_bus.h"
#include "platform/screen_saver.h"

namespace kinora::platform {

namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr int kExitTimeoutMs = 500;
// The portal's flag for "idle": the screen saver and blanking.
constexpr guint32 kPortalInhibitIdle = 8;

// The two services a desktop may answer on: the screen saver interface (what
// KDE, GNOME and Xfce answer) and the desktop portal where one runs. Each
// keeps its own inhibition; either may be missing.
enum class Service { screen_saver, portal };

struct Backend {
  Service service;
  InhibitBook book;
  bool logged = false;
};

struct State {
  std::string application;
  std::string reason;
  SessionBusLink bus{"screen saver"};
  bool wanted = false;
  // The callbacks index this array with the Service value, so its order must match the enum.
  std::array<Backend, 2> backends{Backend{Service::screen_saver, {}, false},
                                  Backend{Service::portal, {}, false}};
};

const char* label(Service service) {
  return service == Service::screen_saver ? "org.freedesktop.ScreenSaver"
                                          : "org.freedesktop.portal.Inhibit";
}

// The flag belongs to the backend, so a failure of one service does not silence the other's first
// message.
void log_once(const State& state, Backend& backend, const std::string& what) {
  if (backend.logged) return;
  backend.logged = true;
  state.bus.log(std::string(label(backend.service)) + ": " + what);
}

// Travels with an asynchronous call as its user data. The weak pointer lets State go away while an
// answer is pending, and the service says which backend to look up if it is still there.
struct CallData {
  std::weak_ptr<State> state;
  Service service;
};

void perform(const std::shared_ptr<State>& state, Backend& backend, InhibitBook::Step step);

// Takes the token from the answer to Inhibit and reports the outcome to the backend's book. Both a
// D-Bus error and an answer without a token count as refused. After a grant the book may return a
// further step, which is carried out at once.
void inhibit_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the data allocated in perform, so it is freed on each way out.
  std::unique_ptr<CallData> call(static_cast<CallData*>(data));
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
  std::string token;
  if (reply) {
    if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) {
      guint32 cookie = 0;
      g_variant_get(reply.get(), "(u)", &cookie);
      // The screen saver's numeric cookie is kept as text so that both services share one token
      // type: 17 becomes "17", and release_call turns it back into a number.
      token = std::to_string(cookie);
    } else if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(o)"))) {
      const char* handle = nullptr;
      g_variant_get(reply.get(), "(&o)", &handle);
      // The handle is borrowed from the reply, so it has to be copied before the reply is
      // released.
      token = handle;
    }
    reply.reset();
  }
  auto state = call->state.lock();
  if (!state) return;
  Backend& backend = state->backends[static_cast<size_t>(call->service)];
  if (!error && token.empty()) {
    log_once(*state, backend, "unexpected answer to Inhibit");
    backend.book.refused();
    return;
  }
  if (error) {
    log_once(*state, backend, error->message);
    backend.book.refused();
    return;
  }
  perform(state, backend, backend.book.granted(std::move(token)));
}

void release_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallData> call(static_cast<CallData*>(data));
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
  reply.reset();
  auto state = call->state.lock();
  if (state && error) {
    log_once(*state, state->backends[static_cast<size_t>(call->service)], error->message);
  }
}

// The release call of a service for a token: (method target, arguments).
struct ReleaseCall {
  const char* name;
  std::string path;
  const char* interface;
  const char* method;
  GVariant* args;
};

// The screen saver takes its cookie back as an argument. The portal's token is itself the object
// path of the request, so Close is called on that object without arguments.
ReleaseCall release_call(Service service, const std::string& token) {
  if (service == Service::screen_saver) {
    return {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "UnInhibit",
            g_variant_new("(u)", static_cast<guint32>(std::stoul(token)))};
  }
  return {"org.freedesktop.portal.Desktop", token, "org.freedesktop.portal.Request", "Close",
          nullptr};
}

// Sends the D-Bus call for one step of the book and returns without waiting. The two callbacks
// handle the answers.
void perform(const std::shared_ptr<State>& state, Backend& backend, InhibitBook::Step step) {
  if (step.kind == InhibitBook::Kind::none || !state->bus.get()) return;
  GDBusConnection* bus = state->bus.get();
  if (step.kind == InhibitBook::Kind::inhibit) {
    // Ownership passes to the callback, which GDBus runs on failure and timeout too.
    auto* call = new CallData{state, backend.service};
    if (backend.service == Service::screen_saver) {
      g_dbus_connection_call(
          bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
          "org.freedesktop.ScreenSaver", "Inhibit",
          g_variant_new("(ss)", state->application.c_str(), state->reason.c_str()),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &inhibit_done,
          call);
    } else {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "reason",
                            g_variant_new_string(state->reason.c_str()));
      g_dbus_connection_call(
          bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.Inhibit", "Inhibit",
          g_variant_new("(sua{sv})", "", kPortalInhibitIdle, &options), G_VARIANT_TYPE("(o)"),
          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &inhibit_done, call);
    }
    return;
  }
  ReleaseCall target = release_call(backend.service, step.token);
  g_dbus_connection_call(bus, target.name, target.path.c_str(), target.interface, target.method,
                         target.args, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         &release_done, new CallData{state, backend.service});
}

// Gives the current wish to both books; a step of kind none sends nothing.
void apply_wish(const std::shared_ptr<State>& state) {
  for (Backend& backend : state->backends) {
    perform(state, backend, backend.book.want(state->wanted));
  }
}

class LinuxScreenSaverInhibitor final : public ScreenSaverInhibitor {
 public:
  LinuxScreenSaverInhibitor(std::string application, std::string reason)
      : state_(std::make_shared<State>()) {
    state_->application = std::move(application);
    state_->reason = std::move(reason);
  }

  ~LinuxScreenSaverInhibitor() override { release_now(); }

  void keep_awake(bool awake) override {
    // Stored before anything else, because the connection callback reads it when it runs. If true
    // and then false arrive while connecting, false is applied.
    state_->wanted = awake;
    if (state_->bus.phase() == SessionBusLink::Phase::ready) {
      apply_wish(state_);
      return;
    }
    // Nothing to connect for until someone wants the screen awake; a wish
    // made while connecting is applied once the bus is there.
    if (!awake) return;
    std::weak_ptr<State> weak = state_;
    state_->bus.connect(weak, [weak] { apply_wish(weak.lock()); });
  }

  // Blocks so that the release is done before the process can exit. Each service gets at most 500
  // ms, so the two together hold it for about a second at worst.
  void release_now() override {
    // Keeps a connection that completes later from asking for the screen again.
    state_->wanted = false;
    if (!state_->bus.get()) return;
    GDBusConnection* bus = state_->bus.get();
    for (Backend& backend : state_->backends) {
      InhibitBook::Step step = backend.book.release_all();
      if (step.kind != InhibitBook::Kind::release) continue;
      ReleaseCall target = release_call(backend.service, step.token);
      GErrorPtr error;
      GVariantPtr reply(g_dbus_connection_call_sync(
          bus, target.name, target.path.c_str(), target.interface, target.method, target.args,
          nullptr, G_DBUS_CALL_FLAGS_NONE, kExitTimeoutMs, nullptr, out(error)));
      if (error) log_once(*state_, backend, error->message);
    }
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<ScreenSaverInhibitor> create_screen_saver_inhibitor(std::string application,
                                                                    std::string reason) {
  return std::make_unique<LinuxScreenSaverInhibitor>(std::move(application), std::move(reason));
}

}  // namespace kinora::platform
