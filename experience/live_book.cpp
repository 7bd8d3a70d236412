#include "experience/live_book.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "platform/native_thread.h"
#include "protocol/options.h"
#include "protocol/uci_text.h"

LiveBookClient liveBook;

namespace {

// The timeout of a fresh connection, until "Live Book Timeout" is set.
constexpr long kSetUpTimeoutMs = 1000;
// How long a waiting request sleeps between two looks at the give-up check.
constexpr int kPollIntervalMs = 5;

bool globalInitDone = false;

bool checkOption(const char* name) { return optionTable.asNumber(name) != 0; }

int retryOption() { return int(optionTable.asNumber("Live Book Retry")); }

}  // namespace

// One easy handle for the requests, driven through a multi handle so that a
// waiting request can give up between two polls.
struct LiveBookClient::Connection {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

namespace {

// The options every connection gets; the caller sets the write callback.
void configureEasyHandle(CURL* easy) {
  // The name lookup may run on a thread of libcurl's own; no signals.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // "Live Book URL" is the user's text: nothing but web requests.
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

// Runs the transfer of `easy` (its URL set) through `multi` until it ends,
// `mustEnd()` holds, or `limitMs` (0: none) has passed. True with `result`
// set when the transfer ended by itself; the handle is out of `multi` again
// either way (taking it out abandons a transfer that has not ended).
template <typename MustEnd>
bool runTransfer(CURLM* multi, CURL* easy, long limitMs, MustEnd mustEnd, CURLcode& result) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK)
    return false;
  const TimePoint start = monotonicMs();
  bool done = false;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        done = true;
        result = message->data.result;
      }
    if (done || running == 0)
      break;
    if (mustEnd() || (limitMs > 0 && monotonicMs() - start >= limitMs))
      break;
    curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return done;
}

// A contribution's answer is never looked at.
size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// The contributions' own thread and connection. The queue and the flags are
// shared with the main search thread (which queues) and the command thread
// (which finishes) under `lock`; the handles live on the sender thread alone.
struct LiveBookClient::Sender {
  struct Contribution {
    std::string url;
    long limitMs = 0;
  };

  std::mutex lock;
  std::condition_variable wakeSignal;
  std::deque<Contribution> waiting;
  bool finishing = false;  // no more contributions come; end once the queue is empty
  // The transfer on its way ends, and nothing more is sent, from this time on.
  std::atomic<TimePoint> giveUpAt{std::numeric_limits<TimePoint>::max()};
  NativeThread thread;

  // Queues a contribution; false when no sender thread could be started.
  bool add(Contribution contribution);
  // Lets the queue drain for `graceMs`, abandons what is left and joins.
  void finish(long graceMs);

 private:
  static void run(void* self) { static_cast<Sender*>(self)->work(); }
  void work();
  bool givingUp() const { return monotonicMs() >= giveUpAt.load(std::memory_order_acquire); }
};

bool LiveBookClient::Sender::add(Contribution contribution) {
  // The sender starts with the first contribution: no thread while the book is unused.
  if (!thread.running()) {
    finishing = false;
    waiting.clear();
    giveUpAt.store(std::numeric_limits<TimePoint>::max(), std::memory_order_release);
    if (!thread.start(&Sender::run, this, 0))
      return false;
  }
  std::lock_guard<std::mutex> hold(lock);
  if (waiting.size() >= kMaxWaitingContributions)
    waiting.pop_front();
  waiting.push_back(std::move(contribution));
  wakeSignal.notify_one();
  return true;
}

void LiveBookClient::Sender::finish(long graceMs) {
  if (!thread.running())
    return;
  giveUpAt.store(monotonicMs() + std::max(0L, graceMs), std::memory_order_release);
  {
    std::lock_guard<std::mutex> hold(lock);
    finishing = true;
    wakeSignal.notify_one();
  }
  // A transfer notices the give-up time within one poll interval.
  thread.join();
  waiting.clear();
}

void LiveBookClient::Sender::work() {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy) {
    configureEasyHandle(easy);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discardAnswer);
#if LIBCURL_VERSION_NUM >= 0x075700
    // An abandoned transfer must not wait for a name lookup still running.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
  }

  while (true) {
    Contribution next;
    {
      std::unique_lock<std::mutex> hold(lock);
      wakeSignal.wait(hold, [this] { return finishing || !waiting.empty(); });
      if (waiting.empty())
        break;
      next = std::move(waiting.front());
      waiting.pop_front();
    }
    if (!easy || !multi || givingUp())
      continue;  // dropped
    curl_easy_setopt(easy, CURLOPT_URL, next.url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, next.limitMs);
    const auto abandoned = [this] { return givingUp(); };
    CURLcode ignored = CURLE_OK;
    runTransfer(multi, easy, next.limitMs, abandoned, ignored);
  }

  if (easy)
    curl_easy_cleanup(easy);
  if (multi)
    curl_multi_cleanup(multi);
}

LiveBookClient::LiveBookClient() : serviceUrl(kDefaultLiveBookUrl), timeoutMs(kSetUpTimeoutMs) {}

