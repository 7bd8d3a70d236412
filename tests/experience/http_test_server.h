// A small HTTP server for the live-book tests: it listens on 127.0.0.1 on a
// port the system picks, records the path and query of every request, and
// answers each with a scripted reply: the reply of the first route whose text
// the request contains, else the next reply of the script (the last one
// repeats). A reply may wait a while, or be held until the test opens the
// gate, before it is sent; a client that closes its connection meanwhile
// gets nothing, and the requests still waiting for their replies can be
// listed at any moment. Every connection is served on a thread of its own,
// so a held reply holds up no other request; every reply closes its
// connection. It never contacts anything itself, and stops (held replies
// unsent) when it is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The engine under test talks to this server directly: no proxy from the
// environment may stand in between.
inline void bypassProxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
}

class HttpTestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    int delayMs = 0;    // wait this long before answering
    bool held = false;  // then wait for openGate()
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
    for (std::thread& t : connections)
      t.join();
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
  void answerAlways(const std::string& body, int status = 200) { script({Reply{status, body, 0, false}}); }
  // Every request whose path and query contain `text` gets `reply`.
  void route(const std::string& text, const Reply& reply) {
    std::lock_guard<std::mutex> hold(lock);
    routes.emplace_back(text, reply);
  }
  // Sends the held replies, and from now on holds none.
  void openGate() { gateOpen = true; }

  // Path and query of every request so far ("/cdb.php?action=..."), in the
  // order they arrived.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(lock);
    return targets;
  }
  void forgetRequests() {
    std::lock_guard<std::mutex> hold(lock);
    targets.clear();
  }
  // Waits until `count` requests have arrived; false when `patienceMs` pass first.
  bool awaitRequests(size_t count, int patienceMs) const {
    for (int waited = 0; requests().size() < count; waited += kTickMs) {
      if (waited >= patienceMs)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    }
    return true;
  }
  // The most requests that were ever waiting at once for their replies to start.
  int peakOpenRequests() const { return peakOpen; }
  // The requests (path and query, in the order they arrived) whose replies
  // have not started and whose clients are still connected, as they are at
  // the moment of the call: a client that has closed its connection, having
  // given up on the request, no longer counts.
  std::vector<std::string> waitingRequests() const {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> result;
    for (const auto& waiting : waitingClients)
      if (!clientHasLeft(waiting.first, 0))
        result.push_back(waiting.second);
    return result;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // How often the loops look at the stop request and the gate, ms.
  static constexpr int kTickMs = 10;

  // Whether the client has closed its end of the connection, waiting up to
  // `waitMs` for it to happen. Bytes it may still send do not count.
  static bool clientHasLeft(int client, int waitMs) {
    pollfd p{client, POLLRDHUP, 0};
    return poll(&p, 1, waitMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void serve() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, kTickMs) <= 0)
        continue;
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0)
        continue;
      connections.emplace_back([this, client] {
        answer(client);
        close(client);
      });
    }
  }

  void answer(int client) {
    std::string request;
    char block[4096];
    // The request head ends with an empty line.
    while (request.find("\r\n\r\n") == std::string::npos && !stopping) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, kTickMs) <= 0)
        continue;
      const ssize_t n = recv(client, block, sizeof block, 0);
      if (n <= 0)
        return;
      request.append(block, size_t(n));
    }
    const size_t first = request.find(' ');
    const size_t second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
      return;
    const std::string target = request.substr(first + 1, second - first - 1);

    Reply reply;
    {
      std::lock_guard<std::mutex> hold(lock);
      targets.push_back(target);
      auto routed = std::find_if(routes.begin(), routes.end(),
                                 [&](const auto& r) { return target.find(r.first) != std::string::npos; });
      if (routed != routes.end())
        reply = routed->second;
      else if (!scripted.empty()) {
        reply = scripted[std::min(nextReply, scripted.size() - 1)];
        ++nextReply;
      }
      peakOpen = std::max(peakOpen.load(), ++waitingReplies);
      waitingClients.emplace_back(client, target);
    }
    const Clock::time_point sendAt = Clock::now() + std::chrono::milliseconds(reply.delayMs);
    bool clientLeft = false;
    while (!stopping && !clientLeft && (Clock::now() < sendAt || (reply.held && !gateOpen)))
      clientLeft = clientHasLeft(client, kTickMs);

    // Answered (or given up) from here on: the client may be on to its next
    // request before the send ends.
    {
      std::lock_guard<std::mutex> hold(lock);
      waitingClients.erase(std::find(waitingClients.begin(), waitingClients.end(), std::make_pair(client, target)));
    }
    --waitingReplies;
    if (clientLeft)
      return;
    const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Length: " +
                             std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    for (size_t done = 0; done < text.size() && !stopping;) {
      const ssize_t n = send(client, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      done += size_t(n);
    }
  }

  int listener = -1;
  int portNumber = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> gateOpen{false};
  std::atomic<int> waitingReplies{0};
  std::atomic<int> peakOpen{0};
  std::thread worker;
  std::vector<std::thread> connections;  // touched by the worker alone, then joined
  mutable std::mutex lock;
  std::vector<Reply> scripted;
  size_t nextReply = 0;
  std::vector<std::pair<std::string, Reply>> routes;
  std::vector<std::string> targets;
  // The connections whose replies have not started, with their requests.
  std::vector<std::pair<int, std::string>> waitingClients;
};
