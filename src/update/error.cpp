/*
 * Turns an update failure into one line of text: the kind picks the wording, and the text or
 * status stored with it fills the gaps.
 */
#include "update/error.h"

#include <fmt/format.h>

namespace brimvale::update {

std::string UpdateError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("I/O error: {}", first);
    case Kind::Http: return fmt::format("HTTP error: {}", first);
    case Kind::Url: return fmt::format("URL build error: {}", first);
    case Kind::Zip: return fmt::format("zip error: {}", first);
    case Kind::UnexpectedStatus: return fmt::format("manifest fetch returned unexpected status {}", status);
    case Kind::PlatformMismatch: return fmt::format("manifest platform mismatch: requested {}, got {}", first, second);
    case Kind::BranchMismatch: return fmt::format("manifest branch mismatch: requested {}, got {}", first, second);
    case Kind::HashMismatch: return fmt::format("download hash mismatch: expected {}, got {}", first, second);
    case Kind::NoParent: return fmt::format("destination has no parent / file_name: {}", first);
    // The order matters: swap() passes the failed move into place first, then the failed move
    // back.
    case Kind::Rollback:
      return fmt::format("rollback after extract failure also failed: primary error {}; restore error {}", first, second);
    case Kind::BranchTokenRejected: return fmt::format("branch token rejected: server returned {}", status);
    case Kind::BranchNotConfigured: return "branch not configured on the server";
    // Returned without a prefix, since the record's text is already a whole message and would
    // otherwise read "I/O error: I/O error: ...".
    case Kind::Record: return first;
  }
  // Reached only when kind holds a value outside the enumerators, as each of them returns above.
  return "update error";
}

}  // namespace brimvale::update
