// Test tool: looks at and closes top-level X11 windows the way a window manager would.
//   brimvale-xwin state <title>   prints "viewable", "hidden" or "none" for the normal window
//                                 (not a dialog) with that title
//   brimvale-xwin wait <title> <state> <seconds>
//                                 waits until that window is <state> ("viewable", "hidden" or
//                                 "none") and prints "<state> <window id>" (0 for none); woken by
//                                 the server's events (map, unmap, destroy, a new window, a new
//                                 title), never by a clock. After <seconds> without it, prints
//                                 "timeout <the state it had>" and exits 1
//   brimvale-xwin close <title>   sends it WM_DELETE_WINDOW, as a title bar's close button does
//   brimvale-xwin dialogs         prints the title of every mapped dialog window, one a line
//   brimvale-xwin pixel <title> [x y]
//                                 prints the colour at the window's centre (or at x, y) as "r g b"
//                                 ("none" while it is not viewable)
//   brimvale-xwin watch <title>   for each line read, waits (up to 30 s) until the page has drawn
//                                 in the window: its top 64 rows hold at least 16 colours, where
//                                 the window's own background, the toolkit's grey, the web
//                                 view's white and the black of a window nothing has drawn into
//                                 are one each; prints the CLOCK_MONOTONIC time of that in
//                                 nanoseconds, or "none"; stays connected between lines, so the
//                                 server does not reset between the starts it watches
//   brimvale-xwin frames <title> <colours> <maps> [dialog]
//                                 prints "ready" once it listens, then for each of <maps> maps of
//                                 the window (with "dialog": of the dialog with that title):
//                                 "map <ms>", then "frame <ms> <light> <colours> <rrggbb>"
//                                 for each picture of the whole window that differs from the one
//                                 before (light: pixels with every channel at 200 or more, per
//                                 thousand; colours: how many different ones; the commonest), until a picture
//                                 holds at least <colours> colours (the page drawn): "drawn <ms>";
//                                 "gone <ms>" when the window goes away. <ms>: CLOCK_MONOTONIC.
//                                 A picture is taken at the map and after each drawing the server
//                                 reports (DAMAGE), so the watch costs nothing while nothing draws.
//                                 Gives up with "timeout" after 180 s without a map or a drawing
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <sys/select.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The colour at a point of the window (its centre unless given), {-1, -1, -1} when it cannot be read.
std::array<int, 3> window_pixel(Display* d, Window w, const XWindowAttributes& a, int x = -1, int y = -1) {
  if (x < 0 || y < 0) x = a.width / 2, y = a.height / 2;
  if (x >= a.width || y >= a.height) return {-1, -1, -1};
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return {-1, -1, -1};
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool is_main_window(Display* d, Window w, const std::string& title) {
  Window found;
  XWindowAttributes a;
  return find_main_window(d, title, found, a) && found == w;
}

bool is_dialog_titled(Display* d, Window w, const std::string& title) {
  return is_dialog(d, w) && title_of(d, w) == title;
}

// The next event, or false once `deadline` (now_ms) has passed without one: blocks on the
// connection, so a watch takes no processor while the server has nothing to say.
bool next_event(Display* d, long long deadline, XEvent& e) {
  while (!XPending(d)) {
    const long long left = deadline - now_ms();
    if (left <= 0) return false;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(d), &fds);
    timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
  }
  XNextEvent(d, &e);
  return true;
}

const char* state_of(Display* d, const std::string& title, Window& w) {
  XWindowAttributes a;
  if (!find_main_window(d, title, w, a)) {
    w = 0;
    return "none";
  }
  return a.map_state == IsViewable ? "viewable" : "hidden";
}

// The "wait" command (see the top of this file). Top-level windows are maps, unmaps and
// destroys of the root's children; a title set after the map is a property change on the window.
int wait_for_state(Display* d, const std::string& title, const std::string& wanted, long long seconds) {
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  for (Window w : top_levels(d)) XSelectInput(d, w, PropertyChangeMask);
  XSync(d, False);  // from here on no change is missed: each one comes as an event
  const long long deadline = now_ms() + seconds * 1000;
  for (;;) {
    Window w = 0;
    const char* state = state_of(d, title, w);
    if (wanted == state) {
      std::printf("%s %lu\n", state, w);
      return 0;
    }
    XEvent e;
    if (!next_event(d, deadline, e)) {
      std::printf("timeout %s\n", state);
      return 1;
    }
    for (;;) {
      if (e.type == CreateNotify && e.xcreatewindow.parent == root)
        XSelectInput(d, e.xcreatewindow.window, PropertyChangeMask);
      if (!XPending(d)) break;
      XNextEvent(d, &e);
    }
  }
}

// One picture of the whole window (every other pixel of every other row): its light share (per
// thousand), its number of colours, its commonest colour, and a digest that tells it from the
// picture before.
struct Picture {
  int light = 0;
  int colours = 0;
  std::uint32_t most = 0;  // the commonest colour, 0xrrggbb
  std::uint64_t digest = 0;
};

