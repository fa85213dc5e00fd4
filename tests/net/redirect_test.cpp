#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "net/http.h"

namespace brimvale::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::query_escape;

void add_routes(LoopbackServer& server) {
  auto& r = server.routes();
  const auto echo = [](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    res.set_content(nlohmann::json{{"method", req.method}, {"body", req.body}, {"headers", headers}}.dump(),
                    "application/json");
  };
  const auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Location", req.get_param_value("to"));
    if (req.has_param("body")) res.set_content("redirect body that must not reach the reader", "text/plain");
  };
  r.Get("/file", [](const auto&, auto& res) { res.set_content(std::string(3000, 'x') + "tail", "application/zip"); });
  r.Get("/echo", echo);
  r.Post("/echo", echo);
  r.Get("/redirect", redirect);
  r.Get("/slow-redirect", [redirect](const auto& req, auto& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    redirect(req, res);
  });
  r.Post("/redirect", redirect);
  r.Get(R"(/hops/(\d+))", [](const auto& req, auto& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) return res.set_content("arrived", "text/plain");
    res.set_redirect("/hops/" + std::to_string(left - 1), 302);
  });
}

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_routes(a);
    add_routes(b);
    a.start();
    b.start();
  }

  static std::string redirect(const LoopbackServer& from, std::string_view to, int status = 302) {
    return from.base() + "/redirect?status=" + std::to_string(status) + "&to=" + query_escape(to);
  }

  LoopbackServer a;
  LoopbackServer b;
};

Request with_credentials(std::string url) {
  auto request = get(std::move(url), 5s);
  request.bearer("player-bearer", false)
      .header("X-Brimvale-Branch-Token", "branch-token")
      .header("Cookie", "session=1")
      .sensitive_header("X-Chat-Key", "chat-key")
      .header("X-Trace", "kept");
  return request;
}

TEST_F(RedirectTest, CredentialsStayWithTheirOrigin) {
  struct Case {
    const char* name;
    std::string url;
    bool credentials_arrive;
  };
  const std::string a_on_localhost = "http://localhost:" + std::to_string(a.port()) + "/echo";
  const Case cases[] = {
      {"relative", redirect(a, "/echo"), true},
      {"absolute, same origin", redirect(a, a.base() + "/echo"), true},
      {"other port", redirect(a, b.base() + "/echo"), false},
      {"other host name", redirect(a, a_on_localhost), false},
      {"away and back", redirect(a, redirect(b, a.base() + "/echo")), false},
  };
  for (const auto& c : cases) {
    auto reply = fetch(with_credentials(c.url));
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().message();
    ASSERT_EQ(reply->status, 200) << c.name;
    const auto headers = nlohmann::json::parse(reply->body)["headers"];
    EXPECT_EQ(headers.value("X-Trace", ""), "kept") << c.name;
    for (const auto* credential : {"Authorization", "X-Brimvale-Branch-Token", "Cookie", "X-Chat-Key"}) {
      EXPECT_EQ(headers.contains(credential), c.credentials_arrive) << c.name << ": " << credential;
    }
  }
}

// A password in a body or a token in a header that must not leave its origin at all: a 307/308
// would carry the body along, so such requests follow same-origin redirects only.
TEST_F(RedirectTest, OriginBoundRequestsFollowSameOriginRedirectsOnly) {
  struct Case {
    const char* name;
    std::string url;
    bool arrives;
  };
  const std::string a_on_localhost = "http://localhost:" + std::to_string(a.port()) + "/echo";
  const Case cases[] = {
      {"relative", redirect(a, "/echo", 307), true},
      {"absolute, same origin", redirect(a, a.base() + "/echo", 308), true},
      {"other port", redirect(a, b.base() + "/echo", 307), false},
      {"other host name", redirect(a, a_on_localhost, 308), false},
      {"see other, elsewhere", redirect(a, b.base() + "/echo", 303), false},
  };
  for (const auto& c : cases) {
    auto request = post(c.url, 5s).json_body({{"password", "hunter2"}});
    request.cross_origin_redirects = false;
    auto reply = fetch(request);
    ASSERT_EQ(reply.has_value(), c.arrives) << c.name;
    if (c.arrives) {
      EXPECT_EQ(nlohmann::json::parse(reply->body)["body"], R"({"password":"hunter2"})") << c.name;
    } else {
      EXPECT_EQ(reply.error().message(), "redirect refused: redirect to another origin refused") << c.name;
    }
  }
}

TEST_F(RedirectTest, PostBecomesGetExceptOn307And308) {
  struct Case {
    int status;
    const char* method;
    bool keeps_body;
  };
  for (const auto& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    auto request = post(redirect(a, "/echo", c.status), 5s).json_body({{"n", 1}});
    auto reply = fetch(request);
    ASSERT_TRUE(reply) << c.status << ": " << reply.error().message();
    const auto echo = nlohmann::json::parse(reply->body);
    EXPECT_EQ(echo["method"], c.method) << c.status;
    EXPECT_EQ(echo["body"], c.keeps_body ? R"({"n":1})" : "") << c.status;
    EXPECT_EQ(echo["headers"].contains("Content-Type"), c.keeps_body) << c.status;
  }
}

TEST_F(RedirectTest, RefusesTargetsOutsideHttp) {
  for (const auto* location : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "data:text/plain,hi",
                               "http://"}) {
    auto reply = fetch(get(redirect(a, location), 5s));
    ASSERT_FALSE(reply) << location;
    EXPECT_EQ(reply.error().kind, ErrorKind::Redirect) << location << ": " << reply.error().message();
  }
}

TEST_F(RedirectTest, FollowsAtMostTheLimit) {
  struct Case {
    int hops;
    int limit;
    bool arrives;
  };
  for (const auto& c : {Case{5, 5, true}, Case{6, 5, false}, Case{0, 0, true}, Case{1, 0, false}}) {
    auto request = get(a.base() + "/hops/" + std::to_string(c.hops), 5s);
    request.max_redirects = c.limit;
    auto reply = fetch(request);
    ASSERT_EQ(reply.has_value(), c.arrives) << c.hops << " hops, limit " << c.limit;
    if (c.arrives) {
      EXPECT_EQ(reply->body, "arrived");
    } else {
      EXPECT_EQ(reply.error().kind, ErrorKind::Redirect);
    }
  }
}

TEST_F(RedirectTest, TimeLimitSpansAllHops) {
  const auto slow = [](const LoopbackServer& from, std::string_view to) {
    return from.base() + "/slow-redirect?status=302&to=" + query_escape(to);
  };
  // Each hop alone is well within the limit; together they are not.
  auto reply = fetch(get(slow(a, slow(b, a.base() + "/echo")), 300ms));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::Timeout) << reply.error().message();
}

TEST_F(RedirectTest, ReaderSeesOnlyTheFinalReply) {
  std::vector<int> statuses;
  std::string body;
  auto result = stream(
      get(redirect(a, b.base() + "/echo", 307) + "&body=1", 5s),
      [&](int status, const Headers&) {
        statuses.push_back(status);
        return true;
      },
      [&](std::span<const std::byte> chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(statuses, std::vector<int>{200});
  EXPECT_EQ(nlohmann::json::parse(body)["method"], "GET");
}

TEST_F(RedirectTest, RangeFollowsTheRedirect) {
  auto request = get(redirect(a, b.base() + "/file"), 5s);
  request.range_start = 3000;
  auto reply = fetch(request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 206);
  EXPECT_EQ(reply->body, "tail");
}

}  // namespace
}  // namespace brimvale::net
