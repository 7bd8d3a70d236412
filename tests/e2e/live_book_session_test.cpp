// The live book through the real binary, against a scripted HTTP server on
// 127.0.0.1 that never answers a contribution: the game goes on at once, and
// the session ends soon and cleanly with the request still open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"
#include "experience/http_test_server.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// With "Live Book Timeout" 0 the engine gives a contribution 10 s from its
// start, as long as any setting allows, and at its end lets go of one still
// on its way within a grace of 0.3 s. A search or an end that waited for the
// contribution would see it run out first: the search shows it by the order
// of events, the end by the time it takes to let go.
constexpr long kFarBelowTheContributionLimitMs = 5000;
constexpr long kPatienceMs = 60000;

long millisecondsSince(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class LiveBookSessionTest : public ::testing::Test {
 protected:
  // The engine talks to the test's server directly, never through a proxy.
  void SetUp() override { bypassProxies(); }
};

TEST_F(LiveBookSessionTest, AContributionLeftUnansweredHoldsUpNeitherTheNextSearchNorTheEnd) {
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "the end of input");
    HttpTestServer service;
    ASSERT_TRUE(service.running());
    service.answerAlways("unknown");
    service.route("action=store", HttpTestServer::Reply{200, "", 0, true});

    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
    // The book runs out after one search; every move after it is contributed.
    const std::vector<std::string> options{
        "Live Book value true",    "Live Book URL value " + service.url(), "Live Book Depth value 100",
        "Live Book Retry value 1", "Live Book Contribute value true",      "Live Book Timeout value 0"};
    for (const std::string& option : options)
      engine.send("setoption name " + option);
    engine.send("ucinewgame");
    ASSERT_EQ(answerBeforeReady(engine), Lines{});

    engine.send("go depth 1");
    const Lines first = engine.readUntilPrefix("bestmove");
    ASSERT_TRUE(!first.empty() && startsWith(first.back(), "bestmove"));
    ASSERT_TRUE(service.awaitRequests(2, int(kPatienceMs)));
    const std::vector<std::string> contribution{service.requests()[1]};

    // The next search reports while the contribution is still on its way.
    engine.send("go depth 1");
    const Lines search = engine.readUntilPrefix("bestmove");
    ASSERT_FALSE(search.empty());
    EXPECT_TRUE(startsWith(search.back(), "bestmove")) << search.back();
    EXPECT_EQ(service.waitingRequests(), contribution);

    // The end lets go of it within its short grace.
    const auto start = Clock::now();
    if (quit)
      engine.send("quit");
    else
      engine.closeInput();
    while (!service.waitingRequests().empty() && millisecondsSince(start) < kPatienceMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(millisecondsSince(start), kFarBelowTheContributionLimitMs);
    EXPECT_EQ(engine.waitExit(), 0) << engine.errorOutput();
    // The first contribution was abandoned and the second never went out.
    EXPECT_EQ(service.requests().size(), 2u);
  }
}

}  // namespace
