// A loopback HTTP server that takes every connection, reads its request and then says nothing until
// released, standing in for a service that has stopped answering. Counts the requests it holds, so
// a test can see how many calls are waiting on it at once. Released, it answers every held request
// and every later one at once with a fixed reply.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brimvale::testing {

class SilentServer {
 public:
  explicit SilentServer(std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
      : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("silent server: cannot listen");
    port_ = ntohs(addr.sin_port);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests read and not answered.
  std::size_t held() const { return held_count_.load(); }

  // Answers everything held, and everything that comes later as soon as it is read.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    for (int fd : held_) answer(fd);
    held_.clear();
    held_count_ = 0;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (stop_) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      read_request(fd);
      std::lock_guard lock(mu_);
      if (released_) {
        answer(fd);
      } else {
        held_.push_back(fd);
        ++held_count_;
      }
    }
  }

  // Reads up to the blank line that ends the request's head, so that closing the socket later
  // does not reset the connection over unread bytes.
  static void read_request(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
  }

  void answer(int fd) {
    (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  std::string reply_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  bool released_ = false;
  std::vector<int> held_;
  std::atomic<std::size_t> held_count_{0};
  std::thread thread_;
};

}  // namespace brimvale::testing
