// The launcher's desktop entry: what docks match the badge and notifications against.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell/linux/desktop_entry.h"
#include "temp_home.h"

namespace brimvale {
namespace {

TEST(DesktopEntry, NamesTheRunningExecutableAndIsRewrittenOnlyWhenItChanges) {
  testing::TempHome home;
  const shell::DesktopEntry entry{"com.example.test", "Brimvale Launcher", "/opt/Brim vale/brimvale-launcher"};
  const auto path = home.path() / ".local/share/applications/com.example.test.desktop";
  EXPECT_EQ(shell::desktop_entry_path("com.example.test"), path);
  ASSERT_EQ(shell::install_desktop_entry(entry), true);
  EXPECT_EQ(testing::slurp(path),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Brimvale Launcher\n"
            "Exec=\"/opt/Brim vale/brimvale-launcher\"\nTerminal=false\nCategories=Game;\nStartupNotify=true\n"
            "X-GNOME-UsesNotifications=true\nStartupWMClass=brimvale-launcher\n");
  struct stat before{};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(shell::install_desktop_entry(entry), false);  // the same text stays untouched
  // A moved launcher: the entry follows it.
  EXPECT_EQ(shell::install_desktop_entry({"com.example.test", "Brimvale Launcher", "/usr/local/bin/brimvale"}), true);
  EXPECT_NE(testing::slurp(path).find("Exec=\"/usr/local/bin/brimvale\"\n"), std::string::npos);
  // A path that cannot be written into an entry leaves the old one.
  EXPECT_FALSE(shell::install_desktop_entry({"com.example.test", "Brimvale Launcher", "/opt/a\x01/b"}));
  EXPECT_FALSE(shell::install_desktop_entry({"com.example.test", "Brimvale Launcher", "relative/b"}));
  EXPECT_NE(testing::slurp(path).find("/usr/local/bin/brimvale"), std::string::npos);
}

}  // namespace
}  // namespace brimvale
