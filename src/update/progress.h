// Progress of an install run as the page sees it: the "update-progress" event.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "json/record.h"

namespace brimvale {
class App;
}

namespace brimvale::update {

enum class UpdatePhase { Download, Verify, Extract };

struct UpdateProgressEvent {
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  UpdatePhase phase = UpdatePhase::Download;
};

inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Must not fail or block for long.
  virtual void report(std::uint64_t done, std::uint64_t total, UpdatePhase phase) = 0;
};

// Emits every report to the page as "update-progress"; a failed emission is ignored.
class EmitSink final : public ProgressSink {
 public:
  explicit EmitSink(App& app) : app_(app) {}
  void report(std::uint64_t done, std::uint64_t total, UpdatePhase phase) override;

 private:
  App& app_;
};

}  // namespace brimvale::update

namespace brimvale::json {

template <>
struct EnumNames<update::UpdatePhase> {
  static constexpr std::array<std::string_view, 3> names{"download", "verify", "extract"};
};

template <>
struct RecordFields<update::UpdateProgressEvent> {
  using R = update::UpdateProgressEvent;
  static constexpr std::string_view name = "struct UpdateProgressEvent";
  static constexpr auto fields = std::make_tuple(required("bytes_downloaded", &R::bytes_downloaded),
                                                 required("total_bytes", &R::total_bytes), required("phase", &R::phase));
};

}  // namespace brimvale::json
