#include "net/http.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace brimvale::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

nlohmann::json echo_of(const httplib::Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) headers[name] = value;
  return {{"method", req.method}, {"body", req.body}, {"headers", headers}};
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server.routes();
    r.Get("/json", [](const auto&, auto& res) { res.set_content(R"({"ok":true,"n":42})", "application/json"); });
    r.Post("/echo", [](const auto& req, auto& res) { res.set_content(echo_of(req).dump(), "application/json"); });
    r.Get(R"(/status/(\d+))", [](const auto& req, auto& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status " + std::string{req.matches[1]}, "text/plain");
    });
    r.Get("/file", [](const auto&, auto& res) { res.set_content(pattern(5000), "application/zip"); });
    r.Get("/chunks", [](const auto&, auto& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        const std::string body = pattern(8 * 32768);
        for (std::size_t at = 0; at < body.size(); at += 32768) {
          sink.write(body.data() + at, 32768);
          std::this_thread::sleep_for(2ms);  // separate writes, so the client sees separate chunks
        }
        sink.done();
        return true;
      });
    });
    r.Get("/chunked-5000", [](const auto&, auto& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        sink.write(pattern(5000).data(), 5000);
        sink.done();
        return true;
      });
    });
    r.Get("/hang", [this](const auto&, auto& res) {
      server.hold();
      res.set_content("late", "text/plain");
    });
    r.Get("/stall-body", [this](const auto&, auto& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("first part", 10);
        server.hold();
        return false;
      });
    });
    // 24 pieces of 512 bytes, 200 ms apart: a slow link that never stops, and lasts longer than
    // the stall limits below.
    r.Get("/trickle", [](const auto&, auto& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        const std::string body = pattern(24 * 512);
        for (std::size_t at = 0; at < body.size(); at += 512) {
          if (!sink.write(body.data() + at, 512)) return false;
          std::this_thread::sleep_for(200ms);
        }
        sink.done();
        return true;
      });
    });
    r.Get("/petabyte", [](const auto&, auto& res) {
      res.set_content_provider(std::size_t{1} << 50, "application/zip",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    });
    r.Get("/drop", [](const auto&, auto& res) {
      res.set_content_provider(100000, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write(pattern(1000).data(), 1000);
        return false;  // the server closes the connection 1000 bytes into a 100000-byte body
      });
    });
    server.start();
  }

  std::string url(std::string_view path) const { return server.base() + std::string{path}; }

  LoopbackServer server;
};

TEST_F(HttpTest, FetchesJson) {
  auto reply = fetch(get(url("/json"), 5s));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->headers.get("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(reply->body), (nlohmann::json{{"ok", true}, {"n", 42}}));
}

TEST_F(HttpTest, PostsJsonWithHeaders) {
  auto request = post(url("/echo"), 5s).json_body({{"email", "ann@example.com"}, {"n", 1}});
  request.header("X-Brimvale-Branch-Token", "abc").bearer("tok");
  auto reply = fetch(request);
  ASSERT_TRUE(reply) << reply.error().message();
  const auto echo = nlohmann::json::parse(reply->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(nlohmann::json::parse(echo["body"].get<std::string>()), (nlohmann::json{{"email", "ann@example.com"}, {"n", 1}}));
  EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(echo["headers"]["X-Brimvale-Branch-Token"], "abc");
  EXPECT_EQ(echo["headers"]["Authorization"], "Bearer tok");
  EXPECT_FALSE(echo["headers"].contains("Expect"));
}

TEST_F(HttpTest, PassesEveryStatusThrough) {
  for (const int status : {201, 204, 400, 401, 404, 416, 500, 503}) {
    auto reply = fetch(get(url("/status/" + std::to_string(status)), 5s));
    ASSERT_TRUE(reply) << status << ": " << reply.error().message();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, status == 204 ? "" : "status " + std::to_string(status));
  }
}

TEST_F(HttpTest, StreamsTheBodyInChunksAfterTheStatus) {
  int seen_status = 0;
  std::string body;
  int chunks = 0;
  auto result = stream(
      get(url("/chunks"), 5s),
      [&](int status, const Headers&) {
        EXPECT_TRUE(body.empty());
        seen_status = status;
        return true;
      },
      [&](std::span<const std::byte> chunk) {
        ++chunks;
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body_bytes, 8u * 32768);
  EXPECT_EQ(body, pattern(8 * 32768));
  EXPECT_GT(chunks, 1);
}

TEST_F(HttpTest, RangeRequestGetsTheRestWith206) {
  auto request = get(url("/file"), 5s);
  request.range_start = 1000;
  auto reply = fetch(request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 206);
  EXPECT_EQ(reply->headers.get("Content-Range"), "bytes 1000-4999/5000");
  EXPECT_EQ(reply->headers.content_length(), 4000u);
  EXPECT_EQ(reply->body, pattern(5000).substr(1000));
}

TEST_F(HttpTest, ReaderCanDeclineTheBodyOrStopIt) {
  auto declined = stream(get(url("/status/404"), 5s), [](int, const Headers&) { return false; },
                         [](std::span<const std::byte>) -> bool { throw std::logic_error("no body expected"); });
  ASSERT_TRUE(declined) << declined.error().message();
  EXPECT_EQ(declined->status, 404);
  EXPECT_TRUE(declined->body_skipped);

  auto stopped = stream(get(url("/chunks"), 5s), [](int, const Headers&) { return true; },
                        [](std::span<const std::byte>) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
}

// The limits below are far above what a busy machine needs to answer a request on loopback, or to
// send the next piece of a trickle, and far below the server's hold, which ends only with the test.
constexpr auto kLimit = 3s;

TEST_F(HttpTest, TimeLimitCoversTheWholeExchange) {
  for (const auto* path : {"/hang", "/stall-body"}) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = fetch(get(url(path), kLimit));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, ErrorKind::Timeout) << path << ": " << reply.error().message();
    EXPECT_TRUE(reply.error().transient());
    // Whether the reply's status had come: a slow body is no failure to reach the service.
    EXPECT_EQ(reply.error().status, std::string_view(path) == "/hang" ? 0 : 200) << path;
    EXPECT_LT(took, 10 * kLimit) << path;
  }
}

// A stall limit ends a transfer that stops, wherever it stops, and never one that keeps coming
// however long it takes.
TEST_F(HttpTest, StallLimitEndsOnlyATransferThatStops) {
  for (const auto* path : {"/hang", "/stall-body"}) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = fetch(download(url(path), kLimit));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, ErrorKind::Timeout) << path << ": " << reply.error().message();
    EXPECT_EQ(reply.error().message(), "request timed out: nothing received for 3 s") << path;
    EXPECT_TRUE(reply.error().transient());
    EXPECT_GE(took, kLimit) << path;
    EXPECT_LT(took, 10 * kLimit) << path;
  }

  const auto start = std::chrono::steady_clock::now();
  auto trickled = fetch(download(url("/trickle"), kLimit));
  ASSERT_TRUE(trickled) << trickled.error().message();
  EXPECT_GT(std::chrono::steady_clock::now() - start, kLimit) << "the transfer outlasted the stall limit";
  EXPECT_EQ(trickled->body, pattern(24 * 512));

  auto cut = get(url("/trickle"), 1s);  // a whole-exchange limit ends it, a stall limit beside it or not
  cut.stall_limit = kLimit;
  auto whole = fetch(cut);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, ErrorKind::Timeout) << whole.error().message();
}

