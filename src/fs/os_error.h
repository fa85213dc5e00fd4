// The system's own description of an error, as the launcher reports it everywhere:
// "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace brimvale::fs {

std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int err);

}  // namespace brimvale::fs
