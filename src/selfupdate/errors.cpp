/*
 * Formats the self-updater's error texts that have a variable part; the fixed ones are constants
 * in the header. The functions keep no state and log nothing: a caller such as replace_executable
 * passes in the system's error text and returns the result as the error of its std::expected. Path
 * arguments go through install::path_text, string arguments are inserted as given.
 */
#include "selfupdate/errors.h"

#include <fmt/format.h>

#include "install/text.h"

namespace brimvale::selfupdate::errors {

// `what` is a noun without its article: "endpoint" gives "the endpoint must be an https address".
std::string bad_address(std::string_view what) {
  return fmt::format("the {} must be an https address (plain http only to this machine)", what);
}
std::string endpoint_failed(std::string_view detail) { return fmt::format("launcher release check failed: {}", detail); }
std::string endpoint_status(int status) { return fmt::format("launcher release endpoint returned status {}", status); }
std::string release_too_large(std::uint64_t limit) {
  return fmt::format("the launcher release description is larger than {} bytes", limit);
}
std::string invalid_release(std::string_view detail) { return fmt::format("invalid launcher release: {}", detail); }
std::string no_package_for(std::string_view platform) {
  return fmt::format("the launcher release has no package for {}", platform);
}
std::string signature_malformed(std::string_view detail) {
  return fmt::format("the launcher update's signature is malformed: {}", detail);
}
// Both parameters have the same type, so swapped arguments would compile: version first, then
// platform.
std::string other_release(std::string_view version, std::string_view platform) {
  return fmt::format("the launcher update's signature is not for version {} on {}", version, platform);
}
std::string package_failed(std::string_view detail) { return fmt::format("launcher update download failed: {}", detail); }
std::string package_status(int status) { return fmt::format("launcher update download returned status {}", status); }
std::string package_too_large(std::uint64_t limit) {
  return fmt::format("the launcher update package is larger than {} bytes", limit);
}
// Takes the folder as text, so callers convert it first. replace_executable picks this for EACCES
// and EROFS, but reports EPERM on the executable's own name through io, since the folder may be
// writable then.
std::string not_writable(std::string_view folder, std::string_view detail) {
  return fmt::format(
      "the launcher cannot update itself: no write access to its folder {} ({}); a system-wide install is updated "
      "by the system's package manager",
      folder, detail);
}
// For failures with no path at hand, such as reading the staged bytes through a bare descriptor.
std::string io(std::string_view detail) { return fmt::format("I/O error: {}", detail); }
std::string io(const std::filesystem::path& file, std::string_view detail) {
  return fmt::format("I/O error: {}: {}", install::path_text(file), detail);
}
std::string cannot_remove(const std::filesystem::path& file, std::string_view detail) {
  return fmt::format("I/O error: cannot remove {}: {}", install::path_text(file), detail);
}
// clear_next chooses this when rmdir gives ENOTEMPTY or EEXIST; other failures except ENOENT
// become cannot_remove.
std::string folder_in_the_way(const std::filesystem::path& folder) {
  return fmt::format("the launcher cannot update itself: {} is a folder that is not empty; move it out of the way",
                     install::path_text(folder));
}
// `detail` is the failed link's error, not the swap's; the executable is still untouched then.
std::string cannot_keep_previous(const std::filesystem::path& executable, std::string_view detail) {
  return fmt::format(
      "the launcher cannot update itself: {} can neither be swapped with the update nor given a second name to "
      "keep it until the update is checked ({})",
      install::path_text(executable), detail);
}
std::string lock_in_the_way(const std::filesystem::path& lock, std::string_view detail) {
  return fmt::format("the launcher cannot update itself: {} cannot serve as its update lock ({}); remove it",
                     install::path_text(lock), detail);
}
// Fits only after the replacement succeeded, as the text says the update is in place.
std::string restart_failed(std::string_view detail) {
  return fmt::format("the launcher was updated but could not restart: {}", detail);
}

}  // namespace brimvale::selfupdate::errors
