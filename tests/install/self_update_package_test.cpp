// The launcher update package's download against a loopback server: the size limit holds whether
// the server announces the length or not, and the staged bytes are what was sent, hashed once; bytes
// an earlier attempt staged are kept, and the hash covers the file from its first byte.
#include <fstream>
#include <mutex>
#include <numeric>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "loopback_server.h"
#include "selfupdate/package.h"
#include "blake2b.h"
#include "temp_home.h"

namespace brimvale::selfupdate {
namespace {

using brimvale::testing::blake2b;

TEST(SelfUpdatePackage, TheSizeLimitHoldsAnnouncedOrNot) {
  brimvale::testing::TempHome home;
  net::testing::LoopbackServer server;
  const std::string content(3000, 'x');
  server.routes().Get("/chunked/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto size = std::stoul(req.matches[1]);
    res.set_chunked_content_provider("application/octet-stream", [&content, size](std::size_t, httplib::DataSink& sink) {
      for (std::size_t at = 0; at < size; at += 500) sink.write(content.data(), std::min<std::size_t>(500, size - at));
      sink.done();
      return true;
    });
  });
  server.routes().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(content, "application/octet-stream");
  });
  server.start();

  struct Case {
    std::string path;
    std::uint64_t max;
    std::optional<std::uint64_t> size;  // none: refused as too large
  };
  const Case cases[] = {
      {"/chunked/3000", 1000, std::nullopt},
      {"/announced", 1000, std::nullopt},
      {"/chunked/1000", 1000, 1000},
      {"/announced", 3000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.max));
    const auto staging = home.path() / "staging" / "package.partial";
    std::filesystem::remove(staging);  // nothing staged before
    std::uint64_t reported = 0;
    auto staged = download_package(server.base() + c.path, staging, {c.max, std::chrono::seconds(10)},
                                   [&](std::uint64_t n, std::optional<std::uint64_t>) { reported += n; });
    if (!c.size) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), "the launcher update package is larger than " + std::to_string(c.max) + " bytes");
      EXPECT_LE(reported, c.max);
      continue;
    }
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->size, *c.size);
    EXPECT_EQ(reported, *c.size);
    EXPECT_EQ(brimvale::testing::slurp(staging), content.substr(0, *c.size));
    EXPECT_EQ(staged->prehash, blake2b(std::string_view(content).substr(0, *c.size)));
  }
}

TEST(SelfUpdatePackage, StagedBytesAreKeptWithinTheLimit) {
  brimvale::testing::TempHome home;
  net::testing::LoopbackServer server;
  std::string content(3000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  std::mutex mu;
  std::vector<std::string> ranges;
  server.routes().Get("/package", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ranges.push_back(req.get_header_value("Range"));
    res.set_content(content, "application/octet-stream");  // a range request gets 206
  });
  server.start();
  auto asked = [&] {  // the Range headers of the requests since the last call
    std::lock_guard lock(mu);
    return std::exchange(ranges, {});
  };

  struct Case {
    std::string name;
    std::string staged;  // left by an earlier attempt
    std::uint64_t max;
    std::vector<std::string> ranges;
    bool fits;
  };
  const Case cases[] = {
      {"the rest of the staged bytes", content.substr(0, 1000), 3000, {"bytes=1000-"}, true},
      {"staged bytes above the limit start over", std::string(4000, 'y'), 3000, {""}, true},
      {"a package the range shows too large", content.substr(0, 1000), 2500, {"bytes=1000-"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto staging = home.path() / "staging" / "package.partial";
    std::filesystem::create_directories(staging.parent_path());
    std::ofstream(staging, std::ios::binary) << c.staged;
    std::vector<std::uint64_t> reports;
    auto staged = download_package(server.base() + "/package", staging, {c.max, std::chrono::seconds(10)},
                                   [&](std::uint64_t n, std::optional<std::uint64_t>) { reports.push_back(n); });
    EXPECT_EQ(asked(), c.ranges);
    if (!c.fits) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), "the launcher update package is larger than " + std::to_string(c.max) + " bytes");
      EXPECT_FALSE(std::filesystem::exists(staging)) << "bytes of a package too large are of no use later";
      continue;
    }
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->size, content.size());
    EXPECT_EQ(brimvale::testing::slurp(staging), content);
    EXPECT_EQ(staged->prehash, blake2b(content)) << "hashed from the first byte, staged bytes included";
    EXPECT_EQ(std::accumulate(reports.begin(), reports.end(), std::uint64_t{0}), content.size());
  }
}

}  // namespace
}  // namespace brimvale::selfupdate
