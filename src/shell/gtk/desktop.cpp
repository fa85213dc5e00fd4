#include "shell/gtk/desktop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <future>
#include <thread>

#include "log/log.h"
#include "shell/linux/gpu.h"
#include "shell/gtk/impl.h"

namespace brimvale::shell::gtk {

namespace {

std::thread::id g_main_thread;
// From the start of a run until what was posted at its end has run: work posted outside it waits
// for a loop that may never come.
std::atomic<bool> g_loop_open{false};
bool g_software_gl = false;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int size) {
  if (rgba.size() != static_cast<std::size_t>(size * size * 4)) return nullptr;
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(bytes);
  return p;
}

// GLib, GTK and WebKit messages go to the launcher's log under their library's target, where
// only warnings and errors are kept.
GLogWriterOutput route_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string_view domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].value) domain = static_cast<const char*>(fields[i].value);
    if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value)
      message = fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                     : std::string_view(static_cast<const char*>(fields[i].value), fields[i].length);
  }
  std::string_view target = domain.starts_with("Gtk") ? "gtk" : domain.starts_with("Gdk") ? "gdk"
                            : domain.starts_with("WebKit") || domain.starts_with("webkit") ? "webkit" : "glib";
  bool serious = level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
  log::write(serious ? log::Level::Warn : log::Level::Info, target, fmt::format("{}: {}", domain, message));
  return G_LOG_WRITER_HANDLED;
}

// The page's own background colour (0xrrggbb), read from its stylesheet by the build.
constexpr std::uint32_t kPageBackground = BRIMVALE_PAGE_BACKGROUND_RGB;
constexpr GdkRGBA kPageBackgroundRgba{((kPageBackground >> 16) & 0xff) / 255.0,
                                      ((kPageBackground >> 8) & 0xff) / 255.0, (kPageBackground & 0xff) / 255.0, 1.0};

void paint_x_window_in_style_background(GtkWidget* window, gpointer) {
  GdkRGBA* colour = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL,
                        GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour, nullptr);
  // A see-through or missing colour leaves the X window as it is: there is nothing solid to show.
  if (colour && colour->alpha >= 1.0) gdk_window_set_background_rgba(gtk_widget_get_window(window), colour);
  if (colour) gdk_rgba_free(colour);
}

// The window and the web view paint the page's background from their first frame: until the page
// paints, the toolkit's light grey and the web view's white would show (and again after a restart).
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  webkit_web_view_set_background_color(view, &kPageBackgroundRgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", kPageBackground);
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  paint_x_window_from_its_map(window);
}

}  // namespace

