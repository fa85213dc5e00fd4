/*
 * Brings window "main" to the front with three requests in turn, or sends none when it does not
 * exist.
 */
#include "app/main_window.h"

#include <string_view>

#include "app/app.h"

namespace brimvale {

namespace {
constexpr std::string_view kMain = "main";
}

void show_main_window(App& app) {
  auto& w = app.windows();
  if (!w.exists(kMain)) return;
  w.request(kMain, shell::WindowRequest::Show);
  w.request(kMain, shell::WindowRequest::Unminimize);
  w.request(kMain, shell::WindowRequest::Focus);
}

}  // namespace brimvale
