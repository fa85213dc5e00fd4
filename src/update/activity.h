// Keeps install work from overlapping: one install run at a time in the process, and no uninstall
// or state reset while it runs (they would pull the game folder or state file from under it).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace brimvale::update {

inline constexpr std::string_view kUpdateInProgress = "update already in progress";

class InstallActivity {
 public:
  // Held for the life of an install run or of an uninstall/reset.
  class Ticket {
   public:
    Ticket(Ticket&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), update_(o.update_) {}
    Ticket(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class InstallActivity;
    Ticket(InstallActivity* owner, bool update) : owner_(owner), update_(update) {}
    InstallActivity* owner_;
    bool update_;
  };

  static InstallActivity& global();

  // None while an install run is active. Waits for a running uninstall or reset to finish.
  std::optional<Ticket> begin_update();
  // None while an install run is active.
  std::optional<Ticket> begin_maintenance();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  bool updating_ = false;
  int maintaining_ = 0;
};

}  // namespace brimvale::update
