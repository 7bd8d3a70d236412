// The live-book client against a scripted HTTP server on 127.0.0.1: the
// exact requests, a book move played without a search, the answer and retry
// counts, contributions, failed answers of every kind, the time a request
// may take, Chess960 move text, a fresh connection at a "Threads" change,
// and contributions sent in the background: in order, one at a time, from a
// bounded queue, never holding up the next search, and given a short grace
// at exit.
#include <chrono>
#include <thread>

#include "board/movegen.h"
#include "experience_fixture.h"
#include "http_test_server.h"
#include "protocol/uci_text.h"

namespace {

constexpr const char* kEscapedStartFen =
    "rnbqkbnr%2Fpppppppp%2F8%2F8%2F8%2F8%2FPPPPPPPP%2FRNBQKBNR%20w%20KQkq%20-%200%201";

// The waits that only a fault would sit out, set by the tests themselves: a
// scripted answer this late, a contribution whose service sits on it (its
// limit here, beyond what "Live Book Timeout" allows), the grace that a
// shut-down with nothing left to send would wait out. What must not wait for
// them ends far below, on a loaded machine under a sanitizer too.
constexpr long kHangMs = 60000;
constexpr long kFarBelowTheHangMs = kHangMs / 3;
// How long the tests wait for a request that goes out at once; only a fault spends it.
constexpr int kPatienceMs = 60000;

class LiveBookTest : public ExperienceTest {
 protected:
  void SetUp() override {
    ExperienceTest::SetUp();
    ASSERT_TRUE(server.running());
    liveBook.setUp();
    liveBook.answerLimit = 0;
    liveBook.answersReceived = 0;
    set("Live Book URL", server.url());
    set("Live Book", "true");
    command("position startpos");
  }

  void TearDown() override {
    // Nothing of this test may reach the next test's server (the port may be reused).
    liveBook.finishContributions(0);
    ExperienceTest::TearDown();
    setLiveBookUrl(kDefaultLiveBookUrl);
    liveBook.setUp();
    liveBook.answerLimit = 0;
    liveBook.answersReceived = 0;
  }

  void set(const std::string& name, const std::string& value) {
    command("setoption name " + name + " value " + value);
  }

  static bool searched(const std::string& output) { return output.find("info depth") != std::string::npos; }

  static std::string query(const std::string& action, const std::string& fen = kEscapedStartFen) {
    return "/cdb.php?action=" + action + "&board=" + fen;
  }
  static std::string store(const std::string& move) { return query("store") + "&move=move:" + move; }

  static std::string bestMove(const std::string& output) {
    std::istringstream is(output.substr(std::min(output.size(), output.find("bestmove ") + 9)));
    std::string move;
    is >> move;
    return move;
  }

  // The book runs out after one search, and from then on every move played is
  // contributed; a contribution that the service sits on lasts kHangMs.
  void contributeFromTheFirstSearch() {
    set("Live Book Depth", "100");
    set("Live Book Retry", "1");
    set("Live Book Contribute", "true");
    setLiveBookTimeout(kHangMs);
    command("ucinewgame");
  }

  static long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }

  HttpTestServer server;
};

TEST_F(LiveBookTest, QueriesAskForTheBestOrAnyMoveOfTheEscapedFen) {
  server.answerAlways("unknown");
  set("Live Book Depth", "10");
  command("go depth 1");
  set("Live Book Diversity", "true");
  command("go depth 1");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{query("querybest"), query("query")}));
}

TEST_F(LiveBookTest, ABookMovePutFirstEverywhereIsPlayedWithoutASearch) {
  set("Threads", "2");
  server.answerAlways("move:g1f3");
  set("Live Book Depth", "10");
  liveBook.retriesLeft = 1;
  const std::string output = command("go depth 12");
  EXPECT_FALSE(searched(output)) << output;
  EXPECT_NE(output.find("bestmove g1f3"), std::string::npos) << output;
  EXPECT_EQ(liveBook.retriesLeft, 3);
  EXPECT_EQ(liveBook.answersReceived, 1);
  for (Thread* th : threadPool.threads)
    EXPECT_EQ(formatMove(th->rootCandidates[0].line[0], false), "g1f3");
}

