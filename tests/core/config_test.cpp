/*
 * Checks the values the launcher derives from its surroundings: service addresses, the locale and
 * the install folder from environment variables, plus time formatting and hashing. The environment
 * belongs to the whole process, so the tests change it through scoped EnvVar objects, and one
 * test's settings do not leak into the next.
 */
#include <gtest/gtest.h>

#include "build_config.h"
#include "config/config.h"
#include "config/paths.h"
#include "temp_home.h"

namespace brimvale {
namespace {

// Sets a variable for the length of a scope, or removes it when the value is null, and puts the
// earlier state back at the end.
struct EnvVar {
  std::string name;
  // Empty when the variable was not set at all, which the destructor must tell from a variable set
  // to an empty string.
  std::optional<std::string> old;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    // The value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* o = std::getenv(name.c_str())) old = o;
    value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
  }
  ~EnvVar() { old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str()); }
};

// An unset variable gives the built-in base, while an empty one is used as it is. Spaces and the
// final slash are kept, but a value that is not valid UTF-8 counts as unset.
TEST(Config, ServiceBasesComeFromTheEnvironmentUnchanged) {
  {
    EnvVar v("BRIMVALE_NEWS_API_BASE", nullptr);
    EXPECT_EQ(config::news_api_base(), build_config::service_base);
  }
  {
    EnvVar v("BRIMVALE_NEWS_API_BASE", "");
    EXPECT_EQ(config::news_api_base(), "");
  }
  {
    EnvVar v("BRIMVALE_LAUNCHER_API_BASE", " http://h/ ");
    EXPECT_EQ(config::launcher_api_base(), " http://h/ ");
  }
  {
    EnvVar v("BRIMVALE_LAUNCHER_API_BASE", "http://\xff/");
    EXPECT_EQ(config::launcher_api_base(), build_config::service_base);
  }
}

TEST(Config, Rfc3339ShowsAFractionOnlyWhenThereIsOne) {
  using namespace std::chrono;
  auto base = sys_days{year{2026} / 12 / 16} + hours{9} + minutes{5} + seconds{7};
  EXPECT_EQ(config::format_rfc3339(base), "2026-12-16T09:05:07Z");
  EXPECT_EQ(config::format_rfc3339(base + milliseconds{500}), "2026-12-16T09:05:07.5Z");
  EXPECT_EQ(config::format_rfc3339(base + microseconds{123456}), "2026-12-16T09:05:07.123456Z");
  // This time lies 0.75 seconds before the epoch. Seconds must be rounded down, not towards zero,
  // to get 59 and a fraction of .25.
  EXPECT_EQ(config::format_rfc3339(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{250}),
            "1969-12-31T23:59:59.25Z");
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. The tag drops what follows a dot and turns
// underscores into hyphens, and the locale is its first part: zh_Hans_CN gives zh-Hans-CN and zh.
// C, POSIX and no value give an empty tag and the locale en.
TEST(Config, LocaleComesFromThePosixVariables) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* tag;
    const char* locale;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US", "en"},   {nullptr, nullptr, "pt_BR.UTF-8@euro", "pt-BR", "pt"},
      {nullptr, "de_DE", "en_US", "de-DE", "de"},           {"fr_FR.UTF-8", "de_DE", "en_US", "fr-FR", "fr"},
      {nullptr, nullptr, "fil", "fil", "fil"},              {nullptr, nullptr, "zh_Hans_CN", "zh-Hans-CN", "zh"},
      {nullptr, nullptr, "C.UTF-8", "", "en"},              {nullptr, nullptr, "POSIX", "", "en"},
      {nullptr, nullptr, nullptr, "", "en"},                {"", "", "", "", "en"},
  };
  for (auto& c : cases) {
    // The three guards live for one row, so no row sees the variables of the one before.
    EnvVar a("LC_ALL", c.lc_all), m("LC_MESSAGES", c.lc_messages), l("LANG", c.lang);
    EXPECT_EQ(config::system_locale_tag(), c.tag) << (c.lang ? c.lang : "-");
    EXPECT_EQ(config::detect_locale(), c.locale) << (c.lang ? c.lang : "-");
  }
}

TEST(Config, Sha256Hex) {
  EXPECT_EQ(config::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(config::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Config, InstallRootFollowsXdgDataHome) {
  testing::TempHome home;
  EXPECT_EQ(config::install_root(), home.path() / ".local/share/Brimvale");
  {
    EnvVar x("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(config::install_root(), home.path() / ".local/share/Brimvale");
  }
  {
    // A relative path in XDG_DATA_HOME is ignored, and the default under the home folder is used
    // as if it were unset.
    EnvVar x("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(config::logs_dir(), home.path() / ".local/share/Brimvale/Launcher/logs");
  }
}

}  // namespace
}  // namespace brimvale
