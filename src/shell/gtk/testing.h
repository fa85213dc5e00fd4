// Test support for window tests: drives the real shell from a test thread while the event loop
// runs on the main thread. Not part of the launcher.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/gtk/desktop.h"

namespace brimvale::shell::gtk::testing {

using namespace std::chrono_literals;

// Runs `body` as an async function in the main world of the page of window `label` and returns
// its result as JSON text (a rejection or exception as the error). Call from a non-main thread.
// The limits are backstops for a busy machine, whose web process may wait long for a processor.
std::expected<std::string, std::string> evaluate(Desktop& d, std::string_view label, std::string body,
                                                 std::chrono::milliseconds timeout = 60s);

// Polls `body` (an async function body returning true when done) until it holds.
bool wait_for_page(Desktop& d, std::string_view label, std::string body, std::chrono::milliseconds timeout = 60s);

// Runs `f` on the main thread and waits for it.
void run_on_main(Desktop& d, std::function<void()> f);

bool is_visible(Desktop& d, std::string_view label);
std::string uri(Desktop& d, std::string_view label);
// A close request, as a window manager's close button sends it.
void request_close(Desktop& d, std::string_view label);
// From the moment window `label` is destroyed (after the shell's own handler, before GTK takes the
// web view down with it), has its view send what WebKit may still send then: a committed load and
// an ended web process. Nothing of the shell may hear them.
void signal_from_view_during_teardown(Desktop& d, std::string_view label);
// Answers the open question dialog (Yes or No); false when none is open.
bool answer_dialog(Desktop& d, bool yes);
bool dialog_open(Desktop& d, std::string* title = nullptr, std::string* text = nullptr);

}  // namespace brimvale::shell::gtk::testing
