// The language in which the back end asks the services for content: first the system's, then
// whatever the page last set. The page-set flag tells the push poller that the page has spoken.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace brimvale::config {

class ActiveLocale {
 public:
  explicit ActiveLocale(std::string initial) : text_(std::move(initial)) {}

  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Stored unchanged; the flag is raised under the lock so that a reader who sees it raised and
  // then takes the lock reads the page's text.
  void set_from_page(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    page_set_.store(true, std::memory_order_release);
  }
  bool page_set() const { return page_set_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  std::string text_;
  std::atomic<bool> page_set_{false};
};

}  // namespace brimvale::config
