// The live-book client: asks an online opening-position database for a move
// before a search and contributes played moves once the book has run out.
//
// This build carries no HTTP client: every request fails as an unreachable
// service would, so no book move is ever found and nothing is sent, while the
// counters follow the same rules as with a service that never answers.
//
// Threads: queries and contributions run on the main search thread, before
// the helpers are woken and after they have stopped; the setters run on the
// command thread while the main search thread is idle. No lock.
#pragma once

#include <cstddef>
#include <string>

#include "board/board.h"

class LiveBookClient {
 public:
  // Fresh connection set-up (every thread-pool resize): timeout 1000 ms and
  // the retry count reset.
  void setUp();
  // Retry count back to "Live Book Retry" ("ucinewgame", "Clear Hash").
  void resetRetries();

  // The book move for the root when it is one of `candidates` (the first
  // moves of the root candidates), else MOVE_NONE. Counts the retries down
  // when no book move is found.
  Move query(const Board& root, const Move* candidates, size_t count, bool infinite, bool mate);
  // Sends the played move when contributing is on and the book has run out.
  void contribute(const Board& root, Move played);

  int answerLimit = 0;      // set only by "Live Book Depth"
  int answersReceived = 0;
  int retriesLeft = 0;
  std::string serviceUrl;
  std::string response;
  long timeoutMs = 1000;
};

extern LiveBookClient liveBook;

void setLiveBookDepth(int depth);
void setLiveBookUrl(const std::string& url);
void setLiveBookTimeout(long milliseconds);
