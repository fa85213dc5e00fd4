#pragma once
// A real HTTP(S) server on 127.0.0.1 with an ephemeral port, run in-process for the client's tests.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace brimvale::net::testing {

class LoopbackServer {
 public:
  // A plain HTTP server, or an HTTPS one with a fresh self-signed certificate for 127.0.0.1.
  explicit LoopbackServer(bool tls = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register routes here before start().
  httplib::Server& routes() { return *server_; }
  void start();

  int port() const { return port_; }
  std::string base() const;

  // Parks a handler until the server shuts down (or `limit` passes), standing in for a service
  // that never answers without keeping the test waiting at its end. The default outlasts any
  // client limit a test sets, however busy the machine.
  void hold(std::chrono::milliseconds limit = std::chrono::seconds{60});

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// A loopback port that nothing listens on.
int unused_port();

// Percent-encodes everything but unreserved characters, for URLs passed in a query.
std::string query_escape(std::string_view text);

}  // namespace brimvale::net::testing
