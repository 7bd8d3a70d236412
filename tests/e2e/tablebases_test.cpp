// Syzygy tablebases through the real binary: discovery, the "d" lines, the
// search's report within the tables, and a won ending played out to mate.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/keys.h"
#include "board/movegen.h"
#include "engine_process.h"
#include "protocol/uci_text.h"
#include "support/sanitizers.h"
#include "support/scratch_directory.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kTables = std::string(TORVANE_TEST_DATA) + "/syzygy";

Lines linesStartingWith(const Lines& lines, const std::string& prefix) {
  Lines found;
  for (const std::string& l : lines)
    if (startsWith(l, prefix))
      found.push_back(l);
  return found;
}

class TablebaseSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    initBitboards();
    initBoardKeys();
  }
  void SetUp() override {
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
  }
  Lines answer(const std::string& command) {
    engine.send(command);
    return answerBeforeReady(engine);
  }

  EngineProcess engine;
};

TEST_F(TablebaseSession, SyzygyPathReportsTheTablesFound) {
  EXPECT_EQ(answer("setoption name SyzygyPath value /no/tables"), Lines{ "info string Found 0 tablebases" });
  EXPECT_EQ(answer("setoption name SyzygyPath value /no/tables:" + kTables),
            Lines{ "info string Found 35 tablebases" });
  // Clearing the search state finds them again.
  EXPECT_EQ(answer("ucinewgame"), Lines{ "info string Found 35 tablebases" });
  EXPECT_EQ(answer("setoption name SyzygyPath value <empty>"), Lines{});
  EXPECT_EQ(answer("ucinewgame"), Lines{});
}

TEST_F(TablebaseSession, BoardDisplayShowsTheResultsWithinTheTables) {
  answer("setoption name SyzygyPath value " + kTables);
  const struct {
    const char* fen;
    Lines lines;
  } cases[] = {
      { "8/8/8/8/8/2k5/8/KQ6 w - - 0 1", { "Tablebases WDL:  Win (Success)", "Tablebases DTZ:   11 (Success)" } },
      { "8/8/8/8/8/2k5/8/KQ6 b - - 0 1", { "Tablebases WDL: Loss (Success)", "Tablebases DTZ:  -14 (Success)" } },
      { "2k5/8/2K5/2Pp4/8/8/8/8 w - d6 0 1",
        { "Tablebases WDL:  Win (Best move zeroes DTZ)", "Tablebases DTZ:    1 (Best move zeroes DTZ)" } },
      { "8/8/4k3/8/8/8/4P3/4K3 w - - 0 1", { "Tablebases WDL: Draw (Success)", "Tablebases DTZ:    0 (Success)" } },
      // Castling rights, five pieces and the start position are outside.
      { "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", {} },
      { "4k3/8/8/8/8/8/8/RR2K2R w - - 0 1", {} },
      { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {} },
  };
  for (const auto& c : cases) {
    engine.send(std::string("position fen ") + c.fen);
    const Lines shown = answer("d");
    EXPECT_EQ(linesStartingWith(shown, "Tablebases"), c.lines) << c.fen;
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(startsWith(shown.back(), c.lines.empty() ? "Checkers:" : "Tablebases DTZ:")) << c.fen;
  }
}

