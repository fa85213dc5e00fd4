// Every error text of the self-updater, in one place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brimvale::selfupdate::errors {

// Creating the updater.
inline constexpr std::string_view kNoEndpoint = "the updater has no release endpoint configured";
inline constexpr std::string_view kBadPublicKey = "the updater's public key is invalid";
std::string bad_address(std::string_view what);

// The release endpoint.
std::string endpoint_failed(std::string_view detail);
std::string endpoint_status(int status);
std::string release_too_large(std::uint64_t limit);
std::string invalid_release(std::string_view detail);
std::string no_package_for(std::string_view platform);

// The signature.
inline constexpr std::string_view kSignatureMissing = "the launcher update has no signature";
std::string signature_malformed(std::string_view detail);
inline constexpr std::string_view kUnknownAlgorithm = "the launcher update is signed with an unknown algorithm";
inline constexpr std::string_view kOtherKey = "the launcher update is signed by another key";
inline constexpr std::string_view kSignatureMismatch = "the launcher update's signature does not match the package";
inline constexpr std::string_view kTrustedCommentMismatch = "the launcher update's trusted comment does not verify";
std::string other_release(std::string_view version, std::string_view platform);

// The package.
std::string package_failed(std::string_view detail);
std::string package_status(int status);
std::string package_too_large(std::uint64_t limit);
inline constexpr std::string_view kNotExecutable = "the launcher update package is not a launcher executable";
// The bytes written in the executable's place are not those whose signature was checked.
inline constexpr std::string_view kPackageChanged =
    "the launcher update package changed on disk after its signature was checked";
// Another attempt, of this launcher or of another launcher process on the same files, holds them.
inline constexpr std::string_view kUpdateUnderWay = "launcher update already in progress";
std::string not_writable(std::string_view folder, std::string_view detail);
std::string io(std::string_view detail);
std::string io(const std::filesystem::path& file, std::string_view detail);  // names the file
std::string cannot_remove(const std::filesystem::path& file, std::string_view detail);
// A folder with something in it stands where the update is written before its rename.
std::string folder_in_the_way(const std::filesystem::path& folder);
// The file system neither swaps two names nor gives the launcher a second name, so the previous
// launcher could not be put back if the new one failed its check in place.
std::string cannot_keep_previous(const std::filesystem::path& executable, std::string_view detail);
// What stands at the update lock's name cannot be locked where it is (a link, a socket, a device,
// a file this user cannot open); nothing removes it but the user.
std::string lock_in_the_way(const std::filesystem::path& lock, std::string_view detail);
std::string restart_failed(std::string_view detail);

}  // namespace brimvale::selfupdate::errors
