/*
 * Trims Unicode white space from both ends of UTF-8 text by comparing whole encoded sequences, one
 * per step, without copying.
 */
#include "text/white_space.h"

namespace brimvale::text {

namespace {

// Every White_Space code point, as UTF-8.
constexpr std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Removes at most one character and says whether it did; false on an empty view, which ends the
// callers' loops.
bool strip_one(std::string_view& s, bool back) {
  for (auto sp : kSpaces) {
    if (back ? s.ends_with(sp) : s.starts_with(sp)) {
      back ? s.remove_suffix(sp.size()) : s.remove_prefix(sp.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (strip_one(s, false)) {
  }
  while (strip_one(s, true)) {
  }
  // Still points into the caller's bytes.
  return s;
}

}  // namespace brimvale::text
