// One download attempt against a loopback server: progress throttling on an injected clock, a
// server that ignores the range, an unstated total, and the time limit of an attempt.
#include <gtest/gtest.h>
#include <httplib.h>

#include "loopback_server.h"
#include "temp_home.h"
#include "update/download.h"
#include "update/sha256.h"

namespace brimvale::update {
namespace {

using namespace std::chrono_literals;
using brimvale::testing::slurp;
using brimvale::testing::spit;

struct Recorded : ProgressSink {
  std::vector<UpdateProgressEvent> events;
  void report(std::uint64_t done, std::uint64_t total, UpdatePhase phase) override { events.push_back({done, total, phase}); }
  std::vector<UpdateProgressEvent> of(UpdatePhase phase) const {
    std::vector<UpdateProgressEvent> out;
    for (auto& e : events)
      if (e.phase == phase) out.push_back(e);
    return out;
  }
};

std::string body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 97);
  return s;
}

std::string sha_of(std::string_view data) {
  Sha256 h;
  h.update(std::as_bytes(std::span(data)));
  return h.hex_digest();
}

class DownloadOnce : public ::testing::Test {
 protected:
  brimvale::testing::TempHome home;
  net::testing::LoopbackServer server;
  const std::string content = body(64 * 1024);
  const std::string large = body((7 << 20) + 12'345);
  std::filesystem::path archive = home.path() / "downloads/game.zip";
  std::vector<std::string> ranges;  // the Range header of each request ("" for none)
  std::mutex mu;

  void SetUp() override {
    auto& r = server.routes();
    // Ignores ranges, streams in 16 separate writes.
    r.Get("/full", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_chunked_content_provider("application/zip", [this](std::size_t, httplib::DataSink& sink) {
        for (std::size_t at = 0; at < content.size(); at += 4096) {
          sink.write(content.data() + at, 4096);
          std::this_thread::sleep_for(1ms);
        }
        sink.done();
        return true;
      });
    });
    // Resumes, but does not state the total.
    r.Get("/unstated", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.status = 206;
      res.set_header("Content-Range", "bytes 1000-" + std::to_string(content.size() - 1) + "/*");
      res.set_content(content.substr(1000), "application/zip");
    });
    // Resumes, and cuts the partial file short the moment the request arrives.
    r.Get("/resume-and-truncate", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      std::filesystem::resize_file(partial_path(archive), 0);
      res.status = 206;
      res.set_header("Content-Range", "bytes 1000-" + std::to_string(content.size() - 1) + "/" +
                                          std::to_string(content.size()));
      res.set_content(content.substr(1000), "application/zip");
    });
    // Many times the download's buffers, from the requested byte on, in writes of odd sizes.
    r.Get("/large", [this](const httplib::Request& req, httplib::Response& res) {
      std::size_t from = 0;
      if (!req.ranges.empty()) from = static_cast<std::size_t>(req.ranges.front().first);
      note(req);
      if (from > 0) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(large.size() - 1) +
                                            "/" + std::to_string(large.size()));
      }
      res.set_chunked_content_provider("application/zip", [this, from](std::size_t, httplib::DataSink& sink) {
        for (std::size_t at = from, n = 1; at < large.size(); at += n, n = n * 7 % 100'003 + 1)
          sink.write(large.data() + at, std::min(n, large.size() - at));
        sink.done();
        return true;
      });
    });
    r.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_chunked_content_provider("application/zip", [this](std::size_t, httplib::DataSink& sink) {
        sink.write(content.data(), 3000);
        server.hold();
        return false;
      });
    });
    server.start();
  }

  // Records the request's range, and takes it away from httplib, which would otherwise apply it to
  // these replies itself: each route answers exactly as written.
  void note(const httplib::Request& req) {
    const_cast<httplib::Request&>(req).ranges.clear();
    std::lock_guard l(mu);
    ranges.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
  }

  Manifest manifest(std::string_view path) {
    Manifest m;
    m.url = server.base() + std::string(path);
    m.sha256 = sha_of(content);
    m.size_bytes = content.size();
    return m;
  }
};

