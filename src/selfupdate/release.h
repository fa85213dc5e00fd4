// The launcher's release description, as the release endpoint serves it:
//   {"version": "0.6.0", "notes": "...", "pub_date": "2025-03-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of a .minisig file>"}}}
// "notes" and "pub_date" may be left out or null; platforms other than this build's are ignored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace brimvale::selfupdate {

inline constexpr std::string_view kReleasePath = "/launcher-releases/latest.json";

// This build's platform key: the operating system and the CPU, e.g. "linux-x86_64".
std::string_view platform_key();

// Whether an address may be asked for a release or a package: https, or plain http to this machine.
bool allowed_address(std::string_view url);

// The release that `body` describes when it is newer than `current_version` (a strictly greater
// semantic version); none when it is not. A damaged description, or a newer release without a
// package for this platform, is an error.
std::expected<std::optional<shell::LauncherRelease>, std::string> read_release(std::string_view body,
                                                                              std::string_view current_version);

}  // namespace brimvale::selfupdate
