// A small HTTP server for the live-book tests: it listens on 127.0.0.1 on a
// port the system picks, records the path and query of every request, and
// answers each with the next scripted reply (the last one repeats), which may
// wait before it is sent. One connection at a time; every reply closes its
// connection. It never contacts anything itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpTestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    int delayMs = 0;  // wait this long before answering
  };

  HttpTestServer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    portNumber = ntohs(address.sin_port);
    worker = std::thread([this] { serve(); });
  }

  ~HttpTestServer() {
    stopping = true;
    if (worker.joinable())
      worker.join();
    if (listener >= 0)
      close(listener);
  }

  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool running() const { return portNumber != 0; }
  std::string url(const std::string& path = "/cdb.php") const {
    return "http://127.0.0.1:" + std::to_string(portNumber) + path;
  }

  // The replies to the next requests, in order; the last one repeats.
  void script(const std::vector<Reply>& replies) {
    std::lock_guard<std::mutex> hold(lock);
    scripted = replies;
    nextReply = 0;
  }
  void answerAlways(const std::string& body, int status = 200) { script({Reply{status, body, 0}}); }

  // Path and query of every request so far ("/cdb.php?action=...").
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(lock);
    return targets;
  }
  void forgetRequests() {
    std::lock_guard<std::mutex> hold(lock);
    targets.clear();
  }

 private:
  // How often the loops look at the stop request, ms.
  static constexpr int kTickMs = 10;

  void serve() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, kTickMs) <= 0)
        continue;
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0)
        continue;
      answer(client);
      close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char block[4096];
    // The request head ends with an empty line; give up after a second.
    for (int waited = 0; request.find("\r\n\r\n") == std::string::npos && waited < 1000 && !stopping;) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, kTickMs) <= 0) {
        waited += kTickMs;
        continue;
      }
      const ssize_t n = recv(client, block, sizeof block, 0);
      if (n <= 0)
        return;
      request.append(block, size_t(n));
    }
    const size_t first = request.find(' ');
    const size_t second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
      return;

    Reply reply;
    {
      std::lock_guard<std::mutex> hold(lock);
      targets.push_back(request.substr(first + 1, second - first - 1));
      if (!scripted.empty()) {
        reply = scripted[std::min(nextReply, scripted.size() - 1)];
        ++nextReply;
      }
    }
    for (int waited = 0; waited < reply.delayMs && !stopping; waited += kTickMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));

    const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Length: " +
                             std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = send(client, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      done += size_t(n);
    }
  }

  int listener = -1;
  int portNumber = 0;
  std::atomic<bool> stopping{false};
  std::thread worker;
  mutable std::mutex lock;
  std::vector<Reply> scripted;
  size_t nextReply = 0;
  std::vector<std::string> targets;
};
