/* The anchor under the start-up figure: a bare GTK 3 window holding a WebKitGTK web view that shows
 * one line of HTML, with none of the launcher's code. bench/shell_bench.py starts it the way it
 * starts the launcher and watches its window the same way (the window's title and size are the
 * launcher's main window's; its page is dark like the launcher's first screen, and its one line at
 * the top is the page's own drawing that the watch waits for), so the launcher's start to first
 * render reads as a multiple of what GTK and the web view alone cost on this machine.
 *
 * Like the launcher, it draws without OpenGL where the machine has no GPU render node (both
 * libraries read that switch from the environment only, so it is set before either starts). */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int hardware_gpu_present(void) {
  const char* forced = getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && strcmp(forced, "0") != 0) return 0;
  if (access("/dev/nvidiactl", F_OK) == 0) return 1;
  DIR* dri = opendir("/dev/dri");
  if (!dri) return 0;
  int found = 0;
  for (struct dirent* e; !found && (e = readdir(dri));) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(dri);
  return found;
}

int main(int argc, char** argv) {
  if (!hardware_gpu_present()) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("GDK_GL", "disable", 0);
  }
  g_set_prgname("brimvale-launcher-bare");  /* the window's class, by which the bench tells it from others */
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Brimvale Launcher");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<body style=\"background:#15171c;color:#e8e2d0;font:16px sans-serif\">Brimvale</body>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
