/*
 * Formats system errors as message plus number; the errno overload wraps its value in the generic
 * category.
 */
#include "fs/os_error.h"

namespace brimvale::fs {

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string os_error_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

}  // namespace brimvale::fs