void paint_x_window_from_its_map(GtkWidget* window) {
  g_signal_connect(window, "realize", G_CALLBACK(paint_x_window_in_style_background), nullptr);
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void on_main(std::function<void()> f) {
  // Not g_main_context_invoke: it runs the function on the calling thread whenever no thread holds
  // the context, as before the loop starts (while the setup hook runs) and after it ends, and GTK
  // and WebKit abort when used from another thread.
  if (on_main_thread()) return f();
  post_main(std::move(f));
}

void post_main(std::function<void()> f) {
  // Sources of one priority are dispatched in the order they were attached.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(f)), free_posted);
}

// ---- Impl ----

Desktop::Impl::Impl(Opener& o, Options opts) : opener(o), options(std::move(opts)) {
  windows_api = std::make_unique<GtkWindows>(*this);
  events_api = std::make_unique<GtkEvents>(*this);
  dialogs_api = std::make_unique<GtkDialogs>(*this);
  lifecycle_api = std::make_unique<GtkLifecycle>(*this);
  tray_api = std::make_unique<GtkTray>(*this);
}

Desktop::Impl::~Impl() = default;

void Desktop::Impl::post(std::function<void(Impl&)> f) {
  on_main([weak = weak_from_this(), f = std::move(f)] {
    if (auto self = weak.lock()) f(*self);
  });
}

WindowRecord* Desktop::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void Desktop::Impl::create_window(const WindowConfig& c) {
  auto rec = std::make_unique<WindowRecord>();
  rec->label = c.label;
  rec->owner = this;
  rec->start_url = fmt::format("{}/{}", kAppOrigin, c.url);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  rec->window = GTK_WINDOW(win);
  gtk_window_set_title(rec->window, c.title.c_str());
  gtk_window_set_default_size(rec->window, c.width, c.height);
  if (c.min_width > 0 || c.min_height > 0) {
    GdkGeometry g{};
    g.min_width = c.min_width;
    g.min_height = c.min_height;
    gtk_window_set_geometry_hints(rec->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(rec->window, c.resizable);
  if (c.center) gtk_window_set_position(rec->window, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(rec->window, c.focus);
  if (GdkPixbuf* icon = pixbuf_from_rgba(ctx->window_icon_rgba, 32)) {
    gtk_window_set_icon(rec->window, icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  attach_bridge(*rec, ucm);
  rec->view = create_view(*rec, ucm);
  g_object_unref(ucm);
  paint_page_background(win, rec->view);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(rec->view));
  gtk_widget_show(GTK_WIDGET(rec->view));

  g_signal_connect(win, "delete-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<WindowRecord*>(data);
                     WindowEvent ev{WindowEvent::Kind::CloseRequested, w->label};
                     if (w->owner->hooks.window_event) w->owner->hooks.window_event(ev);
                     return ev.close_prevented ? TRUE : FALSE;
                   })),
                   rec.get());
  g_signal_connect(win, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<WindowRecord*>(data);
                     w->owner->window_gone(w->label);
                   })),
                   rec.get());
  auto focus_cb = +[](GtkWidget* widget, GdkEventFocus* e, gpointer data) -> gboolean {
    (void)widget;
    auto* w = static_cast<WindowRecord*>(data);
    WindowEvent ev{e->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused, w->label};
    if (w->owner->hooks.window_event) w->owner->hooks.window_event(ev);
    return FALSE;
  };
  g_signal_connect(win, "show", G_CALLBACK((+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<WindowRecord*>(data);
                     w->owner->deliver_held_states(w->label);
                   })),
                   rec.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(focus_cb), rec.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(focus_cb), rec.get());

  load_page_first_thing(c.label);
  if (c.visible) gtk_widget_show(win);
  {
    std::lock_guard lock(labels_mu);
    labels.insert(c.label);
  }
  windows.emplace(c.label, std::move(rec));
}

// Starting the page's web process holds the window's thread for a good while (over a second on a
// busy machine). The page starts loading first thing once the event loop runs, that is after the
// set-up hook: a window the set-up shows is on the screen first, in the page's colour. (Not before
// the loop: until it runs, work that other threads post would run on those threads.)
void Desktop::Impl::load_page_first_thing(const std::string& label) {
  struct Pending {
    std::weak_ptr<Impl> owner;
    std::string label;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        auto self = pending->owner.lock();
        WindowRecord* w = self && !self->exiting ? self->find(pending->label) : nullptr;
        if (!w) return G_SOURCE_REMOVE;
        gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(w->window)));  // the map, if shown
        webkit_web_view_load_uri(w->view, w->start_url.c_str());
        return G_SOURCE_REMOVE;
      },
      new Pending{weak_from_this(), label}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

void Desktop::Impl::window_gone(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  WindowEvent ev{WindowEvent::Kind::Destroyed, label};
  if (hooks.window_event && !exiting) hooks.window_event(ev);
  forget_subscriptions(label);
  {
    std::lock_guard lock(labels_mu);
    labels.erase(label);
  }
  auto rec = std::move(it->second);
  windows.erase(it);
  // GTK takes the web view down only after this handler, and the view, its content manager (the
  // bridge) and the window may still signal on the way: none of their handlers may reach the record.
  if (rec->view) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(rec->view), rec.get());
    g_signal_handlers_disconnect_by_data(rec->view, rec.get());
  }
  g_signal_handlers_disconnect_by_data(rec->window, rec.get());
  // The last window closed ends the process.
  if (windows.empty() && !exiting) quit(0);
}

