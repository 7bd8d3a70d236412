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
// search was stopped or its time is up).
//
// A contribution never holds anything up: it is handed to a sender thread of
// the client's own (started at the first contribution, with its own
// connection) and the search returns at once. The sender sends one
// contribution at a time, in the order they were made, each bounded by the
// timeout in force when it was made (kContributionLimitMs when that is 0).
// While one is on its way, later ones wait in a queue of at most
// kMaxWaitingContributions; a contribution that finds the queue full pushes
// out the oldest waiting one. At exit the sender gets kShutdownGraceMs to
// finish, then what is left is abandoned.
//
// Threads: queries and contributions are made on the main search thread,
// before the helpers are woken and after they have stopped; set-up, the
// setters and finishContributions run on the command thread while the main
// search thread is idle. None of the client's fields has a lock; the sender
// thread touches none of them, only its queue (under its own mutex) and its
// own connection.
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
  // Ends the sender (see finishContributions, with kShutdownGraceMs), then
  // releases the connection and the HTTP library (at exit).
  void release();
  // Gives the contributions not yet sent up to `graceMs` to go out, then
  // abandons the one on its way and drops the rest, and ends the sender
  // thread; a later contribution starts a new one.
  void finishContributions(long graceMs);
  // A new game ("ucinewgame", "Clear Hash", start-up): the retry count back
  // to "Live Book Retry" and the count of book answers back to 0.
  void resetForNewGame();

  // The book move for the root when the book is on and answers with one of
  // `candidates` (the first moves of the root candidates), else MOVE_NONE.
  // A book move resets the retry count; a search without one counts it down
  // to 0, where the book counts as exhausted and is no longer asked.
  Move query(const Board& root, const Move* candidates, size_t count, bool infinite, bool mate, GiveUpCheck giveUp);
  // Queues the played move for the sender when contributing is on and the
  // book is exhausted; returns at once.
  void contribute(const Board& root, Move played);

  // The longest an answer may be; a longer one fails the request.
  static constexpr size_t kMaxAnswerBytes = 16384;
  // The bound of a contribution when "Live Book Timeout" is 0, ms.
  static constexpr long kContributionLimitMs = 10000;
  // Contributions that may wait while one is on its way.
  static constexpr size_t kMaxWaitingContributions = 16;
  // How long the sender may go on at exit, ms.
  static constexpr long kShutdownGraceMs = 300;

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
  struct Sender;
  // Performs one GET; true when an answer arrived whole with a 2xx status.
  bool fetch(const std::string& url, GiveUpCheck giveUp);
  static size_t appendResponse(char* data, size_t size, size_t count, void* client);

  std::unique_ptr<Connection> connection;
  std::unique_ptr<Sender> sender;
  bool answerTooLong = false;
};

extern LiveBookClient liveBook;

// The "Live Book Depth", "Live Book URL" and "Live Book Timeout" handlers' effects.
void setLiveBookDepth(int depth);
void setLiveBookUrl(const std::string& url);
void setLiveBookTimeout(long milliseconds);
