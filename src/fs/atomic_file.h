// Replacing a small file so that readers see either the old or the new content whole, and a crash
// at any moment leaves one of the two on disk.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brimvale::fs {

// Writes `content` to a new temporary file of its own beside `tmp`, flushes it to disk, renames it
// over `path` and flushes the folder. The temporary file is made by this write alone, named `tmp`
// plus a dot and twelve hex digits, created exclusively without following a link (never an existing
// file, link or FIFO opened), and looked at again before the rename: one that another process wrote
// to or replaced meanwhile is refused. A write that fails removes what it made. `tmp` itself is never
// touched, and no two writers (two processes) share a temporary file. Errors are the system's own
// descriptions (and the refusal names the temporary file).
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                              std::string_view content);

// The same for content too large to build in memory first: `produce` hands it over in pieces to
// the function it is given, which writes them through one small buffer. An exception from
// `produce` passes through, leaving `path` as it was.
using Pieces = std::function<void(std::string_view)>;
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                              const std::function<void(const Pieces&)>& produce);

// The two halves of replace_file, for a caller whose new content must be on the disk well before it
// may replace the old (an install records its new tree before swapping it in, and makes the record
// current only once the swap is on the disk). write_aside: `tmp`, a stable name that the next start
// looks for, replaced as replace_file replaces `path` (so it holds the new content whole or what it
// held before), and the folder flushed, so that it outlives a power cut. put_in_place: `tmp` renamed
// over `path`, and the folder flushed; an error of that flush is reported after the rename has
// taken effect.
std::expected<void, std::string> write_aside(const std::filesystem::path& tmp,
                                             const std::function<void(const Pieces&)>& produce);
std::expected<void, std::string> put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& path);

// Gets a folder's entries (creations, renames, removals in it) onto the disk.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// A file's content. A missing file is reported through `missing` rather than as an error.
struct ReadResult {
  bool missing = false;
  std::string content;
};

// Reads a file that must be a regular one of at most `limit` bytes, never reading more than the
// limit plus one byte. A link is followed, but a device, a FIFO or a folder at its end is refused
// before it is opened, and the open cannot block.
struct BoundedReadError {
  enum class Kind {
    NotRegular,
    TooLarge,
    Io,  // `text` holds the system's description
  };
  Kind kind;
  std::string text;
};
std::expected<ReadResult, BoundedReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit);
// The error as a sentence about `what` (the file's name, say): "<what> is not a regular file",
// "<what> is larger than <limit> bytes", or the system's description.
std::string describe(const BoundedReadError& error, std::string_view what, std::size_t limit);

}  // namespace brimvale::fs
