#include "experience/live_book.h"

#include "frontend/options.h"

LiveBookClient liveBook{0, 0, 0, kDefaultLiveBookUrl, std::string(), 1000};

namespace {

constexpr long kSetUpTimeoutMs = 1000;

}  // namespace

void LiveBookClient::setUp() {
  timeoutMs = kSetUpTimeoutMs;
  resetRetries();
}

void LiveBookClient::resetRetries() { retriesLeft = int(optionTable.asNumber("Live Book Retry")); }

Move LiveBookClient::query(const Board&, const Move*, size_t, bool, bool) {
  // Without an HTTP client every query fails as an unreachable service does:
  // no answer, no book move, one retry fewer.
  --retriesLeft;
  return MOVE_NONE;
}

void LiveBookClient::contribute(const Board&, Move) {}

void setLiveBookDepth(int depth) { liveBook.answerLimit = depth; }

void setLiveBookUrl(const std::string& url) { liveBook.serviceUrl = url; }

void setLiveBookTimeout(long milliseconds) { liveBook.timeoutMs = milliseconds; }
