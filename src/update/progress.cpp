/*
 * Sends install progress to the page as events, dropping exceptions so a lost report cannot stop
 * the run.
 */
#include "update/progress.h"

#include "app/app.h"

namespace brimvale::update {

void EmitSink::report(std::uint64_t done, std::uint64_t total, UpdatePhase phase) {
  try {
    app_.emit(kUpdateProgressEvent, json::to_json(UpdateProgressEvent{done, total, phase}));
  } catch (...) {  // progress is best-effort
  }
}

}  // namespace brimvale::update
