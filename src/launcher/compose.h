// What every host does to compose the application from its pieces: the launcher's setup hook and
// the headless command host alike.
#pragma once

namespace brimvale {

class App;
class Runtime;

// Repairs what a run killed half-way left behind: an interrupted play session, a game install
// interrupted before its swap or before its state file (the trees it left are removed by a task on
// `runtime`), a launcher update written beside the executable but never renamed. The setup hook's
// first step; the headless host starts with it too. Failures are logged.
void repair_interrupted_work(Runtime& runtime);

// Registers the state the commands share through the context (the content language, the toast
// popup's queue). On the main thread, before any task starts or the page can ask for it.
void register_shared_state(App& app);

// Starts the background loops, each returning at once: the push feed's poller, then chat's.
void start_pollers(App& app);

}  // namespace brimvale
