// The desktop shell on GTK 3 and WebKitGTK 4.1: windows with the embedded page, the page bridge,
// events to the page, the tray, dialogs and the task-bar badge. This header has no
// GTK in it; the back end reaches the shell only through the interfaces of shell/platform.h.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/context.h"
#include "shell/hooks.h"
#include "shell/platform.h"

namespace brimvale::shell::gtk {

struct Options {
  // Lets WebKitWebDriver drive the windows, developer tools included. Only the launcher's test build
  // sets it.
  bool automation = false;
  // Persistent website data (page storage) and its cache.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // Where the tray icon's picture is written for the tray host to read.
  std::filesystem::path runtime_dir;
};

class Desktop {
 public:
  // Settles, before any thread starts, how the windows will draw; call it first thing in the
  // process. Without a hardware GPU, OpenGL runs in software (llvmpipe): compositing the page's
  // layers through it costs the web process seconds before its first frame and more on every
  // frame, and GTK's and WebKit's GL probes on the way to the first window cost half a second
  // more. There the page is drawn into memory instead, and GTK leaves OpenGL alone.
  static void prepare_process();

  Desktop(Opener& opener, Options options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Windows& windows();
  Events& events();
  Dialogs& dialogs();
  Lifecycle& lifecycle();
  Tray& tray();

  // Runs the event loop on the calling (main) thread: starts GTK, creates the context's windows
  // (hidden ones stay hidden while their page loads), calls the setup hook, then serves windows,
  // tray and page calls until an exit is asked for or the last window closes. Returns the exit
  // status, or why the loop could not run at all.
  std::expected<int, std::string> run(const Context& context, Hooks hooks);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brimvale::shell::gtk