TEST_F(HttpTest, ConnectionDroppedMidBodyIsAnError) {
  auto reply = fetch(get(url("/drop"), 5s));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::BrokenBody) << reply.error().message();
  EXPECT_FALSE(reply.error().transient());
  EXPECT_EQ(reply.error().status, 200);

  std::uint64_t received = 0;
  auto streamed = stream(get(url("/drop"), 5s), [](int, const Headers&) { return true; },
                         [&](std::span<const std::byte> chunk) {
                           received += chunk.size();
                           return true;
                         });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().kind, ErrorKind::BrokenBody);
  EXPECT_EQ(received, 1000u);
}

TEST_F(HttpTest, BodyLimitRefusesLargerReplies) {
  struct Case {
    const char* path;
    std::size_t limit;
    bool fits;
  };
  for (const auto& c : {Case{"/file", 4999, false}, Case{"/chunked-5000", 4999, false}, Case{"/file", 5000, true},
                        Case{"/chunked-5000", 5000, true}}) {
    auto request = get(url(c.path), 5s);
    request.max_body_bytes = c.limit;
    auto reply = fetch(request);
    ASSERT_EQ(reply.has_value(), c.fits) << c.path << " limit " << c.limit;
    if (c.fits) {
      EXPECT_EQ(reply->body.size(), 5000u);
    } else {
      EXPECT_EQ(reply.error().kind, ErrorKind::BodyTooLarge);
      EXPECT_EQ(reply.error().status, 200) << c.path;
    }
  }
}

// The announced size is a claim of the server: it sizes nothing beyond the request's own limit.
TEST_F(HttpTest, AnnouncedSizesAllocateNothingBeyondTheLimit) {
  auto head = get(url("/petabyte"), 5s);
  head.method = Method::Head;
  auto reply = fetch(head);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->headers.content_length(), std::uint64_t{1} << 50);
  EXPECT_TRUE(reply->body.empty());

  auto too_big = fetch(get(url("/petabyte"), 5s));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, ErrorKind::BodyTooLarge);
}

