// Service base URLs, time and locale helpers shared by every module.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brimvale::config {

// The only platform name this build reports (to the page, the manifest request and telemetry).
inline constexpr std::string_view platform_name = "macos-universal";

// $BRIMVALE_LAUNCHER_API_BASE / $BRIMVALE_NEWS_API_BASE when set (even empty, unchanged), else the
// configured default. Read afresh on every call.
std::string launcher_api_base();
std::string news_api_base();
// $BRIMVALE_CHAT_API_BASE when set (even empty), else news_api_base(); in both cases without any
// trailing "/". Used by the chat client and the player service (sign-in, profiles).
std::string chat_api_base();
// The base without any trailing "/", ready for a path to be appended.
std::string without_trailing_slashes(std::string base);

// RFC 3339 UTC text; fraction only when non-zero, trailing zeros removed.
std::string utc_now_iso();
std::string format_rfc3339(std::chrono::system_clock::time_point t);

// The system's preferred language tag up to its first "-"; "en" when the system gives none.
std::string detect_locale();
// The BCP-47 tag of the POSIX locale variables (LC_ALL, LC_MESSAGES, LANG), or empty when they name
// none ("C", "POSIX" or unset). "pt_BR.UTF-8" gives "pt-BR".
std::string system_locale_tag();

// Lower-case hexadecimal SHA-256 of the text's bytes.
std::string sha256_hex(std::string_view text);

}  // namespace brimvale::config
