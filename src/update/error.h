// Every failure of the update module (manifest check, download, extraction), each kind with its
// fixed message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace brimvale::update {

struct UpdateError {
  enum class Kind {
    Io,                   // "I/O error: {}"
    Http,                 // "HTTP error: {}"
    Url,                  // "URL build error: {}"
    Zip,                  // "zip error: {}"
    UnexpectedStatus,     // "manifest fetch returned unexpected status {}"
    PlatformMismatch,     // "manifest platform mismatch: requested {}, got {}"
    BranchMismatch,       // "manifest branch mismatch: requested {}, got {}"
    HashMismatch,         // "download hash mismatch: expected {}, got {}"
    NoParent,             // "destination has no parent / file_name: {}"
    Rollback,             // "rollback after extract failure also failed: primary error {}; restore error {}"
    BranchTokenRejected,  // "branch token rejected: server returned {}"
    BranchNotConfigured,  // "branch not configured on the server"
    Record,               // the install record's own text, as it is (the state file's "I/O error: {}", ...)
  };

  UpdateError(Kind k, std::string a = {}, std::string b = {}, std::uint16_t s = 0, bool t = false)
      : kind(k), first(std::move(a)), second(std::move(b)), status(s), transient(t) {}

  Kind kind = Kind::Io;
  std::string first;   // the carried text (or the first of two)
  std::string second;  // the second carried text, where the kind has two
  std::uint16_t status = 0;
  bool transient = false;  // Http only: a time-out, a failed connection or no reply

  std::string message() const;

  static UpdateError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static UpdateError http(std::string detail, bool transient = false) {
    return {Kind::Http, std::move(detail), {}, 0, transient};
  }
  static UpdateError zip(std::string detail) { return {Kind::Zip, std::move(detail)}; }
  static UpdateError record(std::string text) { return {Kind::Record, std::move(text)}; }
  static UpdateError unexpected_status(std::uint16_t s) { return {Kind::UnexpectedStatus, {}, {}, s}; }
  static UpdateError hash_mismatch(std::string expected, std::string got) {
    return {Kind::HashMismatch, std::move(expected), std::move(got)};
  }
};

}  // namespace brimvale::update
