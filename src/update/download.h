// The resumable archive download: the body streams into a partial file (hashed as it arrives), an
// interrupted download resumes from the partial file's size with a range request, and the file
// takes the archive's name only once its SHA-256 matches the manifest's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "net/http.h"
#include "settings/settings.h"
#include "update/error.h"
#include "update/manifest.h"
#include "update/progress.h"

namespace brimvale::update {

struct DownloadOptions {
  std::chrono::milliseconds time_limit{300'000};  // one whole attempt
  std::chrono::milliseconds report_every{200};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Launcher / "downloads" / <branch>.
std::filesystem::path downloads_dir(Branch branch);
// The archive's name with ".partial" appended, beside it.
std::filesystem::path partial_path(const std::filesystem::path& archive);
// The manifest's filename (its last component), else the last component of its url (cut before
// "?" or "#", the url's user information left out), else "download.zip"; never empty, "." or "..",
// never holding "/".
std::string local_download_filename(const Manifest& manifest);
// The total size a reply announces: Content-Length (fresh) or the length after the "/" of
// Content-Range (resumed), falling back to the manifest's size (and the partial size when resuming).
std::uint64_t total_bytes_from_response(const net::Headers& headers, std::uint64_t size_bytes, bool resuming,
                                        std::uint64_t existing);

// One attempt.
std::expected<void, UpdateError> download_once(const Manifest& manifest, const std::filesystem::path& archive,
                                               ProgressSink& sink, const DownloadOptions& options = {});
// One attempt, and one fresh attempt (from byte 0) after a digest mismatch.
std::expected<void, UpdateError> download_and_verify(const Manifest& manifest, const std::filesystem::path& archive,
                                                     ProgressSink& sink, const DownloadOptions& options = {});

}  // namespace brimvale::update