TEST_F(DownloadOnce, ProgressIsThrottledByTheClock) {
  Recorded still;
  DownloadOptions frozen;
  frozen.now = [] { return std::chrono::steady_clock::time_point{}; };
  ASSERT_TRUE(download_once(manifest("/full"), archive, still, frozen).has_value());
  const auto downloads = still.of(UpdatePhase::Download);
  ASSERT_EQ(downloads.size(), 2u) << "a clock that never moves: only the first and the last report";
  EXPECT_EQ(downloads[0].bytes_downloaded, 0u);
  EXPECT_EQ(downloads[1].bytes_downloaded, content.size());
  EXPECT_EQ(still.of(UpdatePhase::Verify).size(), 1u);
  EXPECT_EQ(slurp(archive), content);

  Recorded moving;
  DownloadOptions fast;
  auto t = std::chrono::steady_clock::time_point{};
  fast.now = [&] { return t += 250ms; };
  ASSERT_TRUE(download_once(manifest("/full"), archive, moving, fast).has_value());
  const auto all = moving.of(UpdatePhase::Download);
  EXPECT_GT(all.size(), 3u) << "every chunk once 200 ms have passed";
  for (std::size_t i = 1; i + 1 < all.size(); ++i) EXPECT_GT(all[i].bytes_downloaded, all[i - 1].bytes_downloaded);
}

TEST_F(DownloadOnce, AFullReplyToARangeRequestStartsOver) {
  spit(partial_path(archive), "stale bytes from another release");
  Recorded sink;
  ASSERT_TRUE(download_once(manifest("/full"), archive, sink).has_value());
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=32-"});
  EXPECT_EQ(sink.events.front().bytes_downloaded, 0u);
  EXPECT_EQ(slurp(archive), content) << "truncated and written from byte 0";
  EXPECT_FALSE(std::filesystem::exists(partial_path(archive)));
}

TEST_F(DownloadOnce, UnstatedTotalFallsBackToTheLargerKnownSize) {
  spit(partial_path(archive), content.substr(0, 1000));
  Recorded sink;
  auto m = manifest("/unstated");
  m.size_bytes = 10;  // smaller than what is already on disk
  ASSERT_TRUE(download_once(m, archive, sink).has_value());
  EXPECT_EQ(sink.events.front().bytes_downloaded, 1000u);
  EXPECT_EQ(sink.events.front().total_bytes, 1000u);
  EXPECT_EQ(slurp(archive), content) << "the bytes on disk were hashed together with the new ones";
}

// However large the partial file, reading it must not eat into the attempt's time limit or stall the
// reply: its bytes are hashed before the request goes out, and nothing reads them afterwards.
TEST_F(DownloadOnce, ThePartialFileIsHashedBeforeTheRequest) {
  spit(partial_path(archive), content.substr(0, 1000));
  Recorded sink;
  auto r = download_once(manifest("/resume-and-truncate"), archive, sink);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(sink.events.front().bytes_downloaded, 1000u);
}

// The digest is taken on a thread of its own from buffers that go round: over a body many times
// their size, fresh and resumed from an odd byte, it is the body's own.
TEST_F(DownloadOnce, TheDigestCoversEveryByteHoweverTheBodyArrives) {
  auto m = manifest("/large");
  m.sha256 = sha_of(large);
  m.size_bytes = large.size();
  for (std::size_t resume_at : {std::size_t{0}, std::size_t{1'234'567}}) {
    SCOPED_TRACE(resume_at);
    if (resume_at > 0) spit(partial_path(archive), large.substr(0, resume_at));
    Recorded sink;
    auto r = download_once(m, archive, sink);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(slurp(archive), large);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1234567-"}));
}

TEST_F(DownloadOnce, TheTimeLimitCoversTheWholeAttemptAndKeepsTheBytes) {
  Recorded sink;
  DownloadOptions quick;
  quick.time_limit = 3s;  // the first 3000 bytes come well within it, the rest never
  auto r = download_once(manifest("/stall"), archive, sink, quick);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("HTTP error: request timed out")) << r.error().message();
  EXPECT_EQ(slurp(partial_path(archive)), content.substr(0, 3000));
  EXPECT_FALSE(std::filesystem::exists(archive));
}

TEST_F(DownloadOnce, OnlyHttpAndHttps) {
  Recorded sink;
  auto m = manifest("/full");
  m.url = "file:///etc/passwd";
  auto r = download_and_verify(m, archive, sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("HTTP error: invalid URL")) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(partial_path(archive)));
}

}  // namespace
}  // namespace brimvale::update
