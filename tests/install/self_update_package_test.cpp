// The launcher update package's download against a loopback server: the size limit holds whether
// the server announces the length or not, and the staged bytes are what was sent, hashed once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "loopback_server.h"
#include "selfupdate/package.h"
#include "temp_home.h"

namespace brimvale::selfupdate {
namespace {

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
    std::array<std::uint8_t, 64> expected{};
    crypto_generichash(expected.data(), expected.size(), reinterpret_cast<const unsigned char*>(content.data()),
                       *c.size, nullptr, 0);
    EXPECT_EQ(staged->prehash, expected);
  }
}

}  // namespace
}  // namespace brimvale::selfupdate
