/*
 * Answers the shell commands a page sends: run_plugin compares the command key and passes the call
 * to a small handler. Handlers read their values through Args, act on the shared Desktop::Impl or
 * on the calling window, and give back JSON or an error text. The event commands meet in
 * d.subscriptions, where listen adds an entry under the caller's label and unlisten removes it,
 * while emit hands its text to deliver_event. Commands that change a window first go through
 * target, which refuses another window's label.
 */
#include "shell/gtk/plugins.h"

#include <fmt/format.h>

#include "log/log.h"

namespace brimvale::shell::gtk {

namespace {

Answer listen(Desktop::Impl& d, WindowRecord& caller, const Args& a) {
  BRIMVALE_ARG(event, a.required<std::string>("event"));
  BRIMVALE_ARG(handler, a.required<std::int64_t>("handler"));
  if (event.empty()) return fail("invalid args `event` for command `plugin:event|listen`: empty event name");
  // The id goes back to the page, which needs it for unlisten. The counter only moves forward
  // here, so erasing an entry does not free its id for the next one. The stored label ties the
  // entry to the calling window.
  std::int64_t id = d.next_subscription++;
  d.subscriptions.push_back({id, std::move(event), caller.label, handler});
  return Json(id);
}

Answer unlisten(Desktop::Impl& d, WindowRecord& caller, const Args& a) {
  BRIMVALE_ARG(event, a.required<std::string>("event"));
  BRIMVALE_ARG(id, a.required<std::int64_t>("eventId"));
  // Id, event and label must all match, so one window cannot drop another's entry by passing its
  // id. When nothing matches, nothing is erased and the answer is still null.
  std::erase_if(d.subscriptions,
                [&](const Subscription& s) { return s.id == id && s.event == event && s.label == caller.label; });
  return ok_null();
}

Answer emit(Desktop::Impl& d, const Args& a, const json::Value& args) {
  BRIMVALE_ARG(event, a.required<std::string>("event"));
  const json::Value* payload = args.find("payload");
  // A missing payload becomes the text null. The replace handler puts U+FFFD where the payload
  // holds invalid UTF-8; with the default handler dump would throw.
  std::string text = payload ? json::to_nlohmann(*payload).dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
  d.deliver_event(event, text);
  return ok_null();
}

Json monitor_json(const Monitor& m, const Monitor& work) {
  auto rect = [](const Monitor& r) {
    return Json{{"position", {{"x", r.x}, {"y", r.y}}}, {"size", {{"width", r.width}, {"height", r.height}}}};
  };
  Json out = Json::object();
  out["name"] = m.name.empty() ? Json(nullptr) : Json(m.name);
  out["scaleFactor"] = m.scale_factor;
  auto r = rect(m);
  out["position"] = r["position"];
  out["size"] = r["size"];
  out["workArea"] = rect(work);
  return out;
}

// Window operations act on the calling window; a page never reaches another window's.
std::expected<WindowRecord*, std::string> target(WindowRecord& caller, const Args& a) {
  // An absent label, or the caller's own, gives the caller back. Any other label is reported as
  // not found, even if such a window exists.
  auto label = a.optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  if (*label && **label != caller.label) return std::unexpected(fmt::format("window {} not found", **label));
  return &caller;
}

Answer set_size(WindowRecord& caller, const Args& a, const json::Value& args) {
  BRIMVALE_ARG(w, target(caller, a));
  const json::Value* value = args.find("value");
  // A missing value turns into JSON null, which the object check below refuses. If both keys are
  // present, Logical wins.
  auto j = value ? json::to_nlohmann(*value) : Json();
  double scale = 1.0;
  Json size;
  if (j.is_object() && j.contains("Logical")) size = j["Logical"];
  else if (j.is_object() && j.contains("Physical")) {
    size = j["Physical"];
    scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  }
  if (!size.is_object() || !size["width"].is_number() || !size["height"].is_number())
    return fail("invalid args `value` for command `plugin:window|set_size`: expected {\"Logical\": {width, height}}");
  // GTK sizes windows in logical pixels, so a physical size is divided by the scale: 1600 at scale
  // 2 becomes 800. The cast cuts off the fraction, and gtk_window_resize needs at least 1, hence
  // the lower bound.
  int width = static_cast<int>(size["width"].get<double>() / scale);
  int height = static_cast<int>(size["height"].get<double>() / scale);
  gtk_window_resize(w->window, std::max(1, width), std::max(1, height));
  return ok_null();
}

Answer center(WindowRecord& caller, const Args& a) {
  BRIMVALE_ARG(w, target(caller, a));
  Monitor work;
  auto m = monitor_of(w->window, &work);
  if (!m) return ok_null();
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  int scale = static_cast<int>(work.scale_factor);
  // The work area is divided by the scale to match GTK's window size. With a work area of 3840 by
  // 2160 at the origin, scale 2 and a window of 800 by 600, the window moves to (1920 - 800) / 2 =
  // 560 and (1080 - 600) / 2 = 240.
  gtk_window_move(w->window, work.x / scale + (static_cast<int>(work.width) / scale - width) / 2,
                  work.y / scale + (static_cast<int>(work.height) / scale - height) / 2);
  return ok_null();
}

Answer window_request(Desktop::Impl& d, WindowRecord& caller, const Args& a, WindowRequest what) {
  BRIMVALE_ARG(w, target(caller, a));
  d.request(w->label, what);
  return ok_null();
}

Answer set_skip_taskbar(WindowRecord& caller, const Args& a) {
  BRIMVALE_ARG(w, target(caller, a));
  BRIMVALE_ARG(value, a.required<bool>("value"));
  gtk_window_set_skip_taskbar_hint(w->window, value);
  return ok_null();
}

}  // namespace

Answer run_plugin(Desktop::Impl& d, WindowRecord& caller, std::string_view key, const json::Value& args) {
  Args a(key, args);
  if (key == "plugin:event|listen") return listen(d, caller, a);
  if (key == "plugin:event|unlisten") return unlisten(d, caller, a);
  if (key == "plugin:event|emit") return emit(d, a, args);
  if (key == "plugin:app|version") return Json(d.ctx->version);
  if (key == "plugin:app|name") return Json(d.ctx->product_name);
  if (key == "plugin:app|identifier") return Json(d.ctx->identifier);
  if (key == "plugin:app|shell_version")
    return Json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()));
  if (key == "plugin:window|current_monitor") {
    Monitor work;
    auto m = monitor_of(caller.window, &work);
    return m ? monitor_json(*m, work) : Json(nullptr);
  }
  if (key == "plugin:window|set_size") return set_size(caller, a, args);
  if (key == "plugin:window|center") return center(caller, a);
  if (key == "plugin:window|show") return window_request(d, caller, a, WindowRequest::Show);
  if (key == "plugin:window|hide") return window_request(d, caller, a, WindowRequest::Hide);
  if (key == "plugin:window|unminimize") return window_request(d, caller, a, WindowRequest::Unminimize);
  if (key == "plugin:window|set_focus") return window_request(d, caller, a, WindowRequest::Focus);
  if (key == "plugin:window|set_skip_taskbar") return set_skip_taskbar(caller, a);
  if (key == "plugin:window|is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(caller.window))));
  if (key == "plugin:shell|open") {
    BRIMVALE_ARG(path, a.required<std::string>("path"));
    auto opened = d.opener.open_url(path);
    if (!opened) return fail(opened.error());
    return ok_null();
  }
  return fail(fmt::format("{} is not available in this launcher", key));
}

}  // namespace brimvale::shell::gtk
