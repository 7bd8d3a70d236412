// The engine binary as a GUI sees it: identity, options, position and go
// parsing, the developer commands, commands sent during a search and how a
// session ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "experience/http_test_server.h"
#include "support/sanitizers.h"
#include "support/scratch_directory.h"

namespace {

using Lines = std::vector<std::string>;

Lines readDataLines(const std::string& name) {
  std::ifstream in(std::string(TORVANE_TEST_DATA) + "/" + name);
  Lines lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

const std::string kTables = std::string(TORVANE_TEST_DATA) + "/syzygy";

// A running engine whose banner has been read.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
    ASSERT_TRUE(startsWith(banner, "Torvane ")) << banner;
  }

  // Every session ends with "quit" and exit code 0 (a test that ended the
  // engine itself has its exit code kept).
  void TearDown() override {
    engine.send("quit");
    EXPECT_EQ(engine.waitExit(), expectedExitCode) << engine.errorOutput();
  }

  // The answer of one command: everything printed before the next "readyok".
  Lines answer(const std::string& command) {
    engine.send(command);
    return answerBeforeReady(engine);
  }

  EngineProcess engine;
  int expectedExitCode = 0;
};

TEST_F(SessionTest, UciListsTheIdentityAndTheOptions) {
  const Lines lines = answer("uci");
  const Lines golden = readDataLines("uci.golden");
  ASSERT_EQ(lines.size(), 2 + 1 + golden.size() + 1);
  EXPECT_TRUE(startsWith(lines[0], "id name Torvane ")) << lines[0];
  EXPECT_EQ(lines[1], "id author the Torvane developers");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end() - 1), golden);
  EXPECT_EQ(lines.back(), "uciok");
}

TEST_F(SessionTest, DShowsPictureKeyAndCheckers) {
  struct {
    std::vector<std::string> commands;
    const char* golden;
  } cases[] = {
      {{}, "d_startpos.golden"},
      {{"position fen 4k3/8/8/8/7b/8/4r3/4K3 w - - 0 1"}, "d_double_check.golden"},
      {{"setoption name UCI_Chess960 value true",
        "position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 d7d5"},
       "d_chess960.golden"},
  };
  for (const auto& c : cases) {
    for (const std::string& command : c.commands)
      engine.send(command);
    EXPECT_EQ(answer("d"), readDataLines(c.golden)) << c.golden;
  }
}

TEST_F(SessionTest, CompilerNamesToolchainPlatformAndSettings) {
  const Lines lines = answer("compiler");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(startsWith(lines[1], "Compiled by ")) << lines[1];
  EXPECT_EQ(lines[2], "Compilation settings include: " TORVANE_SETTINGS_WORDS);
  EXPECT_TRUE(startsWith(lines[3], "__VERSION__ macro expands to: ")) << lines[3];
  EXPECT_EQ(lines[4], "");
}

TEST_F(SessionTest, UnknownCommandsAreAnsweredWithTheWholeLine) {
  for (const std::string line : {"", "   ", "  foo bar", "Quit", "UCI", "go2", "\tstop2"})
    EXPECT_EQ(answer(line), Lines{"Unknown command: " + line}) << "'" << line << "'";
  // Only the first word decides, and leading blanks are skipped.
  EXPECT_EQ(answer("   ucinewgame now"), Lines{});
}

TEST_F(SessionTest, ALineEndingInCrLfLosesItsCarriageReturn) {
  struct {
    const char* sent;
    const char* echoed;
  } cases[] = {{"foo\r", "foo"}, {"  foo bar\r", "  foo bar"}, {"\r", ""}, {"foo\r\r", "foo\r"}};
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.sent), Lines{std::string("Unknown command: ") + c.echoed}) << "'" << c.echoed << "'";

  engine.send("position startpos moves e2e4\r");
  const Lines picture = answer("d\r");
  ASSERT_GE(picture.size(), 3u);
  EXPECT_EQ(picture[picture.size() - 3], "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  engine.send("isready\r");
  EXPECT_EQ(engine.readUntilLine("readyok"), Lines{"readyok"});
}

