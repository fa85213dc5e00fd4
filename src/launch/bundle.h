// What a game bundle path stands for on Linux: a folder laid out like a macOS application bundle
// (Contents/Info.plist naming the executable under Contents/MacOS), or a plain executable file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::launch {

// The program to run for `bundle`: the path itself when it is an executable file; for a folder, the
// executable that Contents/Info.plist names (CFBundleExecutable) in Contents/MacOS, or the one named
// after the bundle (without ".app") when the property list names none. An Info.plist that is not
// a regular file, or is larger than 1 MiB, is refused.
std::expected<std::filesystem::path, std::string> bundle_executable(const std::filesystem::path& bundle);

// The text of a <string> that follows <key>`key`</key> in an XML property list, entities decoded.
std::optional<std::string> plist_string(std::string_view xml, std::string_view key);

}  // namespace brimvale::launch
