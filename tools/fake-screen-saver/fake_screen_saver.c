// A stand-in screen saver for the tests: owns org.freedesktop.ScreenSaver on
// the session bus it is given, grants every inhibition and prints one JSON
// line per call on stdout ("ready" once it owns the name).
#include <gio/gio.h>
#include <stdio.h>

// GDBus checks incoming calls against this description and rejects other methods or argument types
// itself, so method_call sees nothing but these two.
static const char introspection[] =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg direction='in' type='s'/><arg direction='in' type='s'/>"
    "<arg direction='out' type='u'/></method>"
    "<method name='UnInhibit'><arg direction='in' type='u'/></method>"
    "</interface></node>";

static guint32 next_cookie = 100;

static void append_json_text(GString* line, const char* key, const char* text) {
  g_string_append_printf(line, ",\"%s\":\"", key);
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') g_string_append_c(line, '\\');
    if ((unsigned char)*p < 0x20) {
      g_string_append_printf(line, "\\u%04x", (unsigned char)*p);
      continue;
    }
    g_string_append_c(line, *p);
  }
  g_string_append_c(line, '"');
}

static void print_json_line(const char* call, const char* app, const char* reason, guint32 cookie,
                            const char* sender) {
  GString* line = g_string_new(NULL);
  g_string_append_printf(line, "{\"cookie\":%u", cookie);
  append_json_text(line, "call", call);
  if (app) append_json_text(line, "app", app);
  if (reason) append_json_text(line, "reason", reason);
  append_json_text(line, "sender", sender);
  g_string_append(line, "}\n");
  fputs(line->str, stdout);
  // Output to a pipe is buffered in blocks; without the flush a test would wait for a line that is
  // still held here.
  fflush(stdout);
  g_string_free(line, TRUE);
}

static void method_call(GDBusConnection* connection, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "Inhibit") == 0) {
    const char* app = NULL;
    const char* reason = NULL;
    // "&s" borrows the strings from parameters, so they are not freed and must be used before the
    // reply, which gives up the invocation.
    g_variant_get(parameters, "(&s&s)", &app, &reason);
    guint32 cookie = next_cookie++;
    print_json_line("Inhibit", app, reason, cookie, sender);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    return;
  }
  // The cookie is reported as received, without checking that it was ever handed out.
  guint32 cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  print_json_line("UnInhibit", NULL, NULL, cookie, sender);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {method_call, NULL, NULL, {0}};

static void acquired(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  fputs("ready\n", stdout);
  fflush(stdout);
}

// Also called when the bus cannot be reached. Quitting the loop lets main return.
static void lost(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)data;
  fprintf(stderr, "lost or could not own %s\n", name);
  g_main_loop_quit((GMainLoop*)data);
}

// Runs before the name is requested, so the object is in place when callers can first find the
// name.
static void bus_ready(GDBusConnection* connection, const char* name, gpointer data) {
  (void)name, (void)data;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(connection, "/org/freedesktop/ScreenSaver",
                                    node->interfaces[0], &vtable, NULL, NULL, NULL);
  // The registration holds its own reference to the interface description.
  g_dbus_node_info_unref(node);
}

int main(void) {
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE,
                 bus_ready, acquired, lost, loop, NULL);
  g_main_loop_run(loop);
  // Only lost() ends the loop, so returning at all means failure.
  return 1;
}
