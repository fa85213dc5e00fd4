/*
 * Builds the readable text of an error from its kind and detail, and turns errno values into
 * errors.
 */
#include "zip/errors.h"

#include <cstring>

namespace brimvale::zip {

std::string Error::message() const {
  switch (kind) {
    case Kind::Invalid: return "invalid Zip archive: " + detail;
    case Kind::Unsupported: return "unsupported Zip archive: " + detail;
    case Kind::Method: return "compression method not supported: " + detail;
    case Kind::Io: return "i/o error: " + detail;
  }
  return detail;
}

namespace detail {

std::unexpected<Error> io(const std::string& what, int err) {
  std::string text = std::strerror(err);
  // With an empty `what` the system's text stands alone, without a leading colon.
  return std::unexpected(Error{Error::Kind::Io, what.empty() ? text : what + ": " + text});
}

}  // namespace detail
}  // namespace brimvale::zip
