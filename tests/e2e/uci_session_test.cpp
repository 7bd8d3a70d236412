// The engine binary as a GUI sees it: identity, options, position and go
// parsing, the developer commands and how a session ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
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

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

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
