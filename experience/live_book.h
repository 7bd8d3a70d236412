// The live-book client: asks an online opening-position database for a move
// before a search, and contributes played moves once the book has run out.
//
// Requests are HTTP GET on "Live Book URL" (http or https only) with the
// query string "?action=querybest&board=<FEN>" ("query" with "Live Book
// Diversity"), or "?action=store&board=<FEN>&move=move:<move>"; the FEN is
// percent-escaped. An answer is used when the request succeeded with a 2xx
// status, fits a small buffer and contains "move:"; the move is the text
// after those five characters at its start.
//
// A request never holds the search for ever: it ends at the "Live Book
// Timeout" (1000 ms after every set-up until the option is set; 0 means no
// limit of its own), or as soon as the caller's give-up check says so (the
// search was stopped or its time is up). A contribution, which comes after
// the search, is bounded by the timeout, or by kContributionLimitMs when the
// timeout is 0.
//
// Threads: queries and contributions run on the main search thread, before
// the helpers are woken and after they have stopped; set-up and the setters
// run on the command thread while the main search thread is idle. No lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "board/board.h"

// Asked while a request waits; true ends the request as failed.
using GiveUpCheck = bool (*)();

class LiveBookClient {
 public:
  LiveBookClient();
  ~LiveBookClient();
  LiveBookClient(const LiveBookClient&) = delete;
  LiveBookClient& operator=(const LiveBookClient&) = delete;

  // A fresh connection (every thread-pool resize): the previous one is
  // released, the timeout is 1000 ms and the retry count is reset.
  void setUp();
  // Releases the connection and the HTTP library (at exit).
  void release();
  // A new game ("ucinewgame", "Clear Hash", start-up): the retry count back
  // to "Live Book Retry" and the count of book answers back to 0.
  void resetForNewGame();

  // The book move for the root when the book is on and answers with one of
  // `candidates` (the first moves of the root candidates), else MOVE_NONE.
  // A book move resets the retry count; a search without one counts it down
  // to 0, where the book counts as exhausted and is no longer asked.
  Move query(const Board& root, const Move* candidates, size_t count, bool infinite, bool mate, GiveUpCheck giveUp);
  // Sends the played move when contributing is on and the book is exhausted.
  void contribute(const Board& root, Move played);

  // The longest an answer may be; a longer one fails the request.
  static constexpr size_t kMaxAnswerBytes = 16384;
  // The bound of a contribution when "Live Book Timeout" is 0, ms.
  static constexpr long kContributionLimitMs = 10000;

  int answerLimit = 0;      // set only by "Live Book Depth"
  int answersReceived = 0;  // answers that contained "move:" in this game
  int retriesLeft = 0;
  std::string serviceUrl;
  std::string response;     // the body of the last answer
  long timeoutMs = 0;       // the request timeout in force; 0: none of its own

  // Sets the request timeout of the connection.
  void applyTimeout(long milliseconds);

 private:
  struct Connection;
  // Performs one GET; true when an answer arrived whole with a 2xx status.
  bool fetch(const std::string& url, GiveUpCheck giveUp, long limitMs);
  static size_t appendResponse(char* data, size_t size, size_t count, void* client);

  std::unique_ptr<Connection> connection;
  bool answerTooLong = false;
};

extern LiveBookClient liveBook;

// The "Live Book Depth", "Live Book URL" and "Live Book Timeout" handlers' effects.
void setLiveBookDepth(int depth);
void setLiveBookUrl(const std::string& url);
void setLiveBookTimeout(long milliseconds);