LiveBookClient::~LiveBookClient() { release(); }

void LiveBookClient::setUp() {
  if (!globalInitDone)
    globalInitDone = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  if (!connection)
    connection.reset(new Connection());
  if (connection->easy)
    curl_easy_cleanup(connection->easy);
  if (!connection->multi)
    connection->multi = curl_multi_init();

  CURL* easy = connection->easy = curl_easy_init();
  if (easy) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &LiveBookClient::appendResponse);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(this));
    configureEasyHandle(easy);
  }
  applyTimeout(kSetUpTimeoutMs);
  retriesLeft = retryOption();
}

void LiveBookClient::finishContributions(long graceMs) {
  if (sender)
    sender->finish(graceMs);
}

void LiveBookClient::release() {
  // libcurl is cleaned up only once the sender thread is done with it.
  finishContributions(kShutdownGraceMs);
  sender.reset();
  if (connection) {
    if (connection->easy)
      curl_easy_cleanup(connection->easy);
    if (connection->multi)
      curl_multi_cleanup(connection->multi);
    connection.reset();
  }
  if (globalInitDone) {
    curl_global_cleanup();
    globalInitDone = false;
  }
}

void LiveBookClient::resetForNewGame() {
  retriesLeft = retryOption();
  answersReceived = 0;
}

void LiveBookClient::applyTimeout(long milliseconds) {
  timeoutMs = milliseconds;
  if (connection && connection->easy)
    curl_easy_setopt(connection->easy, CURLOPT_TIMEOUT_MS, milliseconds);
}

size_t LiveBookClient::appendResponse(char* data, size_t size, size_t count, void* client) {
  LiveBookClient& self = *static_cast<LiveBookClient*>(client);
  const size_t bytes = size * count;
  // Returning less than the block ends the transfer as failed.
  if (bytes > kMaxAnswerBytes - self.response.size()) {
    self.answerTooLong = true;
    return 0;
  }
  self.response.append(data, bytes);
  return bytes;
}

bool LiveBookClient::fetch(const std::string& url, GiveUpCheck giveUp) {
  if (!connection || !connection->easy || !connection->multi)
    return false;
  CURL* easy = connection->easy;
  CURLM* multi = connection->multi;
  response.clear();
  answerTooLong = false;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  const auto abandoned = [giveUp] { return giveUp && giveUp(); };
  CURLcode result = CURLE_OK;
  const bool done = runTransfer(multi, easy, 0, abandoned, result);
  if (!done || result != CURLE_OK || answerTooLong)
    return false;

  // An error status is no answer, whatever its body says.
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

namespace {

// The position's FEN, percent-escaped for a query string.
std::string escapedFen(void* easy, const Board& root) {
  std::string text;
  if (char* escaped = curl_easy_escape(static_cast<CURL*>(easy), root.toFen().c_str(), 0)) {
    text = escaped;
    curl_free(escaped);
  }
  return text;
}

}  // namespace

Move LiveBookClient::query(const Board& root, const Move* candidates, size_t count, bool infinite, bool mate,
                           GiveUpCheck giveUp) {
  Move bookMove = MOVE_NONE;
  if (checkOption("Live Book") && retriesLeft > 0 && !infinite && !mate && answersReceived < answerLimit &&
      connection && connection->easy) {
    const std::string action = checkOption("Live Book Diversity") ? "query" : "querybest";
    const std::string url = serviceUrl + "?action=" + action + "&board=" + escapedFen(connection->easy, root);
    if (fetch(url, giveUp)) {
      response.resize(std::min(response.size(), response.find('\0')));
      // The answer reads "move:" and the move in coordinate notation.
      if (response.find("move:") != std::string::npos) {
        bookMove = parseMove(root, response.substr(5));
        ++answersReceived;
      }
    }
  }

  if (bookMove != MOVE_NONE && std::find(candidates, candidates + count, bookMove) != candidates + count) {
    retriesLeft = retryOption();
    return bookMove;
  }
  // Once the count is down to 0 the book is exhausted for this game.
  if (retriesLeft > 0)
    --retriesLeft;
  return MOVE_NONE;
}

void LiveBookClient::contribute(const Board& root, Move played) {
  if (!checkOption("Live Book") || !checkOption("Live Book Contribute") || retriesLeft != 0 ||
      played == MOVE_NONE || !connection || !connection->easy)
    return;
  const std::string url = serviceUrl + "?action=store&board=" + escapedFen(connection->easy, root) +
                          "&move=move:" + formatMove(played, root.chess960);
  if (!sender)
    sender.reset(new Sender());
  // Without a sender thread the contribution is dropped: it must never hold the game up.
  sender->add(Sender::Contribution{url, timeoutMs == 0 ? kContributionLimitMs : timeoutMs});
}

void setLiveBookDepth(int depth) { liveBook.answerLimit = depth; }

void setLiveBookUrl(const std::string& url) { liveBook.serviceUrl = url; }

void setLiveBookTimeout(long milliseconds) { liveBook.applyTimeout(milliseconds); }
