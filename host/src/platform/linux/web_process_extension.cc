// Loaded by WebKit into each web process (never into the host). The web
// process would reach the session bus on its own: it exports a nameless media
// player entry for any playing video and inhibits the screen saver by itself,
// beside the host's entry and inhibition that carry the player's real state.
// With no session bus address of its own it does neither; its accessibility
// has its own bus, handed over by the host's side of WebKit.
#include <glib.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // An address no transport takes: a connection fails at once, without
  // falling back to a guessed bus or starting one.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}
