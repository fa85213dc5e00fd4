// Test tool: looks at and closes top-level X11 windows the way a window manager would.
//   brimvale-xwin state <title>   prints "viewable", "hidden" or "none" for the normal window
//                                 (not a dialog) with that title
//   brimvale-xwin close <title>   sends it WM_DELETE_WINDOW, as a title bar's close button does
//   brimvale-xwin dialogs         prints the title of every mapped dialog window, one a line
//   brimvale-xwin pixel <title>   prints the colour at the window's centre as "r g b" ("none"
//                                 while it is not viewable)
//   brimvale-xwin watch <title>   for each line read, waits (up to 30 s) until the window's centre
//                                 shows a dark page (not the black of a window nothing has drawn
//                                 into yet) and prints the CLOCK_MONOTONIC time of that in
//                                 nanoseconds, or "none"; stays connected between lines, so the
//                                 server does not reset between the starts it watches
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

bool is_dialog(Display* d, Window w) {
  Atom type_prop = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
  Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", True);
  if (type_prop == None || dialog == None) return false;
  Atom actual;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool result = false;
  if (XGetWindowProperty(d, w, type_prop, 0, 16, False, XA_ATOM, &actual, &format, &n, &after, &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) result |= atoms[i] == dialog;
    XFree(data);
  }
  return result;
}

std::string title_of(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

std::vector<Window> top_levels(Display* d) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

// The launcher's main window with that title: the product's or its test build's (the window
// tests' process shows others with this title), not GTK's small helper windows nor a dialog.
bool find_main_window(Display* d, const std::string& title, Window& found, XWindowAttributes& a) {
  for (Window w : top_levels(d)) {
    if (title_of(d, w) != title || is_dialog(d, w)) continue;
    XClassHint hint{};
    bool launcher = false;
    if (XGetClassHint(d, w, &hint)) {
      launcher = hint.res_name && std::string_view(hint.res_name).starts_with("brimvale-launcher");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (!launcher) continue;
    if (!XGetWindowAttributes(d, w, &a) || a.width < 500 || a.height < 300) continue;
    found = w;
    return true;
  }
  return false;
}

// The colour at the window's centre, {-1, -1, -1} when it cannot be read.
std::array<int, 3> centre_pixel(Display* d, Window w, const XWindowAttributes& a) {
  XImage* img = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!img) return {-1, -1, -1};
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Xvfb resets itself when its last client leaves (a launcher a test just ended), and refuses
  // connections while it does: try again for a moment.
  Display* d = XOpenDisplay(nullptr);
  for (int tries = 0; !d && tries < 100; ++tries) {
    usleep(20 * 1000);
    d = XOpenDisplay(nullptr);
  }
  if (!d) {
    std::fprintf(stderr, "brimvale-xwin: cannot open display\n");
    return 2;
  }
  // Windows come and go while we look: an error about one that just went away is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::string cmd = argv[1];
  if (cmd == "dialogs") {
    for (Window w : top_levels(d)) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && is_dialog(d, w))
        std::printf("%s\n", title_of(d, w).c_str());
    }
    return 0;
  }
  if (argc < 3) return 2;
  std::string title = argv[2];
  if (cmd == "watch") {
    for (std::string line; std::getline(std::cin, line);) {
      timespec start{}, now{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      bool painted = false;
      do {
        Window w;
        XWindowAttributes a;
        if (find_main_window(d, title, w, a) && a.map_state == IsViewable) {
          const auto rgb = centre_pixel(d, w, a);
          const bool black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
          // The toolkit's grey and the web view's white come before the page's dark background.
          painted = rgb[0] >= 0 && !black && (rgb[0] + rgb[1] + rgb[2]) / 3 < 100;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!painted) usleep(2000);
      } while (!painted && now.tv_sec - start.tv_sec < 30);
      if (painted) std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      else std::printf("none\n");
      std::fflush(stdout);
    }
    return 0;
  }
  Window w;
  XWindowAttributes a;
  if (find_main_window(d, title, w, a)) {
    if (cmd == "state") {
      std::printf("%s\n", a.map_state == IsViewable ? "viewable" : "hidden");
      return 0;
    }
    if (cmd == "pixel" && a.map_state == IsViewable) {
      if (const auto rgb = centre_pixel(d, w, a); rgb[0] >= 0) {
        std::printf("%d %d %d\n", rgb[0], rgb[1], rgb[2]);
        return 0;
      }
    }
    if (cmd == "close") {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
      // Wait until the server has taken the request: a client that ends right after a flush can
      // have its last request dropped with its connection.
      XSync(d, False);
      return 0;
    }
  }
  if (cmd == "state" || cmd == "pixel") {
    std::printf("none\n");
    return 0;
  }
  return 1;
}
