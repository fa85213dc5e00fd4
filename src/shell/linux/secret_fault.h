// What a failed call to the Secret Service means for whoever made it: the service it talked to is
// gone (it ended, or a new one took its name and knows nothing of the old session), so connecting
// afresh and asking once more is worth it; or the service refused, and asking again would only
// repeat the answer.
#pragma once

#include <glib.h>

namespace brimvale::shell::secret {

enum class Fault {
  Gone,
  Refused,
};

// Lets the service's own error names arrive as codes that fault_of() knows. Call before the first
// call to the service; calling again does nothing.
void register_errors();

Fault fault_of(const GError& error);

}  // namespace brimvale::shell::secret