// Within the tables the root moves are ranked before the search: the report
// counts them as tablebase hits and shows the tablebase score.
TEST_F(TablebaseSession, SearchWithinTheTablesReportsTablebaseHitsAndScores) {
  answer("setoption name SyzygyPath value " + kTables);
  engine.send("position fen 8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
  engine.send("go depth 6");
  const Lines lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  const std::string info = lines[lines.size() - 2];
  EXPECT_NE(info.find(" score cp 15265 "), std::string::npos) << info;
  const size_t hits = info.find(" tbhits ");
  ASSERT_NE(hits, std::string::npos) << info;
  EXPECT_GE(std::stoi(info.substr(hits + 8)), 20) << info;
}


// A won four-piece ending, the engine playing both sides: the winner never
// lets the win go and mates within the fifty-move rule. The thread-checking
// build plays a shorter one: the same ending 15 plies before the rook falls,
// the fifty-move count already at 84, so that only the quickest win keeps it
// (25 plies against about 120).
TEST_F(TablebaseSession, AWonEndingIsPlayedOutToMate) {
  answer("setoption name SyzygyPath value " + kTables);
  // Queen against rook, 59 plies from zeroing (under TSan 15, with 16 left on the fifty-move count).
  const std::string start =
      kThreadSanitizer ? "3r4/8/8/8/2K1Q3/8/8/2k5 w - - 84 43" : "6Q1/8/8/8/8/2k5/4r3/K7 w - - 0 1";
  std::vector<std::string> played;
  BoardStateList states(1);
  Board board;
  ASSERT_TRUE(board.setFromFen(start, false, &states.back(), nullptr));
  bool mated = false;
  for (int ply = 0; ply < 300 && !mated; ++ply) {
    std::string position = "position fen " + start + (played.empty() ? "" : " moves");
    for (const std::string& m : played)
      position += " " + m;
    engine.send(position);

    if (board.sideToMove == BLACK) {
      // After each of the winner's moves the defender is lost.
      const Lines shown = linesStartingWith(answer("d"), "Tablebases WDL:");
      ASSERT_EQ(shown, Lines{ "Tablebases WDL: Loss (Success)" }) << position;
    }
    ASSERT_LT(board.halfmoveClock(), 100) << position;

    engine.send("go depth 8");
    const Lines lines = engine.readUntilPrefix("bestmove");
    ASSERT_FALSE(lines.empty());
    const std::string best = lines.back().substr(9, lines.back().find(' ', 9) - 9);
    const Move m = parseMove(board, best);
    ASSERT_NE(m, MOVE_NONE) << position << ": " << lines.back();
    states.emplace_back();
    board.makeMoveComputingCheck(m, states.back());
    played.push_back(best);
    mated = LegalMoveList(board).size() == 0;
  }
  ASSERT_TRUE(mated) << "no mate after " << played.size() << " plies";
  EXPECT_TRUE(board.checkers());
  EXPECT_EQ(board.sideToMove, BLACK);
}

// A scratch folder of table files and odd entries under table names,
// removed with everything in it at the end.
class ScratchTableFolder {
 public:
  ScratchTableFolder() : path(makeScratchDirectory("e2e-tb")) {}
  ~ScratchTableFolder() {
    for (const std::string& e : entries)
      std::remove(e.c_str());  // files, FIFOs and empty directories alike
    rmdir(path.c_str());
  }
  bool copyTable(const std::string& name) {
    std::ifstream in(kTables + "/" + name, std::ios::binary);
    std::ofstream out(add(name), std::ios::binary);
    out << in.rdbuf();
    return bool(out);
  }
  bool fifo(const std::string& name) { return mkfifo(add(name).c_str(), 0600) == 0; }
  bool directory(const std::string& name) { return mkdir(add(name).c_str(), 0700) == 0; }

  const std::string path;

 private:
  const std::string& add(const std::string& name) {
    entries.push_back(path + "/" + name);
    return entries.back();
  }
  std::vector<std::string> entries;
};

// Names that are not regular files count as absent and the later folder's
// tables are used. These FIFOs have no writer: an engine that opened one
// would wait for ever on its command thread (the reads' safety limit then
// fails the test), at "SyzygyPath" for a ".rtbw", at the first "go" or "d"
// of that material for a ".rtbz".
TEST_F(TablebaseSession, NamesThatAreNotRegularFilesAreSkippedWithoutWaiting) {
  const struct {
    bool fifo;  // else a directory
    std::string name;
  } cases[] = { { true, "KQvK.rtbw" }, { true, "KQvK.rtbz" }, { false, "KQvK.rtbw" } };
  for (const auto& c : cases) {
    const std::string what = (c.fifo ? "FIFO " : "directory ") + c.name;
    ScratchTableFolder first, later;
    if (c.name != "KQvK.rtbw") {
      ASSERT_TRUE(first.copyTable("KQvK.rtbw"));
    }
    ASSERT_TRUE(c.fifo ? first.fifo(c.name) : first.directory(c.name)) << what;
    ASSERT_TRUE(later.copyTable("KQvK.rtbw"));
    ASSERT_TRUE(later.copyTable("KQvK.rtbz"));

    ASSERT_EQ(answer("setoption name SyzygyPath value " + first.path + ":" + later.path),
              Lines{ "info string Found 1 tablebases" })
        << what;
    engine.send("position fen 8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    engine.send("go depth 4");
    const Lines search = engine.readUntilPrefix("bestmove");
    ASSERT_FALSE(search.empty()) << what;
    ASSERT_TRUE(startsWith(search.back(), "bestmove")) << what;
    ASSERT_EQ(linesStartingWith(answer("d"), "Tablebases"),
              (Lines{ "Tablebases WDL:  Win (Success)", "Tablebases DTZ:   11 (Success)" }))
        << what;
  }
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0);
  EXPECT_EQ(engine.errorOutput(), "");
}

}  // namespace