// An "EvalFile" that names no regular file fails to load like a missing one,
// at once: a FIFO without a writer must not block the engine.
TEST_F(SessionTest, EvalFileThatIsNoRegularFileFailsWithoutBlocking) {
  const std::string folder = makeScratchDirectory("e2e-evalfile");
  ASSERT_FALSE(folder.empty());
  const std::string fifo = folder + "/net.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  for (const std::string& name : {fifo, std::string(folder), std::string("/dev/null")}) {
    engine.send("setoption name EvalFile value " + name);
    engine.send("isready");
    EXPECT_EQ(engine.readUntilLine("readyok"), Lines{"readyok"}) << name;
    // The network in memory is still the default one.
    engine.send("setoption name EvalFile value nn-82215d0fd0df.nnue");
    engine.send("go depth 1");
    const Lines lines = engine.readUntilPrefix("bestmove");
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_EQ(lines[0], "info string NNUE evaluation using nn-82215d0fd0df.nnue enabled.") << name;
  }

  // A search that needs the network the FIFO was to give ends the engine.
  engine.send("setoption name EvalFile value " + fifo);
  engine.send("go depth 1");
  const Lines lines = engine.readToEnd();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "info string ERROR: NNUE evaluation used, but the network file " + fifo +
                          " was not loaded successfully.");
  expectedExitCode = 1;
  unlink(fifo.c_str());
  rmdir(folder.c_str());
}

TEST_F(SessionTest, SetoptionAnswersOnlyForUndefinedNames) {
  EXPECT_EQ(answer("setoption name No Such Option value 3"), Lines{"No such option: No Such Option"});
  EXPECT_EQ(answer("setoption name ponder value TRUE"), Lines{});
  EXPECT_EQ(answer("setoption name Clear Hash"), Lines{});
  EXPECT_EQ(answer("setoption name hash value abc"), Lines{});
  const Lines resized = answer("setoption name hash value 8");
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_TRUE(resized[0] == "info string Hash table allocation: Linux huge pages used." ||
              resized[0] == "info string Hash table allocation: Linux huge pages not used.")
      << resized[0];
}

TEST_F(SessionTest, SwitchingLearningWithoutFilesSaysNothing) {
  // Learning is there: switching it on and off says nothing (no experience
  // files here, so nothing is loaded or written).
  EXPECT_EQ(answer("setoption name Persisted learning value Standard"), Lines{});
  EXPECT_EQ(answer("setoption name Persisted learning value off"), Lines{});
}

