// Window "main" as the features reach it: a clicked notification or toast card brings it up.
#pragma once

namespace brimvale {

class App;

// Shows, unminimises and focuses window "main"; from any thread; nothing when there is none.
void show_main_window(App& app);

}  // namespace brimvale
