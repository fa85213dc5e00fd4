#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "net/http.h"
#include "net/secrets.h"

namespace brimvale::net {
namespace {

using namespace std::chrono_literals;

// Each secret as an echo may write it: as sent, or with characters escaped as JSON, a URL or HTML
// write them, alone or mixed; the rest of the text stays as it was.
TEST(Secrets, HiddenInEveryFormAnEchoWritesThem) {
  struct Case {
    const char* name;
    std::string secret;
    std::string text;
    std::string shown;
    bool cut = false;
  };
  const Case cases[] = {
      {"as sent, twice", "e009f2fe3a81", "Authorization: e009f2fe3a81\nX: e009f2fe3a81;", "Authorization: ***\nX: ***;"},
      {"JSON short escapes", "pa/ss\"wo\\rd\n", R"({"password":"pa\/ss\"wo\\rd\n"})", R"({"password":"***"})"},
      {"JSON \\u escapes, any case", "w\xC3\xB6rd\t", R"(w\u00F6rd\u0009 and w\u00f6rd\t)", "*** and ***"},
      {"JSON surrogate pair", "key\xF0\x9F\x98\x80!", R"("key\ud83d\uDE00!")", R"("***")"},
      {"percent-encoded, any case, + for a blank", "p w/\xC3\xA9", "?a=p+w%2f%C3%a9&b=p%20w%2F%c3%A9&c=1",
       "?a=***&b=***&c=1"},
      {"escapes mixed within one secret", "ab/c d", R"(a%62\/c+d)", "***"},
      {"HTML references", "a<b&\"c'", "<pre>a&lt;b&amp;&quot;c&#39; a&#60;b&#x26;&#X22;c&apos;</pre>",
       "<pre>*** ***</pre>"},
      {"a % that is also an escape", "%41%", "%2541%25 and %41%", "*** and ***"},
      {"a near miss is kept", "e009f2fe3a81", "e009f2fe3a8 e009f2fe3a8!", "e009f2fe3a8 e009f2fe3a8!"},
      {"an escape of another character is kept", "abc", "a%63c a\\u0063c", "a%63c a\\u0063c"},
      {"the beginning of a cut text's last secret", "e009f2fe3a81", "token e009f2", "token ***", true},
      {"too little of it to tell", "e009f2fe3a81", "token e00", "token e00", true},
      {"a whole text is not cut", "e009f2fe3a81", "token e009f2", "token e009f2"},
      {"not UTF-8", "k\xFF\xFEy", "[k%FF\xFEy]", "[***]"},
  };
  for (const auto& c : cases) {
    Secrets secrets;
    secrets.add(c.secret);
    EXPECT_EQ(secrets.hide(c.text, c.cut), c.shown) << c.name;
  }
  EXPECT_EQ(Secrets().add("").hide("abc"), "abc");
}

TEST(Secrets, OfARequestAreItsCredentials) {
  auto request = post("http://player:url-pass@127.0.0.1/x", 5s);
  request.bearer("bearer-token", false)
      .header("X-Brimvale-Branch-Token", "branch-token")
      .header("Cookie", "session=cookie-value")
      .sensitive_header("X-Chat-Key", "chat-key")
      .header("X-Trace", "trace-kept")
      .json_body({{"password", "hunter2"}})
      .secret("hunter2");
  const auto hidden = Secrets::of(request).hide(
      "player url-pass Bearer bearer-token branch-token session=cookie-value chat-key hunter2 trace-kept");
  EXPECT_EQ(hidden, "*** *** Bearer *** *** *** *** *** trace-kept");
}

// A user name and password in the address, with characters the address writes escaped: curl sends
// them decoded, as the base64 of "user:password" in an Authorization header. Every form they take
// is hidden: as written, decoded, and the header's value as the server received it.
TEST(Secrets, OfAnAddressAreItsCredentialsInEveryFormCurlSends) {
  std::mutex mutex;
  std::string received;
  testing::LoopbackServer server;
  server.routes().Get("/x", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex);
    received = req.get_header_value("Authorization");
  });
  server.start();
  const auto port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string userinfo;
    std::vector<std::string> forms;  // besides the header's value
  };
  const Case cases[] = {
      {"user and password", "pl%40yer%20%C3%BC:p%2Fss%3Aw%C3%B6rd%25",
       {"pl%40yer%20%C3%BC", "p%2Fss%3Aw%C3%B6rd%25", "pl@yer \xC3\xBC", "p/ss:w\xC3\xB6rd%"}},
      {"a user name alone", "%C3%A4nn", {"%C3%A4nn", "\xC3\xA4nn"}},
      {"a password alone", ":s3cret%2B", {"s3cret%2B", "s3cret+"}},
      {"an escaped control character, which curl sends decoded", "a%0Ab:pw", {"a%0Ab", "a\nb"}},
  };
  for (const auto& c : cases) {
    const auto request = get("http://" + c.userinfo + "@127.0.0.1:" + port + "/x", 5s);
    ASSERT_TRUE(fetch(request)) << c.name;
    std::string header;
    {
      std::lock_guard lock(mutex);
      header = received;
    }
    ASSERT_TRUE(header.starts_with("Basic ")) << c.name << ": " << header;
    const auto secrets = Secrets::of(request);
    EXPECT_EQ(secrets.hide("Authorization: " + header), "Authorization: Basic ***") << c.name;
    for (const auto& form : c.forms) EXPECT_EQ(secrets.hide("[" + form + "]"), "[***]") << c.name << ": " << form;
  }
}

