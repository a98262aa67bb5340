// The media controls as an MPRIS player on the session bus: the bus name is
// owned only while the player has a video, so the desktop's widget comes and
// goes with it.
#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/linux/glib_handles.h"
#include "platform/linux/session_bus.h"
#include "platform/media_controls.h"

namespace kinora::platform {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// register_objects parses this text, and GDBus then checks incoming traffic against it: a method
// or property missing here is turned away before it reaches the callbacks, and arguments arrive
// with the types declared here. A new member therefore needs an entry here as well as a branch in
// method_call_cb or get_property_cb.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)xml";

// Everything the D-Bus callbacks need, held by shared_ptr. The name and connection callbacks keep
// only weak pointers to it, while the exported objects hold its plain address, so the destructor
// has to unregister them. An id of 0 means that nothing is held.
struct State {
  MediaControlsIdentity identity;
  std::function<void(const media::Command&)> on_command;
  media::Session session;

  SessionBusLink bus{"media controls"};
  GPtr<GDBusNodeInfo, g_dbus_node_info_unref> node;
  guint root_id = 0;
  guint player_id = 0;
  // Set as soon as the name is requested, not when the bus grants it, so nonzero means "asked for
  // or owned".
  guint owner_id = 0;
  bool tried_instance_name = false;

  // The name goes first, so that the player disappears from the bus before its objects stop
  // answering. The bus member is still alive here because members are destroyed after this body
  // has run.
  ~State() {
    if (owner_id) g_bus_unown_name(owner_id);
    if (bus.get() && root_id) g_dbus_connection_unregister_object(bus.get(), root_id);
    if (bus.get() && player_id) g_dbus_connection_unregister_object(bus.get(), player_id);
  }
};

// Builds the a{sv} dictionary for both the Metadata property and the change signal, so the two
// agree. The result is a floating reference, which the container or GDBus call that receives it
// takes over. Without a track the dictionary is empty but still valid.
GVariant* metadata_variant(const media::Session& session) {
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
  if (auto track = session.track()) {
    g_variant_builder_add(&dict, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(track->id.c_str()));
    g_variant_builder_add(&dict, "{sv}", "xesam:title", g_variant_new_string(track->title.c_str()));
    g_variant_builder_add(&dict, "{sv}", "xesam:album", g_variant_new_string(track->album.c_str()));
    // The artist field is an array of strings even for one name. It is left out when there is no
    // artist, as are the length and the art address when they are unset.
    if (!track->artist.empty()) {
      GVariantBuilder artists;
      g_variant_builder_init(&artists, G_VARIANT_TYPE_STRING_ARRAY);
      for (const std::string& artist : track->artist) {
        g_variant_builder_add(&artists, "s", artist.c_str());
      }
      g_variant_builder_add(&dict, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
    }
    if (track->length_us) {
      g_variant_builder_add(&dict, "{sv}", "mpris:length", g_variant_new_int64(*track->length_us));
    }
    if (track->art_url) {
      g_variant_builder_add(&dict, "{sv}", "mpris:artUrl",
                            g_variant_new_string(track->art_url->c_str()));
    }
  }
  return g_variant_builder_end(&dict);
}

GVariant* empty_string_array() { return g_variant_new_strv(nullptr, 0); }

// Runs when a client reads a property, and answers from the session as it is at that moment. Only
// two interfaces are registered, so whatever is not the root interface is the player one. A null
// return must come with the error set, which the fall-through at the end takes care of.
GVariant* get_property_cb(GDBusConnection*, const char*, const char*, const char* interface,
                          const char* property, GError** error, gpointer data) {
  auto& state = *static_cast<State*>(data);
  const media::Session& s = state.session;
  std::string name = property;
  if (std::string(interface) == kRootInterface) {
    if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") {
      return g_variant_new_boolean(FALSE);
    }
    if (name == "Identity") return g_variant_new_string(state.identity.identity.c_str());
    if (name == "DesktopEntry") return g_variant_new_string(state.identity.desktop_entry.c_str());
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return empty_string_array();
  } else {
    if (name == "PlaybackStatus") {
      // The temporary string supplies the terminating zero and lives until the call ends; GVariant
      // makes its own copy.
      return g_variant_new_string(std::string(media::status_name(s.status())).c_str());
    }
    if (name == "Rate") return g_variant_new_double(s.rate());
    if (name == "Metadata") return metadata_variant(s);
    // Worked out for the current time on each read. publish does not put Position into its change
    // signal, so a client has to read it here or wait for Seeked.
    if (name == "Position") return g_variant_new_int64(s.position_us(media::Clock::now()));
    if (name == "CanGoNext") return g_variant_new_boolean(s.can_go_next());
    if (name == "CanGoPrevious") return g_variant_new_boolean(FALSE);
    if (name == "CanPlay" || name == "CanPause" || name == "CanSeek" || name == "CanControl") {
      return g_variant_new_boolean(s.can_control());
    }
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// Turns a client's call into an optional command, answers the call, then passes the command on.
// The session is only read here, so a call by itself changes nothing that clients can see. When
// the session offers no command, the caller still gets an ordinary empty reply.
void method_call_cb(GDBusConnection*, const char*, const char*, const char* interface,
                    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  auto& state = *static_cast<State*>(data);
  const media::Session& s = state.session;
  std::string name = method;
  std::optional<media::Command> command;
  if (std::string(interface) == kPlayerInterface) {
    if (name == "Play") {
      command = s.play();
    } else if (name == "Pause" || name == "Stop") {
      // The player has no "stopped" of its own: stopping pauses where it is.
      command = s.pause();
    } else if (name == "PlayPause") {
      command = s.play_pause();
    } else if (name == "Next") {
      command = s.next();
    } else if (name == "Seek") {
      gint64 offset = 0;
      g_variant_get(parameters, "(x)", &offset);
      command = s.seek(offset, media::Clock::now());
    } else if (name == "SetPosition") {
      const char* track = nullptr;
      gint64 position = 0;
      // "&o" borrows the track path from the parameters instead of copying it, so it is used
      // before the reply below gives up the invocation that owns them.
      g_variant_get(parameters, "(&ox)", &track, &position);
      command = s.set_position(track, position);
    } else if (name == "OpenUri") {
      // Returning an error uses up the invocation, just as returning a value does, so this branch
      // must leave before the common reply.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                            "opening addresses is not supported");
      return;
    }
  }
  // Raise, Quit and Previous are advertised as unavailable and do nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Runs after the reply, so the client is not kept waiting for whatever the handler does.
  if (command && state.on_command) state.on_command(*command);
}

// One table serves both interfaces; the callbacks tell them apart by the interface name. There is
// no setter because the description declares each property read-only.
const GDBusInterfaceVTable kVTable = {&method_call_cb, &get_property_cb, nullptr, {}};

// Broadcasts PropertiesChanged for one interface and takes over `changed` whichever way it leaves.
// Nothing is sent until the name has been requested.
void emit_properties_changed(State& state, const char* interface, GVariant* changed) {
  if (!state.bus.get() || !state.owner_id) {
    // The variant may still be floating: sinking it first turns that into a real reference, which
    // the unref then frees. Without this the dictionary would leak.
    g_variant_unref(g_variant_ref_sink(changed));
    return;
  }
  GVariantBuilder invalidated;
  g_variant_builder_init(&invalidated, G_VARIANT_TYPE_STRING_ARRAY);
  // The null destination makes this a broadcast. "@a{sv}" takes the finished dictionary as it is,
  // while "as" ends the empty builder: new values are always sent, so no property is listed as
  // merely invalidated.
  g_dbus_connection_emit_signal(
      state.bus.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(s@a{sv}as)", interface, changed, &invalidated), nullptr);
}

// Sends the changed properties in one signal. A metadata change also carries the status and the
// abilities, since these depend on whether there is a track. With only metadata and status set, as
// clear() does, the dictionary holds Metadata, CanPlay, CanPause, CanSeek, PlaybackStatus and
// CanGoNext, but not Rate.
void publish(State& state, const media::Changes& changes) {
  if (!changes.any()) return;
  const media::Session& s = state.session;
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
  if (changes.metadata) {
    g_variant_builder_add(&dict, "{sv}", "Metadata", metadata_variant(s));
    g_variant_builder_add(&dict, "{sv}", "CanPlay", g_variant_new_boolean(s.can_control()));
    g_variant_builder_add(&dict, "{sv}", "CanPause", g_variant_new_boolean(s.can_control()));
    g_variant_builder_add(&dict, "{sv}", "CanSeek", g_variant_new_boolean(s.can_control()));
  }
  if (changes.status || changes.metadata) {
    g_variant_builder_add(
        &dict, "{sv}", "PlaybackStatus",
        g_variant_new_string(std::string(media::status_name(s.status())).c_str()));
  }
  if (changes.rate) g_variant_builder_add(&dict, "{sv}", "Rate", g_variant_new_double(s.rate()));
  if (changes.can_go_next || changes.metadata) {
    g_variant_builder_add(&dict, "{sv}", "CanGoNext", g_variant_new_boolean(s.can_go_next()));
  }
  emit_properties_changed(state, kPlayerInterface, g_variant_builder_end(&dict));
  // A jump has its own signal, because position is not among the properties announced above.
  if (changes.seeked && state.bus.get() && state.owner_id) {
    g_dbus_connection_emit_signal(state.bus.get(), nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", s.position_us(media::Clock::now())),
                                  nullptr);
  }
}

void own_name(const std::shared_ptr<State>& state, const std::string& name);

// Called when the name is refused or later lost. The first loss leads to one more request under
// the per-instance name; a second is only logged. The id is then kept, so sync_presence does not
// ask again until the session has ended and a new one begins.
void name_lost_cb(GDBusConnection*, const char* name, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<State>*>(data);
  auto state = weak->lock();
  if (!state || !state->owner_id) return;
  // Another program holds the plain name: the protocol's per-instance form.
  if (!state->tried_instance_name && state->bus.get()) {
    // Set before asking again, so that a refusal of the second name cannot start an endless loop.
    state->tried_instance_name = true;
    g_bus_unown_name(state->owner_id);
    state->owner_id = 0;
    // For the name "demo" and process 42 this asks for org.mpris.MediaPlayer2.demo.instance42.
    own_name(state, state->identity.name.empty()
                        ? std::string()
                        : std::string(kRootInterface) + "." + state->identity.name + ".instance" +
                              std::to_string(::getpid()));
    return;
  }
  state->bus.log_once(std::string("cannot own the bus name ") + name);
}

void own_name(const std::shared_ptr<State>& state, const std::string& name) {
  if (name.empty()) return;
  // Without DO_NOT_QUEUE the bus would put the request in a queue behind the present owner,
  // instead of refusing it outright. The callback gets a heap-allocated weak pointer, deleted by
  // the last argument: a strong one would keep State alive and its destructor, which gives up the
  // name, would never run.
  state->owner_id = g_bus_own_name_on_connection(
      state->bus.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, &name_lost_cb,
      new std::weak_ptr<State>(state),
      +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

// The entry shows while the session is active and the bus is there.
void sync_presence(const std::shared_ptr<State>& state) {
  // Nothing is lost by leaving early: the connection callback calls this again after the objects
  // are registered.
  if (state->bus.phase() != SessionBusLink::Phase::ready) return;
  // Checking the id as well makes repeated calls harmless. Each new session tries the plain name
  // first, even if the previous one had to use the instance form.
  if (state->session.active() && !state->owner_id) {
    state->tried_instance_name = false;
    own_name(state, std::string(kRootInterface) + "." + state->identity.name);
  } else if (!state->session.active() && state->owner_id) {
    g_bus_unown_name(state->owner_id);
    state->owner_id = 0;
  }
}

// Exports both interfaces at the same path. If the second fails, the first keeps its id and is
// unregistered by ~State.
bool register_objects(State& state) {
  GErrorPtr error;
  state.node.reset(g_dbus_node_info_new_for_xml(kIntrospection, out(error)));
  if (!state.node) {
    state.bus.log_once(std::string("bad interface description: ") + error->message);
    return false;
  }
  for (auto [id, name] :
       {std::pair{&state.root_id, kRootInterface}, std::pair{&state.player_id, kPlayerInterface}}) {
    GErrorPtr reg_error;
    *id = g_dbus_connection_register_object(
        state.bus.get(), kObjectPath, g_dbus_node_info_lookup_interface(state.node.get(), name),
        &kVTable, &state, nullptr, out(reg_error));
    if (!*id) {
      state.bus.log_once(std::string("cannot export ") + name + ": " + reg_error->message);
      return false;
    }
  }
  return true;
}

class LinuxMediaControls final : public MediaControls {
 public:
  LinuxMediaControls(MediaControlsIdentity identity,
                     std::function<void(const media::Command&)> on_command)
      : state_(std::make_shared<State>()) {
    state_->identity = std::move(identity);
    state_->on_command = std::move(on_command);
  }

  void set_metadata(media::Metadata metadata) override {
    media::Changes changes = state_->session.set_metadata(std::move(metadata));
    // The order matters: publish drops its signal while no name has been requested, so
    // sync_presence has to run first. If the bus is not ready yet, the session still keeps the
    // data and clients read it through get_property_cb later.
    connect();
    sync_presence(state_);
    publish(*state_, changes);
  }

  void set_playback(const media::Playback& playback) override {
    media::Changes changes = state_->session.set_playback(playback, media::Clock::now());
    publish(*state_, changes);
  }

  void clear() override {
    if (!state_->session.active()) return;
    // Cleared before publishing, because publish reads the session's current contents.
    state_->session.clear();
    // Widgets still watching see the empty entry before the name goes.
    publish(*state_, media::Changes{.metadata = true, .status = true});
    sync_presence(state_);
  }

 private:
  // The callback is kept weak because the bus link is itself part of State, and a strong pointer
  // stored there would form a cycle. Objects are registered before the name is requested, so a
  // client that sees the name appear finds something to talk to.
  void connect() {
    std::weak_ptr<State> weak = state_;
    state_->bus.connect(weak, [weak] {
      auto state = weak.lock();
      if (!register_objects(*state)) {
        state->bus.give_up("the player is not exported");
        return;
      }
      sync_presence(state);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<MediaControls> create_media_controls(
    MediaControlsIdentity identity, std::function<void(const media::Command&)> on_command) {
  return std::make_unique<LinuxMediaControls>(std::move(identity), std::move(on_command));
}

}  // namespace kinora::platform