TEST_F(SessionTest, PositionCommandsAndTheirEdgeCases) {
  struct {
    const char* command;
    const char* fenLine;
  } cases[] = {
      {"position startpos moves e2e4 e7e5", "Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"position startpos e2e4", "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
      {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4 e2 e7e5",
       "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"position", "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"position sideways", "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 g8f6 e1g1",
       "Fen: r1bqkb1r/pppp1ppp/2n2n2/1B2p3/4P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4"},
  };
  for (const auto& c : cases) {
    engine.send(c.command);
    const Lines picture = answer("d");
    ASSERT_GE(picture.size(), 3u);
    EXPECT_EQ(picture[picture.size() - 3], c.fenLine) << c.command;
  }
}

TEST_F(SessionTest, UnrepresentableFenIsRejectedAndThePositionKept) {
  engine.send("position startpos moves d2d4");
  EXPECT_EQ(answer("position fen 8/8/8/8/8/8/8/8 w - - 0 1"),
            Lines{"info string Invalid FEN rejected: 8/8/8/8/8/8/8/8 w - - 0 1"});
  EXPECT_EQ(answer("position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1 moves e7e5").size(), 0u);
  EXPECT_EQ(answer("position fen 4k3/8/8/8/8/8/8/4K2R b - - 0 1").size(), 0u);
  // The side not to move may not be in check.
  EXPECT_EQ(answer("position fen 4k3/4R3/8/8/8/8/8/4K3 w - - 0 1"),
            Lines{"info string Invalid FEN rejected: 4k3/4R3/8/8/8/8/8/4K3 w - - 0 1"});
  const Lines picture = answer("d");
  ASSERT_GE(picture.size(), 3u);
  EXPECT_EQ(picture[picture.size() - 3], "Fen: 4k3/8/8/8/8/8/8/4K2R b - - 0 1");
}

TEST_F(SessionTest, FlipExchangesTheColours) {
  engine.send("position fen rnbqkbnr/pp2pppp/8/2ppP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3");
  EXPECT_EQ(answer("flip"), Lines{});
  const Lines picture = answer("d");
  ASSERT_GE(picture.size(), 3u);
  EXPECT_EQ(picture[picture.size() - 3], "Fen: rnbqkbnr/pppp1ppp/8/8/2PPp3/8/PP2PPPP/RNBQKBNR b KQkq d3 0 3");
}

TEST_F(SessionTest, IsreadyIsAnsweredWhileASearchRuns) {
  engine.send("go infinite");
  engine.send("isready");
  const Lines beforeReady = engine.readUntilLine("readyok");
  ASSERT_FALSE(beforeReady.empty());
  for (const std::string& line : beforeReady)
    EXPECT_FALSE(startsWith(line, "bestmove")) << line;  // an infinite search waits for "stop"
  engine.send("stop");
  const Lines rest = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(startsWith(rest.back(), "bestmove ")) << rest.back();
}

TEST_F(SessionTest, PonderSearchReportsOnlyAfterPonderhitOrStop) {
  for (const char* release : {"ponderhit", "stop"}) {
    engine.send("go ponder depth 1");
    engine.send("isready");
    Lines lines = engine.readUntilLine("readyok");
    for (const std::string& line : lines)
      EXPECT_FALSE(startsWith(line, "bestmove")) << line;
    engine.send(release);
    lines = engine.readUntilPrefix("bestmove");
    ASSERT_FALSE(lines.empty()) << release;
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  }
}

TEST_F(SessionTest, ThreadsChangeKeepsTheGameUsable) {
  engine.send("position startpos moves e2e4");
  const Lines resized = answer("setoption name Threads value 3");
  EXPECT_EQ(resized.size(), 1u);  // the table is resized with the pool
  engine.send("position startpos");
  engine.send("setoption name Threads value 2");
  answerBeforeReady(engine);
  engine.send("flip");
  const Lines picture = answer("d");
  ASSERT_GE(picture.size(), 3u);
  EXPECT_EQ(picture[picture.size() - 3], "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  engine.send("go perft 2");
  const Lines perft = engine.readUntilPrefix("Nodes searched: ");
  ASSERT_FALSE(perft.empty());
  EXPECT_EQ(perft.back(), "Nodes searched: 400");
}

TEST_F(SessionTest, UcinewgamePrintsNothing) { EXPECT_EQ(answer("ucinewgame"), Lines{}); }

TEST_F(SessionTest, QuitEndsWithExitCodeZero) {
  engine.send("quit");
  EXPECT_EQ(engine.readToEnd(), Lines{});
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST_F(SessionTest, EndOfInputActsAsQuit) {
  engine.send("isready");
  engine.closeInput();
  EXPECT_EQ(engine.readToEnd(), Lines{"readyok"});
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST_F(SessionTest, QuitDuringASearchLetsItReport) {
  engine.send("go infinite");
  engine.send("quit");
  const Lines lines = engine.readToEnd();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  EXPECT_EQ(engine.waitExit(), 0);
}

// Commands sent during a search. The loop never blocks on the search: it
// answers "isready" and hears "stop", "ponderhit" and "quit", while commands
// that need an idle engine wait until the search has ended and run, in the
// order sent, before the next search.

// What a GUI sees of `command` sent during an infinite search.
struct DuringSearch {
  Lines running;  // up to the "readyok" of an "isready" sent after the command
  Lines stopped;  // after "stop", up to the search's "bestmove"
  Lines next;     // the search of `nextGo`, up to its "bestmove"
};

DuringSearch sendDuringASearch(EngineProcess& engine, const std::string& command, const std::string& nextGo) {
  DuringSearch seen;
  engine.send("go infinite");
  engine.send(command);
  engine.send("isready");
  seen.running = engine.readUntilLine("readyok");
  engine.send("stop");
  seen.stopped = engine.readUntilPrefix("bestmove");
  engine.send(nextGo);
  seen.next = engine.readUntilPrefix("bestmove");
  return seen;
}

// The search still ran at "isready", and "stop" and the next search each
// ended with a "bestmove".
void expectAnsweredInTurn(const DuringSearch& seen, const std::string& command) {
  ASSERT_FALSE(seen.running.empty()) << command;
  EXPECT_EQ(seen.running.back(), "readyok") << command;
  EXPECT_FALSE(anyStartsWith(seen.running, "bestmove")) << command;
  ASSERT_FALSE(seen.stopped.empty()) << command;
  EXPECT_TRUE(startsWith(seen.stopped.back(), "bestmove ")) << command;
  ASSERT_FALSE(seen.next.empty()) << command;
  EXPECT_TRUE(startsWith(seen.next.back(), "bestmove ")) << command;
}

// An engine as SessionTest starts it, for tests that need one per case.
void expectBanner(EngineProcess& engine) {
  ASSERT_TRUE(engine.started());
  std::string banner;
  ASSERT_TRUE(engine.readLine(banner));
  ASSERT_TRUE(startsWith(banner, "Torvane ")) << banner;
}

void expectCleanQuit(EngineProcess& engine) {
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0) << engine.errorOutput();
}

// Each of these options rebuilds something the search uses. Sent during a
// search, the change is made once "stop" has ended it, and the next search
// has it: the line that the change (or the next search start) prints comes
// only after the "bestmove".
TEST(SearchTimeCommands, OptionChangesDuringASearchApplyWhenItEnds) {
  struct {
    std::string change;
    std::string shownAfter;
  } cases[] = {
      {"setoption name Hash value 32", "info string Hash table allocation: Linux huge pages "},
      {"setoption name Threads value 2", "info string Hash table allocation: Linux huge pages "},
      {"setoption name Use NNUE value false", "info string classical evaluation enabled."},
      {"setoption name EvalFile value constructed-network.nnue",
       "info string NNUE evaluation using constructed-network.nnue enabled."},
      {"setoption name SyzygyPath value " + kTables, "info string Found 35 tablebases"},
  };
  for (const auto& c : cases) {
    EngineProcess engine;
    expectBanner(engine);
    const DuringSearch seen = sendDuringASearch(engine, c.change, "go depth 1");
    // One hung case would make every later one wait for the safety limit.
    ASSERT_NO_FATAL_FAILURE(expectAnsweredInTurn(seen, c.change));
    EXPECT_FALSE(anyStartsWith(seen.running, c.shownAfter)) << c.change;
    EXPECT_FALSE(anyStartsWith(seen.stopped, c.shownAfter)) << c.change;
    EXPECT_TRUE(anyStartsWith(seen.next, c.shownAfter)) << c.change;
    expectCleanQuit(engine);
  }
}

// The node count of a fixed-depth search on one thread shows whether it began
// with an empty table: the button pressed during a search clears the table
// that search filled.
TEST_F(SessionTest, ClearHashDuringASearchClearsWhatItFilled) {
  // The node count of the last principal-variation line of depth 9.
  auto nodesAtDepth9 = [](const Lines& lines) {
    std::string nodes;
    for (const std::string& line : lines)
      if (startsWith(line, "info depth 9 ") && line.find(" pv ") != std::string::npos) {
        const size_t start = line.find(" nodes ") + 7;
        nodes = line.substr(start, line.find(' ', start) - start);
      }
    return nodes;
  };
  engine.send("position startpos moves e2e4");
  engine.send("go depth 1");
  engine.readUntilPrefix("bestmove");
  engine.send("setoption name Clear Hash");
  engine.send("go depth 9");
  const std::string fresh = nodesAtDepth9(engine.readUntilPrefix("bestmove"));
  ASSERT_FALSE(fresh.empty());

  const DuringSearch seen = sendDuringASearch(engine, "setoption name Clear Hash", "go depth 9");
  ASSERT_NO_FATAL_FAILURE(expectAnsweredInTurn(seen, "Clear Hash"));
  EXPECT_EQ(nodesAtDepth9(seen.next), fresh);
  // Without a clear the table of the last search shortens the next one.
  engine.send("go depth 9");
  EXPECT_NE(nodesAtDepth9(engine.readUntilPrefix("bestmove")), fresh);
}

// Learning switched on during a search records the next search, which the
// quit step then saves.
TEST(SearchTimeCommands, PersistedLearningSwitchedOnDuringASearchRecordsTheNext) {
  const std::string folder = makeScratchDirectory("e2e-learning-during-search");
  ASSERT_FALSE(folder.empty());
  {
    EngineProcess engine({}, folder);
    expectBanner(engine);
    engine.send("setoption name Use NNUE value false");  // the network lies elsewhere
    const DuringSearch seen = sendDuringASearch(engine, "setoption name Persisted learning value Standard", "go depth 6");
    ASSERT_NO_FATAL_FAILURE(expectAnsweredInTurn(seen, "Persisted learning"));
    expectCleanQuit(engine);
  }
  const std::string experience = folder + "/experience.bin";
  ASSERT_TRUE(std::filesystem::exists(experience));
  EXPECT_EQ(std::filesystem::file_size(experience), 24u);  // one record: the depth-6 search
  std::filesystem::remove_all(folder);
}

// The live book's options, changed during an infinite search (which asks no
// book), are in force for the next search: it asks the book at the new
// address, at all once a depth is set, and waits as long as the new timeout
// allows for a slow answer (the default gives up after a second).
TEST(SearchTimeCommands, LiveBookOptionsChangedDuringASearchServeTheNext) {
  HttpTestServer server;
  ASSERT_TRUE(server.running());
  struct {
    std::vector<std::string> before;
    std::string change;
    int answerDelayMs;
  } cases[] = {
      {{"setoption name Live Book Depth value 10", "setoption name Live Book URL value " + server.url("/old.php")},
       "setoption name Live Book URL value " + server.url(),
       0},
      {{"setoption name Live Book URL value " + server.url()}, "setoption name Live Book Depth value 10", 0},
      {{"setoption name Live Book URL value " + server.url(), "setoption name Live Book Depth value 10"},
       "setoption name Live Book Timeout value 10000",
       1500},
  };
  for (const auto& c : cases) {
    server.script({HttpTestServer::Reply{200, "move:a2a3", c.answerDelayMs}});
    server.forgetRequests();
    EngineProcess engine;
    expectBanner(engine);
    engine.send("setoption name Live Book value true");
    for (const std::string& line : c.before)
      engine.send(line);
    const DuringSearch seen = sendDuringASearch(engine, c.change, "go depth 1");
    ASSERT_NO_FATAL_FAILURE(expectAnsweredInTurn(seen, c.change));
    EXPECT_TRUE(startsWith(seen.next.back(), "bestmove a2a3")) << c.change << ": " << seen.next.back();
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.size(), 1u) << c.change;
    for (const std::string& request : requests)
      EXPECT_TRUE(startsWith(request, "/cdb.php?action=querybest&")) << c.change << ": " << request;
    expectCleanQuit(engine);
  }
}

// "ponderhit" reaches a ponder search also behind an option change that waits for it.
TEST_F(SessionTest, PonderhitBehindAWaitingOptionChangeEndsThePonderSearch) {
  engine.send("go ponder depth 3");
  engine.send("setoption name Hash value 8");
  const Lines running = answerBeforeReady(engine);
  EXPECT_FALSE(anyStartsWith(running, "bestmove"));
  engine.send("ponderhit");
  const Lines lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  EXPECT_FALSE(anyStartsWith(lines, "info string Hash table allocation"));
  EXPECT_TRUE(anyStartsWith(answerBeforeReady(engine), "info string Hash table allocation"));
}

// A "go", "ucinewgame" or "bench" during a search waits for its end; the
// lines after it wait behind it: a waiting "go" searches the position it was
// sent for, not one sent after it.
TEST_F(SessionTest, CommandsThatNeedAnIdleEngineRunInOrderWhenTheSearchEnds) {
  EXPECT_EQ(answer("setoption name SyzygyPath value " + kTables), Lines{"info string Found 35 tablebases"});
  const char* const kKingAlone = "8/8/8/8/8/8/8/K6k w - - 0 1";  // no move in common with the start position
  engine.send("position startpos");
  engine.send("go infinite");
  engine.send("go depth 1");
  engine.send(std::string("position fen ") + kKingAlone);
  engine.send("d");
  engine.send("ucinewgame");  // re-reads the tables: "Found 35 tablebases"
  engine.send("bench 16 1 1 current");
  const Lines running = answerBeforeReady(engine);
  EXPECT_FALSE(anyStartsWith(running, "bestmove"));
  EXPECT_FALSE(anyStartsWith(running, "Fen: "));
  EXPECT_FALSE(anyStartsWith(running, "info string Found"));

  engine.send("stop");
  const Lines stopped = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(stopped.empty());
  EXPECT_TRUE(startsWith(stopped.back(), "bestmove ")) << stopped.back();

  // Then, in order: the waiting search of the start position, and, once it
  // has begun, the picture of the new position; the tables read again once it
  // has ended; then the benchmark's search of the current position (a king
  // move) - all before "readyok".
  Lines after = engine.readUntilPrefix("bestmove");
  const size_t waited = after.size() - 1;
  const Lines rest = answerBeforeReady(engine);
  after.insert(after.end(), rest.begin(), rest.end());
  ASSERT_TRUE(startsWith(after[waited], "bestmove ")) << after[waited];
  EXPECT_FALSE(startsWith(after[waited], "bestmove a1")) << after[waited];
  size_t picture = after.size(), tables = after.size(), bench = after.size();
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == std::string("Fen: ") + kKingAlone)
      picture = std::min(picture, i);
    if (after[i] == "info string Found 35 tablebases")
      tables = std::min(tables, i);
    if (startsWith(after[i], "bestmove a1"))
      bench = std::min(bench, i);
  }
  EXPECT_LT(picture, after.size());
  EXPECT_LT(waited, tables);
  EXPECT_LT(picture, tables);
  EXPECT_LT(tables, bench);
  EXPECT_LT(bench, after.size());
}

