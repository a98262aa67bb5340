/* Renders the page icon (SVG) to the PNG the window shows, at build time, so
 * the running program never loads an SVG renderer for it. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: kinora_window_icon ICON.svg SIZE OUT.png\n");
    return 2;
  }
  int size = atoi(argv[2]);
  if (size < 16 || size > 1024) {
    fprintf(stderr, "kinora_window_icon: size %s is outside 16..1024\n", argv[2]);
    return 2;
  }
  GError* error = NULL;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (!icon) {
    fprintf(stderr, "kinora_window_icon: %s: %s\n", argv[1], error->message);
    return 1;
  }
  gchar* dir = g_path_get_dirname(argv[3]);
  int made = g_mkdir_with_parents(dir, 0755);
  g_free(dir);
  if (made != 0) {
    perror("kinora_window_icon: cannot create the output folder");
    g_object_unref(icon);
    return 1;
  }
  /* Written beside, then renamed: an interrupted build leaves no half icon. */
  GString* tmp = g_string_new(argv[3]);
  g_string_append(tmp, ".tmp");
  gboolean saved = gdk_pixbuf_save(icon, tmp->str, "png", &error, NULL);
  if (saved && rename(tmp->str, argv[3]) != 0) {
    perror("kinora_window_icon: rename");
    saved = FALSE;
  } else if (!saved) {
    fprintf(stderr, "kinora_window_icon: %s: %s\n", argv[3], error->message);
  }
  g_string_free(tmp, TRUE);
  g_object_unref(icon);
  return saved ? 0 : 1;
}