// An address in a log line or an error text: its user information, whatever it holds and however
// curl would read it, is "***:***"; once a ":" has come (a password may follow it), everything up to
// the last "@" is, so that a password holding a raw "/", "?" or "#" is not shown either. An "@" of
// the path, query or fragment of an address without a ":" stays. Without the user information
// (links and file names made of the address), the rest is as written.
TEST(Secrets, AnAddressIsShownWithoutItsUserInformation) {
  struct Case {
    std::string_view url, shown, bare;
  };
  const Case cases[] = {
      {"http://pl%40yer:pw@127.0.0.1:8080/api/x?q=a%40b#f", "http://***:***@127.0.0.1:8080/api/x?q=a%40b#f",
       "http://127.0.0.1:8080/api/x?q=a%40b#f"},
      {"https://user@host", "https://***:***@host", "https://host"},
      {"http://a@b:c@host/", "http://***:***@host/", "http://host/"},
      {"HTTP:/u:p@host/", "HTTP:/***:***@host/", "HTTP:/host/"},
      {"http:///u:p@host/", "http:///***:***@host/", "http:///host/"},
      {"u:p@host/x", "***:***@host/x", "host/x"},
      {"http://player:hunter2@127.0.0.1:8080", "http://***:***@127.0.0.1:8080", "http://127.0.0.1:8080"},
      // A raw "/", "?" or "#" in the password: curl refuses these, or reads the user name as the
      // host and the password's start as its port ("user:12"), and sends the rest as the path or
      // query; the writer meant a password.
      {"http://user:pa/ss@host/x", "http://***:***@host/x", "http://host/x"},
      {"http://user:p?w@host/", "http://***:***@host/", "http://host/"},
      {"http://user:p#w@host/", "http://***:***@host/", "http://host/"},
      {"http://user:12/ss@host/x", "http://***:***@host/x", "http://host/x"},
      {"http://user:pa/s?s#w@host:81/x?y", "http://***:***@host:81/x?y", "http://host:81/x?y"},
      // A raw "@" beside them, in the password or (an e-mail address) in the user name.
      {"http://u:p@ss/word@host/", "http://***:***@host/", "http://host/"},
      {"http://me@mail.example:pa/ss@host/", "http://***:***@host/", "http://host/"},
      // A raw "/" in the user name before the ":".
      {"http://us/er:pw@host/", "http://***:***@host/", "http://host/"},
      // After a ":", a later "@" of the path, query or fragment could end a password: hidden too.
      {"http://u:p@host/x?q=a@b#f@g", "http://***:***@g", "http://g"},
      {"http://host:8080/a@b", "http://***:***@b", "http://b"},
      // Without a ":", they are the path's, query's or fragment's own.
      {"http://host/path@x", "http://host/path@x", "http://host/path@x"},
      {"http://host?mail=a@b", "http://host?mail=a@b", "http://host?mail=a@b"},
      {"http://host/a/b@c?d@e#f@g", "http://host/a/b@c?d@e#f@g", "http://host/a/b@c?d@e#f@g"},
      {"http://host", "http://host", "http://host"},
      {"not an address", "not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
    EXPECT_EQ(without_user_information(c.url), c.bare) << c.url;
  }
  // The user name is hidden where it stands, not wherever its letters appear.
  EXPECT_EQ(status_error_text(404, "http://api:pw@host/api/x"), "HTTP status 404 Not Found for http://***:***@host/api/x");
}

// A password holding a raw "/", "?" or "#": curl refuses the address, or takes the user name for the
// host and the password's start for the port, and sends the rest of it as the request's path or
// query (a fragment it keeps). Whatever of it is sent, and the password and user name as written,
// are hidden in a text that quotes the request or the address; a failure's description holds none.
TEST(Secrets, APasswordWithARawSlashQuestionMarkOrHashIsHiddenAsCurlSendsIt) {
  std::mutex mutex;
  std::vector<std::string> received;
  testing::LoopbackServer server;
  server.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    received.push_back(req.target + " Host: " + req.get_header_value("Host") +
                       " Authorization: " + req.get_header_value("Authorization"));
    res.set_content("ok", "text/plain");
  });
  server.start();
  const auto port = std::to_string(server.port());
  const auto at_server = "@127.0.0.1:" + port + "/x";
  struct Case {
    std::string url;
    bool sent;  // curl takes the address (else it refuses it)
    std::string target;  // the request's target as the server received it
  };
  const Case cases[] = {
      {"http://pl4yer:pa/s3cr3t" + at_server, false, ""},
      {"http://pl4yer:pa?s3cr3t" + at_server, false, ""},
      {"http://pl4yer:pa#s3cr3t" + at_server, false, ""},
      {"http://pl4yer:pa%2Fs3cr3t/more" + at_server, false, ""},
      // The user name is a host that takes the connection, and the password begins with its port.
      {"http://127.0.0.1:" + port + "/s3cr3t" + at_server, true, "/s3cr3t" + at_server},
      {"http://127.0.0.1:" + port + "?s3cr3t" + at_server, true, "/?s3cr3t" + at_server},
      {"http://127.0.0.1:" + port + "#s3cr3t" + at_server, true, "/"},
      // A raw "@" in the password too: curl sends its start as the password, the rest as the path.
      {"http://pl4yer:p@127.0.0.1:" + port + "/s3cr3t" + at_server, true, "/s3cr3t" + at_server},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      received.clear();
    }
    const auto request = get(c.url, 5s);
    const auto reply = fetch(request);
    std::vector<std::string> got;
    {
      std::lock_guard lock(mutex);
      got = received;
    }
    ASSERT_EQ(reply.has_value(), c.sent) << c.url << ": " << (reply ? "" : reply.error().message());
    ASSERT_EQ(got.size(), c.sent ? 1u : 0u) << c.url;
    if (c.sent) ASSERT_TRUE(got[0].starts_with(c.target + " ")) << c.url << ": " << got[0];
    else EXPECT_EQ(reply.error().message().find("s3cr3t"), std::string::npos) << reply.error().message();

    const auto secrets = Secrets::of(request);
    for (const auto& text : {c.url, got.empty() ? std::string() : got[0], shown_url(c.url)}) {
      const auto hidden = secrets.hide(text);
      for (const auto* part : {"s3cr3t", "pl4yer"})
        EXPECT_EQ(hidden.find(part), std::string::npos) << c.url << ": " << hidden;
    }
    // curl's own reading of the last one sends its user name and the password's start.
    if (c.sent && !got[0].ends_with("Authorization: ")) {
      EXPECT_TRUE(secrets.hide(got[0]).ends_with("Authorization: Basic ***")) << got[0];
    }
    EXPECT_EQ(shown_url(c.url).find("s3cr3t"), std::string::npos) << shown_url(c.url);
    EXPECT_EQ(without_user_information(c.url).find("s3cr3t"), std::string::npos) << c.url;
  }
}

// However a failure comes about, its description never carries a credential of the request: here
// a Location whose scheme is the branch token, quoted by the refusal.
TEST(Secrets, NoFailureDescriptionQuotesACredential) {
  testing::LoopbackServer server;
  server.routes().Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", req.get_header_value("X-Brimvale-Branch-Token") + "://elsewhere/");
  });
  server.start();
  auto request = get(server.base() + "/redirect", 5s);
  request.header("X-Brimvale-Branch-Token", "e009f2fe3a81a84c");
  auto reply = fetch(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(reply.error().message().find("e009f2fe3a81a84c"), std::string::npos) << reply.error().message();
  EXPECT_NE(reply.error().message().find("***"), std::string::npos) << reply.error().message();
}

}  // namespace
}  // namespace brimvale::net