void Desktop::Impl::request(std::string_view label, WindowRequest what) {
  WindowRecord* w = find(label);
  if (!w) return;
  GtkWidget* win = GTK_WIDGET(w->window);
  switch (what) {
    case WindowRequest::Show: gtk_widget_show(win); break;
    case WindowRequest::Hide: gtk_widget_hide(win); break;
    case WindowRequest::Unminimize: gtk_window_deiconify(w->window); break;
    case WindowRequest::Focus:
      if (gtk_widget_get_visible(win)) gtk_window_present(w->window);
      break;
    case WindowRequest::Close: gtk_widget_destroy(win); break;
  }
}

void Desktop::Impl::quit(int status) {
  if (exiting) return;
  exiting = true;
  exit_status = status;
  if (loop) g_main_loop_quit(loop);
}

// ---- Desktop ----

void Desktop::prepare_process() {
  g_software_gl = !hardware_gpu_present();
  if (!g_software_gl) return;
  // Both libraries read these switches from the environment only; a value the user set wins.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("GDK_GL", "disable", 0);
}

Desktop::Desktop(Opener& opener, Options options) : impl_(std::make_shared<Impl>(opener, std::move(options))) {}
Desktop::~Desktop() = default;

Windows& Desktop::windows() { return *impl_->windows_api; }
Events& Desktop::events() { return *impl_->events_api; }
Dialogs& Desktop::dialogs() { return *impl_->dialogs_api; }
Lifecycle& Desktop::lifecycle() { return *impl_->lifecycle_api; }
Tray& Desktop::tray() { return *impl_->tray_api; }

std::expected<int, std::string> Desktop::run(const Context& context, Hooks hooks) {
  Impl& d = *impl_;
  g_main_thread = std::this_thread::get_id();
  g_loop_open = true;
  static bool gtk_ready = false;
  if (!gtk_ready) {
    // Only the GTK backend that has a tray and a screen for Xvfb-driven tests; Wayland sessions
    // run it through XWayland.
    g_log_set_writer_func(route_glib_log, nullptr, nullptr);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    gtk_ready = true;
  }
  d.ctx = &context;
  d.hooks = std::move(hooks);
  d.exiting = false;
  d.exit_status = 0;
  d.loop = g_main_loop_new(nullptr, FALSE);
  if (g_software_gl) log::info(log::target::root, "webview: no hardware GPU, the page is drawn without OpenGL");
  d.setup_web_context();
  for (auto& w : context.windows) d.create_window(w);
  if (d.hooks.setup) d.hooks.setup();
  if (!d.exiting) g_main_loop_run(d.loop);

  // The back end's last work; answers given meanwhile on other threads are queued behind it.
  d.exiting = true;
  if (d.hooks.exiting) d.hooks.exiting();

  // Take the windows down (their web processes end with them), then let whatever was posted run.
  std::vector<GtkWidget*> left;
  for (auto& [label, w] : d.windows) left.push_back(GTK_WIDGET(w->window));
  for (auto* w : left) gtk_widget_destroy(w);
  d.windows.clear();
  {
    std::lock_guard lock(d.labels_mu);
    d.labels.clear();
  }
  d.subscriptions.clear();
  // Let what is already posted run, within a bound: a source that keeps firing (a socket that
  // stays readable, a repeating timer of a library) must not keep the process from ending.
  const auto drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < drain_until)
    g_main_context_iteration(nullptr, FALSE);
  g_loop_open = false;
  g_main_loop_unref(d.loop);
  d.loop = nullptr;
  if (d.web_context) g_object_unref(d.web_context);
  d.web_context = nullptr;
  return d.exit_status;
}

// ---- platform interfaces ----

bool GtkWindows::exists(std::string_view label) {
  std::lock_guard lock(d_.labels_mu);
  return d_.labels.contains(label);
}