bool take_picture(Display* d, Window w, Picture& out) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  std::vector<std::uint32_t> seen;
  seen.reserve(static_cast<std::size_t>(a.width) * a.height / 4);
  long light = 0, total = 0;
  std::uint64_t digest = 1469598103934665603ULL;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      const auto p = static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      light += r >= 200 && g >= 200 && b >= 200;
      ++total;
      seen.push_back(p);
      digest = (digest ^ p) * 1099511628211ULL;
    }
  XDestroyImage(img);
  std::sort(seen.begin(), seen.end());
  std::size_t longest = 0;
  for (std::size_t i = 0, j = 0; i < seen.size(); i = j) {
    for (j = i; j < seen.size() && seen[j] == seen[i]; ++j) {}
    if (j - i > longest) longest = j - i, out.most = seen[i];
  }
  out.colours = static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
  out.light = total ? static_cast<int>(light * 1000 / total) : 0;
  out.digest = digest;
  return true;
}

// Whether the window's top `rows` rows (where a document's first line stands) hold at least
// `wanted` colours. Every pixel of them counts (a small word's edges are a few dozen), and the
// count stops at `wanted`, so a flat picture costs one comparison a pixel: a look every few
// milliseconds leaves the processors to the window being watched.
bool top_holds_colours(Display* d, Window w, const XWindowAttributes& a, int rows, std::size_t wanted) {
  rows = std::min(rows, a.height);
  XImage* img = XGetImage(d, w, 0, 0, a.width, rows, AllPlanes, ZPixmap);
  if (!img) return false;
  std::vector<std::uint32_t> seen;
  for (int y = 0; y < rows && seen.size() < wanted; ++y)
    for (int x = 0; x < a.width && seen.size() < wanted; ++x) {
      const auto p = static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
  XDestroyImage(img);
  return seen.size() >= wanted;
}

bool goes_away(const XEvent& e, Window w) {
  return (e.type == UnmapNotify && e.xunmap.window == w) || (e.type == DestroyNotify && e.xdestroywindow.window == w);
}

// The "frames" command (see the top of this file).
int watch_frames(Display* d, const std::string& title, int colours, int maps, bool dialog) {
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
    std::fprintf(stderr, "brimvale-xwin: the X server has no DAMAGE extension\n");
    return 2;
  }
  constexpr long long kBackstopMs = 180000;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int m = 0; m < maps; ++m) {
    // The map: the toolkit names and sizes its window before it maps it.
    Window w = 0;
    for (const long long give_up = now_ms() + kBackstopMs; !w;) {
      XEvent e;
      if (!next_event(d, give_up, e)) {
        std::printf("timeout\n");
        return 1;
      }
      if (e.type == MapNotify &&
          (dialog ? is_dialog_titled(d, e.xmap.window, title) : is_main_window(d, e.xmap.window, title)))
        w = e.xmap.window;
    }
    std::printf("map %lld\n", now_ms());
    // Every drawing into the window from here on is reported, and the report is re-armed (the
    // damage taken away) before each picture, so a drawing during a picture brings another.
    const Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    Picture last;
    bool drawn = false, gone = false;
    const long long backstop = now_ms() + kBackstopMs;
    while (!drawn && !gone) {
      XDamageSubtract(d, damage, None, None);
      Picture p;
      if (!take_picture(d, w, p)) {
        gone = true;
        break;
      }
      if (p.digest != last.digest) std::printf("frame %lld %d %d %06x\n", now_ms(), p.light, p.colours, p.most);
      last = p;
      drawn = p.colours >= colours;
      if (drawn) break;
      std::fflush(stdout);
      // Until the next drawing, or until the window goes.
      for (bool damaged = false; !damaged && !gone;) {
        XEvent e;
        if (!next_event(d, backstop, e)) {
          std::printf("timeout\n");
          return 1;
        }
        damaged = e.type == damage_event + XDamageNotify;
        gone = goes_away(e, w);
      }
    }
    if (drawn) std::printf("drawn %lld\n", now_ms());
    else std::printf("gone %lld\n", now_ms());
    std::fflush(stdout);
    XDamageDestroy(d, damage);
    // Until it goes away, when another map is to come.
    for (XEvent e; drawn && m + 1 < maps;) {
      XNextEvent(d, &e);
      if (goes_away(e, w)) {
        std::printf("gone %lld\n", now_ms());
        std::fflush(stdout);
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // An X server started without -noreset resets itself when its last client leaves (a launcher a
  // test just ended), and drops the connections it was setting up meanwhile: try again for a moment.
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
  if (cmd == "frames")
    return argc < 5 ? 2
                    : watch_frames(d, title, std::atoi(argv[3]), std::atoi(argv[4]),
                                   argc > 5 && std::string_view(argv[5]) == "dialog");
  if (cmd == "wait") {
    if (argc < 5) return 2;
    const std::string wanted = argv[3];
    if (wanted != "viewable" && wanted != "hidden" && wanted != "none") return 2;
    return wait_for_state(d, title, wanted, std::atoll(argv[4]));
  }
  if (cmd == "watch") {
    for (std::string line; std::getline(std::cin, line);) {
      timespec start{}, now{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      bool painted = false;
      do {
        Window w;
        XWindowAttributes a;
        // The window wears the page's background from its map: only the page's own drawing (its
        // gradient, its text) tells that the page has painted.
        if (find_main_window(d, title, w, a) && a.map_state == IsViewable) painted = top_holds_colours(d, w, a, 64, 16);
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
      const int x = argc >= 5 ? std::atoi(argv[3]) : -1, y = argc >= 5 ? std::atoi(argv[4]) : -1;
      if (const auto rgb = window_pixel(d, w, a, x, y); rgb[0] >= 0) {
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