// A book move comes without a search and so without a score: the game goes
// on for learning.
TEST_F(LiveBookTest, ABookMoveDecidesNoGame) {
  optionTable.find("Persisted learning")->assign("Standard");
  server.answerAlways("move:e2e4");
  set("Live Book Depth", "10");
  EXPECT_FALSE(searched(command("go depth 6")));
  EXPECT_FALSE(learningSavedThisGame);
  EXPECT_FALSE(fileExists(kExperienceFile));
  EXPECT_TRUE(experienceTable.empty());

  // The book runs dry; the searches that follow are recorded.
  server.answerAlways("unknown");
  command("position startpos moves e2e4");
  EXPECT_TRUE(searched(command("go depth 6")));
  EXPECT_EQ(experienceTable.size(), 1u);
}

TEST_F(LiveBookTest, NothingIsAskedBeforeTheDepthIsSetNorForInfiniteOrMateSearches) {
  server.answerAlways("move:e2e4");
  command("go depth 1");
  command("go depth 1");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(liveBook.retriesLeft, 1);

  liveBook.retriesLeft = 3;
  set("Live Book Depth", "10");
  command("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  command("go mate 1");
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threadPool.stop = true;
  });
  command("go infinite");
  stopper.join();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LiveBookTest, TheDepthLimitsTheAnswersTakenInAGame) {
  // Answers that name no legal move still count.
  server.answerAlways("move:zzzz");
  set("Live Book Retry", "100");
  command("ucinewgame");
  set("Live Book Depth", "2");
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(searched(command("go depth 1")));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(liveBook.answersReceived, 2);

  command("ucinewgame");
  command("go depth 1");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(LiveBookTest, RetriesRunDownThenPlayedMovesAreContributed) {
  server.answerAlways("unknown");
  set("Live Book Depth", "100");
  set("Live Book Retry", "3");
  set("Live Book Contribute", "true");
  command("ucinewgame");

  std::vector<std::string> expected;
  for (int search = 1; search <= 4; ++search) {
    const std::string move = bestMove(command("go depth 3"));
    if (search <= 3)
      expected.push_back(query("querybest"));
    if (search >= 3)
      expected.push_back(store(move));
    EXPECT_EQ(liveBook.retriesLeft, std::max(0, 3 - search));
  }
  ASSERT_TRUE(server.awaitRequests(expected.size(), kPatienceMs));
  EXPECT_EQ(server.requests(), expected);

  // A book move starts the count again, and the contributions stop.
  command("ucinewgame");
  server.answerAlways("move:e2e4");
  server.forgetRequests();
  EXPECT_FALSE(searched(command("go depth 3")));
  EXPECT_EQ(server.requests(), std::vector<std::string>{query("querybest")});
}

TEST_F(LiveBookTest, AnswersThatNameNoCandidateLeadToANormalSearch) {
  set("Live Book Depth", "100");
  set("Live Book Retry", "100");
  command("ucinewgame");
  struct {
    const char* what;
    int status;
    std::string body;
    const char* go;
  } cases[] = {
      {"an illegal move", 200, "move:e2e5", "go depth 2"},
      {"a move that searchmoves excludes", 200, "move:e2e4", "go depth 2 searchmoves d2d4"},
      {"no move: at the start", 200, "xmove:e2e4", "go depth 2"},
      {"no move at all", 200, "e2e4", "go depth 2"},
      {"an error status", 404, "move:e2e4", "go depth 2"},
      {"a server error", 500, "move:e2e4", "go depth 2"},
      {"an answer too long for the buffer", 200, std::string("move:e2e4") + '\0' + std::string(100000, 'x'),
       "go depth 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.script({HttpTestServer::Reply{c.status, c.body, 0}});
    server.forgetRequests();
    const std::string output = command(c.go);
    EXPECT_TRUE(searched(output)) << output;
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // The same answer within the buffer, cut at its zero byte, is a book move.
  server.answerAlways(std::string("move:e2e4") + '\0' + std::string(1000, 'x'));
  EXPECT_FALSE(searched(command("go depth 2")));
}

TEST_F(LiveBookTest, OnlyWebAddressesAreAsked) {
  set("Live Book Depth", "100");
  set("Live Book Retry", "100");
  command("ucinewgame");
  writeFile("answer.txt", "move:e2e4");
  server.answerAlways("move:e2e4");
  const std::string addresses[] = {
      "file://" + directory + "/answer.txt",
      "ftp://127.0.0.1:" + server.url().substr(server.url().rfind(':') + 1),
      "gopher://127.0.0.1:" + server.url().substr(server.url().rfind(':') + 1),
  };
  for (const std::string& address : addresses) {
    setLiveBookUrl(address);
    EXPECT_TRUE(searched(command("go depth 2"))) << address;
  }
  EXPECT_TRUE(server.requests().empty());
  setLiveBookUrl(server.url());
  EXPECT_FALSE(searched(command("go depth 2")));
}

TEST_F(LiveBookTest, ARequestEndsAtItsTimeout) {
  set("Live Book Depth", "100");
  server.script({HttpTestServer::Reply{200, "move:e2e4", int(kHangMs)}});
  set("Live Book Timeout", "200");
  const auto start = std::chrono::steady_clock::now();
  const std::string output = command("go depth 2");
  EXPECT_LT(millisecondsSince(start), kFarBelowTheHangMs);
  EXPECT_TRUE(searched(output)) << output;
  EXPECT_EQ(liveBook.retriesLeft, 2);
}

// Without a timeout of its own a request still ends with the search: at its
// time limit, or at "stop".
TEST_F(LiveBookTest, WithoutATimeoutARequestEndsWithTheSearch) {
  set("Live Book Depth", "100");
  set("Live Book Retry", "100");
  command("ucinewgame");
  set("Live Book Timeout", "0");
  EXPECT_EQ(liveBook.timeoutMs, 0);
  server.script({HttpTestServer::Reply{200, "move:e2e4", int(kHangMs)}});

  auto start = std::chrono::steady_clock::now();
  std::string output = command("go movetime 300");
  EXPECT_LT(millisecondsSince(start), kFarBelowTheHangMs);
  EXPECT_NE(output.find("bestmove"), std::string::npos);

  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    threadPool.stop = true;
  });
  start = std::chrono::steady_clock::now();
  output = command("go depth 30");
  EXPECT_LT(millisecondsSince(start), kFarBelowTheHangMs);
  stopper.join();
  EXPECT_NE(output.find("bestmove"), std::string::npos);
}

TEST_F(LiveBookTest, Chess960MovesAreReadAndSentAsKingTakesRook) {
  const std::string fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQK2R w KQkq - 0 1";
  set("Live Book Depth", "100");
  set("Live Book Retry", "100");
  command("ucinewgame");
  struct {
    const char* chess960;
    const char* answer;
    bool book;
  } cases[] = {
      {"true", "move:e1h1", true},
      {"true", "move:e1g1", false},
      {"false", "move:e1g1", true},
      {"false", "move:e1h1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chess960) + " " + c.answer);
    set("UCI_Chess960", c.chess960);
    command("position fen " + fen);
    server.answerAlways(c.answer);
    const std::string output = command("go depth 2");
    EXPECT_EQ(!searched(output), c.book) << output;
    if (c.book) {
      EXPECT_NE(output.find(std::string("bestmove ") + (c.answer + 5)), std::string::npos) << output;
    }
  }

  // A contribution writes the move as the game's variant does.
  set("UCI_Chess960", "true");
  command("position fen " + fen);
  set("Live Book Contribute", "true");
  server.forgetRequests();
  liveBook.retriesLeft = 0;
  liveBook.contribute(board, parseMove(board, "e1h1"));
  ASSERT_TRUE(server.awaitRequests(1, kPatienceMs));
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("&move=move:e1h1"), std::string::npos) << requests[0];
}

TEST_F(LiveBookTest, AThreadsChangeGivesAFreshConnection) {
  set("Live Book Depth", "100");
  set("Live Book Timeout", "5000");
  server.answerAlways("unknown");
  for (const char* threads : {"2", "3", "1"}) {
    liveBook.retriesLeft = 1;
    set("Threads", threads);
    EXPECT_EQ(liveBook.timeoutMs, 1000) << threads;
    EXPECT_EQ(liveBook.retriesLeft, 3);
    command("go depth 1");
  }
  // The old connections are gone (a leak checker would say otherwise), the
  // new one works.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(liveBook.serviceUrl, server.url());
  EXPECT_EQ(liveBook.answerLimit, 100);
}

// A contribution goes out in the background: while the service sits on it,
// the next search runs at once (and contributes in turn), and a "Threads"
// change rebuilds the connection without waiting; the second contribution
// goes out only once the first has its answer. Told by the order of events:
// had either waited, it would have returned only once the first
// contribution had given up, after a minute.
TEST_F(LiveBookTest, AContributionHoldsUpNeitherTheNextSearchNorAThreadsChange) {
  contributeFromTheFirstSearch();
  server.answerAlways("unknown");
  server.route("action=store", HttpTestServer::Reply{200, "", 0, true});
  const std::string first = bestMove(command("go depth 1"));
  ASSERT_TRUE(server.awaitRequests(2, kPatienceMs));

  const std::string output = command("go depth 1");
  set("Threads", "2");
  EXPECT_EQ(server.waitingRequests(), std::vector<std::string>{store(first)});
  EXPECT_TRUE(searched(output)) << output;
  EXPECT_EQ(server.requests().size(), 2u);

  server.openGate();
  ASSERT_TRUE(server.awaitRequests(3, kPatienceMs));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{query("querybest"), store(first), store(bestMove(output))}));
  EXPECT_EQ(server.peakOpenRequests(), 1);
}

