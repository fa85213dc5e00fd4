// The launcher's start-up: `run` assembles the desktop shell, the back end's hooks and the
// application context, then hands the main thread to the shell's event loop for good.
#pragma once

namespace brimvale {

class App;

// Never returns: ends the process with the event loop's exit status (0 from "Quit" or the last
// window closing), 0 after handing over to a running instance, 101 when start-up fails.
[[noreturn]] void run(int argc, char** argv);

// The setup hook: brings the back end up once the event loop is ready and window "main" exists.
void setup(App& app);

// Shows window "main" unless the launcher was started at login ("--minimized").
void show_main_unless_autostart(App& app);

}  // namespace brimvale