void GtkWindows::request(std::string_view label, WindowRequest what) {
  // A close is never carried out inside the handler that may have asked for it (the window's own
  // close request): it waits for the loop's next turn.
  if (on_main_thread() && what != WindowRequest::Close) return d_.request(label, what);
  d_.post([label = std::string(label), what](Desktop::Impl& d) { d.request(label, what); });
}

// Runs `f` on the main thread and waits for its result; `fallback` once the loop has ended, as a
// worker that asks while the launcher quits would otherwise wait for ever.
template <class T>
static T on_main_wait(Desktop::Impl& d, std::function<T(Desktop::Impl&)> f, T fallback) {
  if (on_main_thread()) return f(d);
  if (!g_loop_open) return fallback;
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  auto fb = fallback;
  on_main([weak = d.weak_from_this(), f = std::move(f), p, fb] {
    if (auto self = weak.lock()) p->set_value(f(*self));
    else p->set_value(fb);
  });
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (!g_loop_open) return fallback;
  return fut.get();
}

std::optional<Monitor> GtkWindows::current_monitor(std::string_view label) {
  return on_main_wait<std::optional<Monitor>>(
      d_,
      [label = std::string(label)](Desktop::Impl& d) -> std::optional<Monitor> {
        WindowRecord* w = d.find(label);
        return w ? monitor_of(w->window) : std::nullopt;
      },
      std::nullopt);
}

std::optional<Monitor> GtkWindows::primary_monitor() {
  return on_main_wait<std::optional<Monitor>>(
      d_,
      [](Desktop::Impl&) -> std::optional<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!m && display && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
        return m ? std::optional<Monitor>(describe_monitor(m)) : std::nullopt;
      },
      std::nullopt);
}

void GtkWindows::set_size(std::string_view label, double width, double height) {
  d_.post([label = std::string(label), width, height](Desktop::Impl& d) {
    if (WindowRecord* w = d.find(label))
      gtk_window_resize(w->window, std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
  });
}

void GtkWindows::set_position(std::string_view label, double x, double y) {
  d_.post([label = std::string(label), x, y](Desktop::Impl& d) {
    if (WindowRecord* w = d.find(label)) {
      const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));  // GTK places in logical pixels
      gtk_window_move(w->window, static_cast<int>(x / scale), static_cast<int>(y / scale));
    }
  });
}

void GtkWindows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  d_.post([label = std::string(label), ignore](Desktop::Impl& d) {
    WindowRecord* w = d.find(label);
    if (!w) return;
    // An empty input shape lets every click through; none restores the whole window.
    cairo_region_t* nothing = ignore ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(GTK_WIDGET(w->window), nothing);
    if (nothing) cairo_region_destroy(nothing);
  });
}

Monitor describe_monitor(GdkMonitor* m, Monitor* work_area) {
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const char* model = gdk_monitor_get_model(m);
  Monitor out{model ? model : "", r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
              static_cast<std::uint32_t>(r.height * scale), static_cast<double>(scale)};
  if (work_area) {
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    *work_area = Monitor{out.name, wa.x * scale, wa.y * scale, static_cast<std::uint32_t>(wa.width * scale),
                         static_cast<std::uint32_t>(wa.height * scale), out.scale_factor};
  }
  return out;
}

std::optional<Monitor> monitor_of(GtkWindow* window, Monitor* work_area) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return describe_monitor(m, work_area);
}

void GtkEvents::emit(std::string_view event, std::string payload_json) {
  d_.post([event = std::string(event), payload = std::move(payload_json)](Desktop::Impl& d) {
    d.deliver_event(event, payload);
  });
}

void GtkEvents::emit_state(std::string_view event, std::string payload_json) {
  d_.post([event = std::string(event), payload = std::move(payload_json)](Desktop::Impl& d) {
    d.deliver_event(event, payload, true);
  });
}

void GtkLifecycle::exit(int status) {
  d_.post([status](Desktop::Impl& d) { d.quit(status); });
}

}  // namespace brimvale::shell::gtk
