// A tiny HTTP server for tests, on 127.0.0.1 only, at a port the kernel
// chooses. It answers each request with the next scripted status (the last
// one repeats), closes the connection, and keeps every request's head
// (request line and header lines) for the test to look at.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpTestServer {
 public:
  explicit HttpTestServer(std::vector<int> statuses = {200}) : statuses_(std::move(statuses)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~HttpTestServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Each request's head, in the order they came.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  // The request line of each request ("GET /path HTTP/1.1").
  std::vector<std::string> RequestLines() {
    std::vector<std::string> out;
    for (const std::string& r : Requests()) out.push_back(r.substr(0, r.find("\r\n")));
    return out;
  }
  // Waits (real time, at most ms) until n requests came.
  bool WaitFor(size_t n, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (Requests().size() >= n) return true;
      usleep(10000);
    }
    return Requests().size() >= n;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 5000) <= 0) break;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      int status;
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
        size_t i = requests_.size() - 1;
        status = statuses_.empty() ? 200 : statuses_[i < statuses_.size() ? i : statuses_.size() - 1];
      }
      std::string body = "answer " + std::to_string(status) + "\n";
      std::string reply = "HTTP/1.1 " + std::to_string(status) +
                          " Test\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  std::vector<int> statuses_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};
