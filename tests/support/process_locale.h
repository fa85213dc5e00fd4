// Sets the process locale from the environment the way GTK does at start (LANG and LC_ALL, then
// setlocale(LC_ALL, "")), for the life of a test, and puts back the C locale afterwards.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::testing {

class ProcessLocale {
 public:
  explicit ProcessLocale(const char* name) {
    for (auto* var : {"LANG", "LC_ALL"}) {
      const char* v = std::getenv(var);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      setenv(var, name, 1);
    }
    ok_ = std::setlocale(LC_ALL, "") != nullptr;
  }
  ~ProcessLocale() {
    const char* vars[] = {"LANG", "LC_ALL"};
    for (std::size_t i = 0; i < 2; ++i) {
      if (saved_[i]) setenv(vars[i], saved_[i]->c_str(), 1);
      else unsetenv(vars[i]);
    }
    std::setlocale(LC_ALL, "C");
  }
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;

  // Whether the locale exists on this machine (scripts/install-deps generates de_DE.UTF-8).
  bool ok() const { return ok_; }
  static std::string decimal_point() { return std::localeconv()->decimal_point; }

 private:
  std::vector<std::optional<std::string>> saved_;
  bool ok_ = false;
};

}  // namespace brimvale::testing