// While one contribution is on its way the next ones wait, at most
// kMaxWaitingContributions of them; a new one pushes out the oldest waiting.
TEST_F(LiveBookTest, WaitingContributionsAreBoundedAndTheOldestGoesFirst) {
  set("Live Book Contribute", "true");
  set("Live Book Timeout", "0");
  liveBook.retriesLeft = 0;
  server.route("action=store", HttpTestServer::Reply{200, "", 0, true});
  std::vector<Move> moves;
  for (const ScoredMove& m : LegalMoveList(board))
    moves.push_back(m.move);
  const size_t limit = LiveBookClient::kMaxWaitingContributions;
  ASSERT_GT(moves.size(), limit + 2);

  liveBook.contribute(board, moves[0]);
  ASSERT_TRUE(server.awaitRequests(1, kPatienceMs));
  for (size_t i = 1; i < moves.size(); ++i)
    liveBook.contribute(board, moves[i]);
  server.openGate();

  std::vector<std::string> expected{store(formatMove(moves[0], false))};
  for (size_t i = moves.size() - limit; i < moves.size(); ++i)
    expected.push_back(store(formatMove(moves[i], false)));
  ASSERT_TRUE(server.awaitRequests(expected.size(), kPatienceMs));
  EXPECT_EQ(server.requests(), expected);
}

