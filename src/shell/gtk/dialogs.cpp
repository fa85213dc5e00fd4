// Message dialogs: shown on the main thread without blocking it; the answer is handed to a thread
// of its own, so the answer handler may take its time (settings, autostart) without holding up
// windows or the page.
#include <thread>

#include "shell/gtk/impl.h"

namespace brimvale::shell::gtk {

namespace {

struct Pending {
  std::function<void(bool)> on_answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  bool accepted = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  auto cb = std::move(p->on_answer);
  delete p;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (cb) std::thread([cb = std::move(cb), accepted] { cb(accepted); }).detach();
}

}  // namespace

void GtkDialogs::ask_yes_no(std::string title, std::string text, std::function<void(bool)> on_answer) {
  d_.post([title = std::move(title), text = std::move(text), cb = std::move(on_answer)](Desktop::Impl&) mutable {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_widget_set_name(dialog, "brimvale-question");
    paint_x_window_from_its_map(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(cb)});
    gtk_widget_show(dialog);
  });
}

}  // namespace brimvale::shell::gtk
