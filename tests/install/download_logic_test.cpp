// The pure parts of the download: file names, announced totals, digests, error texts.
#include <gtest/gtest.h>

#include "temp_home.h"
#include "update/download.h"
#include "update/sha256.h"

namespace brimvale::update {
namespace {

Manifest with(std::optional<std::string> filename, std::string url) {
  Manifest m;
  m.filename = std::move(filename);
  m.url = std::move(url);
  return m;
}

TEST(DownloadNames, ArchiveFileNameNeverLeavesTheDownloadsFolder) {
  const std::tuple<std::optional<std::string>, std::string, std::string> cases[] = {
      {"../x.zip", "https://h/a/game.zip", "x.zip"},
      {"  name.zip \t", "https://h/a/game.zip", "name.zip"},
      {"   ", "https://h/a/game.zip?sig=1#frag", "game.zip"},
      {std::nullopt, "https://h/a/b/", "download.zip"},
      {"dir/", "https://h/a/b/..", "download.zip"},
      {"..", "https://h/files/g%2F1.zip?x=/y", "g%2F1.zip"},
      {".", "game.zip", "game.zip"},
      {std::nullopt, "https://h/a/..?x", "download.zip"},
      {std::string("a\0b.zip", 7), "https://h/g.zip", "g.zip"},
      // An address's user name and password never reach the name, whatever they hold raw.
      {std::nullopt, "http://player:hunter2@127.0.0.1:8080", "127.0.0.1:8080"},
      {"", "http://player@127.0.0.1:8080?x#y", "127.0.0.1:8080"},
      {std::nullopt, "http://player:hun/ter2@127.0.0.1:8080", "127.0.0.1:8080"},
      {std::nullopt, "http://player:hun?ter2@127.0.0.1:8080", "127.0.0.1:8080"},
      {std::nullopt, "http://player:hun#ter2@127.0.0.1:8080", "127.0.0.1:8080"},
      {std::nullopt, "http://player:hunter2@h/a/game.zip?sig=1", "game.zip"},
      {std::nullopt, "https://h/builds/game@2.zip", "game@2.zip"},
  };
  for (auto& [filename, url, want] : cases) EXPECT_EQ(local_download_filename(with(filename, url)), want) << url;
  EXPECT_EQ(partial_path("/d/game.zip"), "/d/game.zip.partial");
}

net::Headers headers(std::initializer_list<std::pair<std::string, std::string>> items) { return net::Headers{items}; }

TEST(DownloadNames, TotalFromTheReply) {
  struct Case {
    net::Headers h;
    bool resuming;
    std::uint64_t want;
  } cases[] = {
      {headers({{"Content-Length", "5000"}}), false, 5000},
      {headers({}), false, 4000},  // no length: the manifest's size
      {headers({{"Content-Range", "bytes 1000-4999/5000"}}), true, 5000},
      {headers({{"content-range", "bytes 1000-4999/+7000"}}), true, 7000},
      {headers({{"Content-Range", "bytes 1000-4999/*"}}), true, 4000},
      {headers({{"Content-Range", "bytes 1000-4999/"}}), true, 4000},
      {headers({{"Content-Range", "bytes 1000-4999/-5"}}), true, 4000},
      {headers({{"Content-Range", "bytes 1000-4999/99999999999999999999999"}}), true, 4000},
      {headers({{"Content-Range", "bytes 1000-4999/5000\x01"}}), true, 4000},
      {headers({{"Content-Range", "6000"}}), true, 6000},
      {headers({{"Content-Length", "3000"}}), true, 4000},  // resuming ignores Content-Length
  };
  for (auto& c : cases) EXPECT_EQ(total_bytes_from_response(c.h, 4000, c.resuming, 1000), c.want);
  EXPECT_EQ(total_bytes_from_response(headers({}), 10, true, 1000), 1000u) << "the partial file is larger";
}

TEST(Digest, ComparesWithoutCaseButNothingElse) {
  EXPECT_TRUE(sha_eq("abcdef01", "ABCDEF01"));
  EXPECT_FALSE(sha_eq("abcdef01", " abcdef01"));
  EXPECT_FALSE(sha_eq("abcdef01", "abcdef02"));
  EXPECT_FALSE(sha_eq("", "a"));

  brimvale::testing::TempHome home;
  brimvale::testing::spit(home.path() / "f", "abc");
  EXPECT_EQ(compute_sha256(home.path() / "f").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(compute_sha256(home.path() / "missing").has_value());

  Sha256 streamed;  // the same digest fed in pieces, as a download feeds it
  for (std::string_view piece : {"a", "", "bc"}) streamed.update(std::as_bytes(std::span(piece)));
  EXPECT_EQ(streamed.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateErrors, FixedTexts) {
  using K = UpdateError::Kind;
  const std::pair<UpdateError, std::string> cases[] = {
      {UpdateError::io("Permission denied (os error 13)"), "I/O error: Permission denied (os error 13)"},
      {UpdateError::http("request timed out"), "HTTP error: request timed out"},
      {UpdateError(K::Url, "Bad scheme"), "URL build error: Bad scheme"},
      {UpdateError::zip("invalid Zip archive: Invalid file path"), "zip error: invalid Zip archive: Invalid file path"},
      {UpdateError::unexpected_status(416), "manifest fetch returned unexpected status 416"},
      {UpdateError(K::PlatformMismatch, "a", "b"), "manifest platform mismatch: requested a, got b"},
      {UpdateError(K::BranchMismatch, "public_test", "<missing>"), "manifest branch mismatch: requested public_test, got <missing>"},
      {UpdateError::hash_mismatch("AB", "ab1"), "download hash mismatch: expected AB, got ab1"},
      {UpdateError(K::NoParent, "/"), "destination has no parent / file_name: /"},
      {UpdateError(K::Rollback, "p", "r"), "rollback after extract failure also failed: primary error p; restore error r"},
      {UpdateError(K::BranchTokenRejected, {}, {}, 401), "branch token rejected: server returned 401"},
      {UpdateError(K::BranchNotConfigured), "branch not configured on the server"},
  };
  for (auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

}  // namespace
}  // namespace brimvale::update
