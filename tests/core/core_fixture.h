// A whole core (App with in-process desktop stand-ins) under a temporary HOME, with a helper that
// makes one call through the dispatcher and waits for its answer.
#pragma once

#include <future>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/dispatch.h"
#include "ipc/headless.h"
#include "settings/settings.h"
#include "shell/linux/xdg_autostart.h"
#include "temp_home.h"

namespace brimvale {

class RecordingOpener final : public shell::Opener {
 public:
  shell::Status open_folder(const std::filesystem::path& p) override {
    folders.push_back(p);
    return {};
  }
  shell::Status open_url(std::string_view u) override {
    urls.emplace_back(u);
    return {};
  }
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> urls;
};

class CoreFixture : public ::testing::Test {
 protected:
  testing::TempHome home;
  headless::Windows windows;
  std::vector<std::pair<std::string, std::string>> events_seen;
  std::mutex events_mu;
  headless::Events events{[this](std::string_view e, const std::string& p) {
    std::lock_guard l(events_mu);
    events_seen.emplace_back(e, p);
  }};
  shell::XdgAutostart autostart{"com.example.test", "/opt/brimvale/brimvale-launcher", "Brimvale Launcher"};
  headless::Dialogs dialogs{true};
  std::vector<std::string> notified;  // the titles of the desktop alerts shown, under events_mu
  headless::Notifier notifier{[this](std::string_view title, std::string_view) {
    std::lock_guard l(events_mu);
    notified.emplace_back(title);
  }};
  RecordingOpener opener;
  headless::Lifecycle lifecycle{[](int) {}};
  App app{shell::Platform{&windows, &events, &autostart, &dialogs, &notifier, &opener, &lifecycle}, {"brimvale-launcher"}};

  // One call through the dispatcher, waiting for its answer wherever it comes from.
  Answer call(std::string_view cmd, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value());
    auto p = std::make_shared<std::promise<Answer>>();
    if (!dispatch(app, cmd, *args, [p](Answer a) { p->set_value(std::move(a)); })) return fail(not_found_text(cmd));
    return p->get_future().get();
  }
};

}  // namespace brimvale
