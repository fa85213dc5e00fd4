/*
 * Lets a test thread look at and drive the shell's windows by posting work to the main thread with
 * on_main, so that GTK and WebKit are touched only there. Helpers that need an answer go through
 * on_main_sync, which blocks on a future until the work has run; evaluate has its own promise,
 * because a script's result arrives in a later callback. wait_for_page is built on evaluate, and
 * both dialog helpers find their dialog through open_dialog.
 */
#include "shell/gtk/testing.h"

#include <future>
#include <thread>

#include "shell/gtk/impl.h"

namespace brimvale::shell::gtk::testing {

namespace {

template <class T>
T on_main_sync(Desktop& d, std::function<T(Desktop::Impl&)> f) {
  // The promise is shared because std::function needs a copyable callable and a promise can only
  // be moved. The wait below has no time limit, so the main loop must be running and must not be
  // waiting for this thread.
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  on_main([&d, f = std::move(f), p] { p->set_value(f(d.impl())); });
  return fut.get();
}

GtkMessageDialog* open_dialog() {
  GList* tops = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  // The loop does not stop at the first hit, so with several visible message dialogs the last in
  // GTK's list is taken. Only the list is freed, since the windows in it are not ours.
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_MESSAGE_DIALOG(l->data);
  g_list_free(tops);
  return found;
}

}  // namespace

std::expected<std::string, std::string> evaluate(Desktop& d, std::string_view label, std::string body,
                                                 std::chrono::milliseconds timeout) {
  using Result = std::expected<std::string, std::string>;
  // Shared, so that a script finishing after the timeout still has a promise to set; its late
  // answer is dropped. A timeout does not cancel the script.
  auto p = std::make_shared<std::promise<Result>>();
  auto fut = p->get_future();
  on_main([&d, label = std::string(label), body = std::move(body), p] {
    WindowRecord* w = d.impl().find(label);
    if (!w) return p->set_value(std::unexpected(std::string("no window ") + label));
    // The C callback carries only one pointer, so a heap copy of the shared pointer travels
    // through it. The callback deletes that copy on both its paths.
    auto* holder = new std::shared_ptr<std::promise<Result>>(p);
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* h = static_cast<std::shared_ptr<std::promise<Result>>*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            (*h)->set_value(std::unexpected(std::string(err ? err->message : "failed")));
            if (err) g_error_free(err);
          } else {
            // Undefined has no JSON form, so a body that returns nothing gives the text null.
            gchar* json = jsc_value_is_undefined(v) ? g_strdup("null") : jsc_value_to_json(v, 0);
            (*h)->set_value(std::string(json ? json : "null"));
            g_free(json);
            g_object_unref(v);
          }
          delete h;
        },
        holder);
  });
  if (fut.wait_for(timeout) != std::future_status::ready) return std::unexpected(std::string("timed out"));
  return fut.get();
}

bool wait_for_page(Desktop& d, std::string_view label, std::string body, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // One try may take 2 seconds, so the call can outlast its timeout by about that much. An
    // error, such as a window that does not exist yet, counts as not done and is tried again. Only
    // the JSON value true ends the wait; 1 or the string "true" does not.
    auto r = evaluate(d, label, body, 2s);
    if (r && *r == "true") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void run_on_main(Desktop& d, std::function<void()> f) {
  // The bool is only there to be stored: on_main_sync passes the result of its function to
  // set_value, which a void result could not be.
  on_main_sync<bool>(d, [f = std::move(f)](Desktop::Impl&) {
    f();
    return true;
  });
}

bool is_visible(Desktop& d, std::string_view label) {
  return on_main_sync<bool>(d, [label = std::string(label)](Desktop::Impl& i) {
    WindowRecord* w = i.find(label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
  });
}

std::string uri(Desktop& d, std::string_view label) {
  return on_main_sync<std::string>(d, [label = std::string(label)](Desktop::Impl& i) {
    WindowRecord* w = i.find(label);
    const char* u = w ? webkit_web_view_get_uri(w->view) : nullptr;
    return std::string(u ? u : "");
  });
}

void request_close(Desktop& d, std::string_view label) {
  // Returns without waiting, so the window may still be open afterwards. The label is copied
  // because the caller's view may be gone when the task runs.
  on_main([&d, label = std::string(label)] {
    if (WindowRecord* w = d.impl().find(label)) gtk_window_close(w->window);
  });
}

void signal_from_view_during_teardown(Desktop& d, std::string_view label) {
  on_main_sync<bool>(d, [label = std::string(label)](Desktop::Impl& i) {
    WindowRecord* w = i.find(label);
    if (!w) return false;
    // Connected after the shell's handler, so it runs after it.
    g_signal_connect(w->window, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer view) {
                       g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_COMMITTED);
                       g_signal_emit_by_name(view, "web-process-terminated", WEBKIT_WEB_PROCESS_CRASHED);
                     })),
                     w->view);
    return true;
  });
}

bool dialog_open(Desktop& d, std::string* title, std::string* text) {
  auto r = on_main_sync<std::pair<bool, std::pair<std::string, std::string>>>(d, [](Desktop::Impl&) {
    GtkMessageDialog* dlg = open_dialog();
    if (!dlg) return std::make_pair(false, std::make_pair(std::string(), std::string()));
    const char* t = gtk_window_get_title(GTK_WINDOW(dlg));
    gchar* body = nullptr;
    g_object_get(dlg, "text", &body, nullptr);
    auto out = std::make_pair(true, std::make_pair(std::string(t ? t : ""), std::string(body ? body : "")));
    g_free(body);
    return out;
  });
  // With no dialog open, both outputs are set to empty strings rather than left as they were.
  if (title) *title = r.second.first;
  if (text) *text = r.second.second;
  return r.first;
}

bool answer_dialog(Desktop& d, bool yes) {
  return on_main_sync<bool>(d, [yes](Desktop::Impl&) {
    GtkMessageDialog* dlg = open_dialog();
    if (!dlg) return false;
    gtk_dialog_response(GTK_DIALOG(dlg), yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
    return true;
  });
}

}  // namespace brimvale::shell::gtk::testing