// Neither the search's end nor "quit" waits for a contribution; the
// shut-down after it gives the contributions not yet sent a grace, and
// abandons what the service still sits on once it has passed. The grace
// ends as soon as nothing is left to send: here it is as long as a held
// contribution's limit, kHangMs, and either wait waited out would take that.
TEST_F(LiveBookTest, AtQuitAContributionGetsAGraceThenIsAbandoned) {
  struct {
    const char* what;
    bool held;
    long graceMs;
  } cases[] = {
      {"a service that answers", false, kHangMs},
      {"a service that never answers", true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTestServer service;
    ASSERT_TRUE(service.running());
    service.answerAlways("unknown");
    service.route("action=store", HttpTestServer::Reply{200, "", 0, c.held});
    set("Live Book URL", service.url());
    contributeFromTheFirstSearch();

    const std::string move = bestMove(command("go depth 1"));
    // A service that sits on it has it by "quit", still on its way; one that
    // answers may not have it yet.
    if (c.held) {
      ASSERT_TRUE(service.awaitRequests(2, kPatienceMs));
      EXPECT_EQ(service.waitingRequests(), std::vector<std::string>{store(move)});
    }
    const auto start = std::chrono::steady_clock::now();
    command("quit");
    liveBook.finishContributions(c.graceMs);
    EXPECT_LT(millisecondsSince(start), kFarBelowTheHangMs);
    // Sent at once, or within the grace: it is there when the shut-down
    // returns, and nothing of it is still on its way.
    EXPECT_EQ(service.requests(), (std::vector<std::string>{query("querybest"), store(move)}));
    EXPECT_EQ(service.waitingRequests(), std::vector<std::string>{});
  }
}

}  // namespace