// Takes the experience lock of an engine's folder, as another engine saving
// there would: a save of that engine waits five seconds for it, then goes on
// without it. The descriptor to close, or -1.
int holdExperienceLock(const std::string& folder) {
  const int lock = open((folder + "/experience.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0 && flock(lock, LOCK_EX) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

// An "isready" read while the last search is still busy after its "bestmove"
// (here saving the experience of a decided game, which first waits for the
// lock that this test holds) waits its turn, like a barrier. Once a waiting
// "go" has started the next search it is answered at once, as during any
// search, although an option change waits before it.
TEST(SearchTimeCommands, IsreadyBehindAFinishingSearchIsAnsweredOnceTheNextOneRuns) {
  const std::string folder = makeScratchDirectory("e2e-isready-behind-a-save");
  ASSERT_FALSE(folder.empty());
  {
    EngineProcess engine({}, folder);
    expectBanner(engine);
    engine.send("setoption name Use NNUE value false");  // the network lies elsewhere
    engine.send("setoption name Persisted learning value Standard");
    ASSERT_EQ(answerBeforeReady(engine), Lines{});
    const int lock = holdExperienceLock(folder);
    ASSERT_GE(lock, 0);

    engine.send("position fen k7/8/8/8/8/8/8/KQQR4 w - - 0 1");  // won: the game is decided and saved
    engine.send("go depth 6");
    engine.readUntilPrefix("bestmove");
    engine.send("go infinite");
    engine.send("setoption name Hash value 8");
    engine.send("isready");
    const Lines running = engine.readUntilLine("readyok");
    close(lock);
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(running.back(), "readyok");
    EXPECT_FALSE(anyStartsWith(running, "bestmove"));
    engine.send("stop");
    EXPECT_TRUE(startsWith(engine.readUntilPrefix("bestmove").back(), "bestmove "));
    EXPECT_TRUE(anyStartsWith(answerBeforeReady(engine), "info string Hash table allocation"));
    expectCleanQuit(engine);
  }
  std::filesystem::remove_all(folder);
}

// A "stop" read while a "go" waits stops the running search and, once it
// starts, the waiting one too, also when an option change then waits for that
// one: every "go" sent before the "stop" gets its answer.
TEST_F(SessionTest, StopAfterAWaitingGoStopsBothSearches) {
  const std::vector<Lines> cases = {
      {"go infinite", "go infinite", "stop"},
      {"go infinite", "setoption name Hash value 8", "go infinite", "setoption name Hash value 8", "stop"},
  };
  for (const Lines& commands : cases) {
    for (const std::string& command : commands)
      engine.send(command);
    for (int search = 1; search <= 2; ++search) {
      const Lines lines = engine.readUntilPrefix("bestmove");
      ASSERT_FALSE(lines.empty()) << commands[1] << ", search " << search;
      ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << commands[1] << ", search " << search;
    }
    EXPECT_FALSE(anyStartsWith(answerBeforeReady(engine), "bestmove")) << commands[1];
  }
}

// "quit" or the end of input during a search, with commands waiting behind
// it: the waiting commands still run, every search is stopped at once, and
// the engine ends.
TEST(SearchTimeCommands, QuitRunsTheWaitingCommandsAndStopsEverySearch) {
  for (bool endOfInput : {false, true}) {
    EngineProcess engine;
    expectBanner(engine);
    engine.send("go infinite");
    engine.send("setoption name Hash value 8");
    engine.send("go infinite");
    if (endOfInput)
      engine.closeInput();
    else
      engine.send("quit");
    const Lines lines = engine.readToEnd();
    std::vector<size_t> bestMoves, allocations;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (startsWith(lines[i], "bestmove "))
        bestMoves.push_back(i);
      if (startsWith(lines[i], "info string Hash table allocation"))
        allocations.push_back(i);
    }
    ASSERT_EQ(bestMoves.size(), 2u) << (endOfInput ? "end of input" : "quit");
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_LT(bestMoves[0], allocations[0]);
    EXPECT_LT(allocations[0], bestMoves[1]);
    EXPECT_EQ(engine.waitExit(), 0) << engine.errorOutput();
  }
}

// A perft count is not cut short: "quit" or the end of input, read while it
// counts (or while a "go perft" waits behind a search, which they stop), end
// the engine once its total is out.
TEST(SearchTimeCommands, APerftCountRunsToItsEndBeforeTheEngineQuits) {
  const std::string perft = kThreadSanitizer ? "go perft 4" : "go perft 5";
  const std::string total = kThreadSanitizer ? "Nodes searched: 197281" : "Nodes searched: 4865609";
  const struct {
    std::string before;
    bool endOfInput;
  } cases[] = {
      {perft, false},
      {perft, true},
      {"go infinite\n" + perft, false},
  };
  for (const auto& c : cases) {
    const std::string what = c.before + (c.endOfInput ? ", end of input" : ", quit");
    EngineProcess engine;
    expectBanner(engine);
    engine.send(c.before);
    if (c.endOfInput)
      engine.closeInput();
    else
      engine.send("quit");
    const Lines lines = engine.readToEnd();
    ASSERT_GE(lines.size(), 2u) << what;
    EXPECT_EQ(lines[lines.size() - 2], total) << what;  // the total, then an empty line
    EXPECT_EQ(engine.waitExit(), 0) << what;
  }
}

// "stop", a command that waits for an idle engine and "isready", sent in one
// write during a search: "readyok" comes only after the stopped search's
// result (and after the command's own answer). The answer at once to an
// "isready" is only for a search that still thinks; this one no longer does.
// An infinite search reports within a moment of the "stop", so each case runs
// several times to catch the race; a perft count, which the "stop" does not
// cut short, is still counting when the lines arrive.
TEST(SearchTimeCommands, IsreadyAfterAStopComesAfterTheStoppedSearchsResult) {
  const std::string waiting[] = {
      "ucinewgame",
      "setoption name Threads value 2",
      "setoption name Hash value 8",
      "setoption name Clear Hash",
      "setoption name SyzygyPath value " + kTables,
      "setoption name Use NNUE value false",
      "setoption name Live Book URL value http://127.0.0.1:9/",
      "setoption name Live Book Depth value 5",
      "setoption name Persisted learning value Off",
      "go depth 1",
      "bench 16 1 1 current depth classical",
  };
  const struct {
    const char* go;
    const char* result;
    int repeats;
  } searches[] = {
      {"go infinite", "bestmove ", kThreadSanitizer ? 3 : 12},
      {kThreadSanitizer ? "go perft 4" : "go perft 5", "Nodes searched: ", 1},
  };
  for (const auto& search : searches)
    for (const std::string& command : waiting) {
      EngineProcess engine;
      expectBanner(engine);
      const std::string what = std::string(search.go) + ", stop, " + command;
      for (int i = 0; i < search.repeats; ++i) {
        if (startsWith(search.go, "go perft"))
          engine.send(search.go);
        else {
          engine.send(search.go);
          ASSERT_TRUE(startsWith(engine.readUntilPrefix("info depth").back(), "info depth")) << what;
        }
        engine.send("stop\n" + command + "\nisready");
        const Lines lines = engine.readUntilLine("readyok");
        ASSERT_FALSE(lines.empty()) << what;
        ASSERT_EQ(lines.back(), "readyok") << what;
        EXPECT_TRUE(anyStartsWith(lines, search.result)) << what << ", try " << i << ": readyok came first";
        // What is left (the search that the command starts) ends before the next "readyok".
        answerBeforeReady(engine);
      }
      expectCleanQuit(engine);
    }
}

// A "go" that waits behind a slow command counts its time from when it
// arrived, not from when its turn came. Here the slow command is the save of
// "ucinewgame", which waits five seconds for the experience lock that this
// test holds before it goes on without it: the search, sent right behind it
// with 300 ms on the clock, starts with its time long spent and reports the
// time since its line arrived.
TEST(SearchTimeCommands, AGoBehindASlowCommandCountsItsTimeFromItsArrival) {
  const std::string folder = makeScratchDirectory("e2e-go-behind-a-slow-command");
  ASSERT_FALSE(folder.empty());
  {
    EngineProcess engine({}, folder);
    expectBanner(engine);
    engine.send("setoption name Use NNUE value false");  // the network lies elsewhere
    engine.send("setoption name Persisted learning value Standard");
    engine.send("go depth 6");  // a record to save
    ASSERT_TRUE(startsWith(engine.readUntilPrefix("bestmove").back(), "bestmove "));
    ASSERT_EQ(answerBeforeReady(engine), Lines{});
    const int lock = holdExperienceLock(folder);
    ASSERT_GE(lock, 0);
    engine.send("ucinewgame\ngo wtime 300 btime 300");
    const Lines lines = engine.readUntilPrefix("bestmove");
    close(lock);
    ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
    long long reportedTime = -1;
    for (const std::string& line : lines)
      if (startsWith(line, "info depth") && line.find(" time ") != std::string::npos)
        reportedTime = std::stoll(line.substr(line.find(" time ") + 6));
    EXPECT_GE(reportedTime, 4000) << "the search's clock started when its turn came";
    expectCleanQuit(engine);
  }
  std::filesystem::remove_all(folder);
}

// A "ponderhit" sent for a "go ponder" that waits behind a stopped search
// reaches that ponder search once it has started: it ends by its clock.
TEST_F(SessionTest, PonderhitForAWaitingPonderSearchReachesIt) {
  engine.send("go infinite");
  engine.readUntilPrefix("info depth");
  engine.send("stop\ngo ponder wtime 2000 btime 2000\nponderhit");
  for (const char* search : {"the stopped search", "the ponder search"}) {
    const Lines lines = engine.readUntilPrefix("bestmove");
    ASSERT_FALSE(lines.empty()) << search;
    ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << search;
  }
  EXPECT_FALSE(anyStartsWith(answerBeforeReady(engine), "bestmove"));
}

TEST(CommandLine, ArgumentsRunOnceAsOneCommand) {
  EngineProcess engine({"isready"});
  const Lines lines = engine.readToEnd();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(startsWith(lines[0], "Torvane "));
  EXPECT_EQ(lines[1], "readyok");
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST(CommandLine, UnknownArgumentsAreReportedWithTheTrailingBlank) {
  EngineProcess engine({"hello", "world"});
  const Lines lines = engine.readToEnd();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Unknown command: hello world ");
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST(CommandLine, SearchIsWaitedForBeforeTheEnd) {
  EngineProcess engine({"go", "depth", "1"});
  const Lines lines = engine.readToEnd();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
