// One install run at a time; no uninstall or reset under a running one.
#include <future>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "install/layout.h"
#include "update/activity.h"

namespace brimvale::update {
namespace {

using namespace std::chrono_literals;

TEST(InstallActivity, UpdateExcludesUpdatesAndMaintenance) {
  InstallActivity activity;
  {
    auto run = activity.begin_update();
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(activity.begin_update().has_value());
    EXPECT_FALSE(activity.begin_maintenance().has_value());
  }
  auto a = activity.begin_maintenance();
  auto b = activity.begin_maintenance();
  ASSERT_TRUE(a && b) << "uninstall and reset may overlap each other";

  // An install run started meanwhile waits for them, and refuses new ones while it waits.
  auto run = std::async(std::launch::async, [&] { return activity.begin_update(); });
  EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
  a.reset();
  b.reset();
  auto started = run.get();
  EXPECT_TRUE(started.has_value());
  EXPECT_FALSE(activity.begin_maintenance().has_value());
}

TEST_F(CoreFixture, CommandsRefusedDuringAnInstallRunChangeNothing) {
  testing::spit(install::game_dir(Branch::Prod) / "bin/game", "v1");
  testing::spit(install::launcher_state_path(Branch::Prod), "{}");
  {
    auto running = InstallActivity::global().begin_update();
    ASSERT_TRUE(running.has_value());
    for (const char* cmd : {"start_update", "uninstall_game", "reset_launcher_state"})
      EXPECT_EQ(call(cmd, "{}").error(), "update already in progress") << cmd;
    EXPECT_TRUE(std::filesystem::exists(install::game_dir(Branch::Prod) / "bin/game"));
    EXPECT_TRUE(std::filesystem::exists(install::launcher_state_path(Branch::Prod)));
  }
  EXPECT_TRUE(call("reset_launcher_state", "{}").has_value());
  EXPECT_FALSE(std::filesystem::exists(install::launcher_state_path(Branch::Prod)));
}

}  // namespace
}  // namespace brimvale::update