TEST_F(HttpTest, RefusesBadRequestsBeforeSendingAnything) {
  struct Case {
    Request request;
    ErrorKind kind;
  };
  const Case cases[] = {
      {get("ftp://127.0.0.1/x", 5s), ErrorKind::BadUrl},
      {get("file:///etc/passwd", 5s), ErrorKind::BadUrl},
      {get("127.0.0.1/json", 5s), ErrorKind::BadUrl},
      {get("", 5s), ErrorKind::BadUrl},
      {get("http://", 5s), ErrorKind::BadUrl},
      {get(url("/json"), 5s).header("X-Name", "a\r\nInjected: yes"), ErrorKind::BadRequest},
      {get(url("/json"), 5s).header("Bad Name", "a"), ErrorKind::BadRequest},
      {get(url("/json"), 0ms), ErrorKind::BadRequest},
      {download(url("/json"), 0ms), ErrorKind::BadRequest},
      {[&] {
         auto unbounded = get(url("/json"), 5s);
         unbounded.time_limit.reset();
         return unbounded;
       }(),
       ErrorKind::BadRequest},
  };
  for (const auto& c : cases) {
    auto reply = fetch(c.request);
    ASSERT_FALSE(reply) << c.request.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.request.url << ": " << reply.error().message();
  }
}

// Form-encoded as a URL's query serialiser does it: the feeds' language and the release manifest's
// platform and branch reach the services exactly so.
TEST(Query, PairsAreFormEncodedAndAppended) {
  struct Case {
    std::string_view base;
    std::vector<QueryPair> pairs;
    std::string_view url;
  };
  const Case cases[] = {
      {"http://h/p", {{"lang", "a b&c~\xC3\xA9*"}}, "http://h/p?lang=a+b%26c%7E%C3%A9*"},
      {"http://h/p", {{"lang", "fl"}}, "http://h/p?lang=fl"},
      {"http://h/p", {{"lang", ""}}, "http://h/p?lang="},
      {"http://h/p", {{"lang", "pt-BR_x.y"}}, "http://h/p?lang=pt-BR_x.y"},
      {"http://h/p", {{"since", "0"}, {"lang", "+/?=#%:;,@!'()$"}},
       "http://h/p?since=0&lang=%2B%2F%3F%3D%23%25%3A%3B%2C%40%21%27%28%29%24"},
      {"http://h/p?k=v", {{"lang", "de"}}, "http://h/p?k=v&lang=de"},
      {"http://h/p#top", {{"lang", "de"}}, "http://h/p?lang=de#top"},
      {"http://h/api/launcher/manifest", {{"platform", "macos-universal"}, {"branch", "prod"}},
       "http://h/api/launcher/manifest?platform=macos-universal&branch=prod"},
      {"http://h/p", {{"a b", "\x7F\t"}}, "http://h/p?a+b=%7F%09"},
  };
  for (const auto& c : cases) {
    auto url = with_query(c.base, c.pairs);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(*url, c.url);
  }
  EXPECT_FALSE(with_query("/api/news/published", std::vector<QueryPair>{{"lang", "en"}}));
}

TEST(HttpHeaders, ContentRangeIsReadExactly) {
  struct Case {
    const char* value;
    std::optional<ContentRange> want;
  };
  const Case cases[] = {
      {"bytes 1000-4999/5000", ContentRange{1000, 4999, 5000}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 1000-4999/*", ContentRange{1000, 4999, std::nullopt}},
      {"bytes */5000", std::nullopt},  // what a 416 says: no range at all
      {"bytes 1000-4999/4999", std::nullopt},
      {"bytes 5000-4999/6000", std::nullopt},
      {"bytes 1000-/5000", std::nullopt},
      {"bytes +1000-4999/5000", std::nullopt},
      {"bytes 1000-4999/5000 ", std::nullopt},
      {"items 1000-4999/5000", std::nullopt},
      {"bytes 1000-4999/99999999999999999999999", std::nullopt},
      {"1000-4999/5000", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = Headers{{{"content-range", c.value}}}.content_range();
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (!got) continue;
    EXPECT_EQ(got->first, c.want->first) << c.value;
    EXPECT_EQ(got->last, c.want->last) << c.value;
    EXPECT_EQ(got->length, c.want->length) << c.value;
  }
  EXPECT_FALSE(Headers{}.content_range());
}

TEST(HttpErrors, FailedConnectionIsTransientAndHidesUrlCredentials) {
  const int closed_port = testing::unused_port();
  auto reply = fetch(get("http://player:s3cretpw@127.0.0.1:" + std::to_string(closed_port) + "/x", 5s));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::Connect) << reply.error().message();
  EXPECT_TRUE(reply.error().transient());
  EXPECT_EQ(reply.error().status, 0);
  EXPECT_TRUE(reply.error().message().starts_with("could not connect: "));
  EXPECT_EQ(reply.error().message().find("s3cretpw"), std::string::npos);
}

TEST(HttpErrors, UntrustedCertificateIsRefused) {
  LoopbackServer tls{true};
  tls.routes().Get("/json", [](const auto&, auto& res) { res.set_content("{}", "application/json"); });
  tls.start();
  auto reply = fetch(get(tls.base() + "/json", 5s));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::Tls) << reply.error().message();
}

TEST_F(HttpTest, ServesManyThreadsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto reply = fetch(get(url("/json"), 5s));
        if (reply && reply->status == 200) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 60);
}

}  // namespace
}  // namespace brimvale::net
