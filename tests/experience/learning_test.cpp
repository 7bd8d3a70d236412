// Learning in the game flow: which searches leave a record, when a game is
// decided and saved, what "quit", "ucinewgame", "Read only learning" and the
// benchmark do with the experience, the scope that keeps a game's learning
// state aside, the arithmetic of the Self mode's
// back-propagation, the probe flags, and the zero-window node's use of an
// entry, whose move and score it checks like a hash-table result.
#include <regex>

#include "experience_fixture.h"
#include "frontend/uci.h"
#include "protocol/uci_text.h"
#include "search/stack.h"
#include "search/tt.h"

namespace {

// White is more than nine pawns up: a search's score decides the game.
constexpr const char* kDecidedFen = "k7/8/8/8/8/8/8/KQQR4 w - - 0 1";

void setLearning(const char* value) { optionTable.find("Persisted learning")->assign(value); }

std::string bestMoveText(const std::string& output) {
  std::smatch m;
  return std::regex_search(output, m, std::regex("bestmove (\\S+)")) ? m[1].str() : std::string();
}

TEST_F(ExperienceTest, BackPropagationBlendsEachScoreWithItsSuccessor) {
  struct {
    std::vector<int> queued;
    std::vector<int> stored;  // for all but the last record
  } cases[] = {
      {{0, 208}, {101}},
      {{500, 1000}, {742}},
      {{-500, -1000}, {-742}},
      {{100, 200, 300}, {170, 247}},
      {{300}, {}},
      {{}, {}},
      // Scores from a file may be any 32-bit value: the blend is computed in
      // 64 bits, and the result is never past them.
      {{40000000, 0}, {19999998}},
      {{0, 40000000}, {19799998}},
      {{21474836, 21474836}, {21367459}},
      {{2147483647, 2147483647}, {2136746227}},
      {{-2147483647 - 1, -2147483647 - 1}, {-2136746227}},
  };
  learningMode = LearningMode::Self;
  for (const auto& c : cases) {
    experienceTable.clear();
    for (size_t i = 0; i < c.queued.size(); ++i)
      gameRecords.push_back(record(Key(i + 1), 796, 10, c.queued[i]));
    backPropagateLearning();
    EXPECT_TRUE(gameRecords.empty());
    EXPECT_EQ(experienceTable.size(), c.stored.size());
    for (size_t i = 0; i < c.stored.size(); ++i) {
      const PositionExperience* p = findExperience(Key(i + 1));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->best.score, c.stored[i]) << "record " << i << " of " << c.queued.size();
    }
  }
}

TEST_F(ExperienceTest, OnlySearchesDeeperThanFourLeaveARecord) {
  setLearning("Standard");
  const Key start = keyOf("position startpos");
  command("go depth 4");
  EXPECT_EQ(findExperience(start), nullptr);

  const std::string output = command("go depth 5");
  const PositionExperience* p = findExperience(start);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(p->best.depth, 5);
  EXPECT_EQ(formatMove(Move(p->best.move), false), bestMoveText(output));
  EXPECT_EQ(p->best.performance, 100);
  EXPECT_EQ(p->entries.size(), 1u);
  // Nothing is written until the game ends.
  EXPECT_FALSE(fileExists(kExperienceFile));
}

TEST_F(ExperienceTest, SelfModeQueuesTheStoredValueOfAKnownMove) {
  setLearning("Self");
  command("position startpos");
  const Move e2e4 = parseMove(board, "e2e4"), d2d4 = parseMove(board, "d2d4");
  experienceTable.add(record(board.key(), int(e2e4), 9, 77));

  learningSearchEndStep(board, 6, 123, e2e4);
  learningSearchEndStep(board, 6, 123, d2d4);
  learningSearchEndStep(board, 4, 123, d2d4);  // too shallow
  ASSERT_EQ(gameRecords.size(), 2u);
  EXPECT_EQ(gameRecords[0], record(board.key(), int(e2e4), 6, 77));
  EXPECT_EQ(gameRecords[1], record(board.key(), int(d2d4), 6, 123));
  // The queue enters the table only when the game ends.
  EXPECT_EQ(findExperience(board.key())->entries.size(), 1u);
}

TEST_F(ExperienceTest, SelfModeStoresTheGameWhenItEnds) {
  setLearning("Self");
  const Key first = keyOf("position startpos");
  command("go depth 5");
  const Key second = keyOf("position startpos moves e2e4");
  command("go depth 5");
  ASSERT_EQ(gameRecords.size(), 2u);
  const int s = gameRecords[0].score * 100 / 208, later = gameRecords[1].score * 100 / 208;
  const int blended = int(later * 0.99 * 0.5 + s * 0.5) * 208 / 100;

  command("ucinewgame");
  EXPECT_TRUE(gameRecords.empty());
  const std::map<Key, Records> saved = recordsByKey(kExperienceFile);
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved.count(first), 1u);
  EXPECT_EQ(saved.at(first)[0].score, blended);
  EXPECT_EQ(saved.count(second), 0u);
}

TEST_F(ExperienceTest, ADecidedGameIsSavedOnceAndTakesNoMoreRecords) {
  setLearning("Standard");
  const Key decided = keyOf(std::string("position fen ") + kDecidedFen);
  command("go depth 6");
  EXPECT_TRUE(learningSavedThisGame);
  ASSERT_EQ(recordsByKey(kExperienceFile).count(decided), 1u);

  // The later searches of the game record nothing and save nothing; neither does "quit".
  std::filesystem::remove(kExperienceFile);
  const Key later = keyOf(std::string("position fen ") + kDecidedFen + " moves d1d2 a8a7");
  command("go depth 6");
  EXPECT_EQ(findExperience(later), nullptr);
  EXPECT_FALSE(fileExists(kExperienceFile));
  command("quit");
  EXPECT_FALSE(fileExists(kExperienceFile));

  // A new game saves again and takes records again.
  command("ucinewgame");
  EXPECT_FALSE(learningSavedThisGame);
  EXPECT_EQ(recordsByKey(kExperienceFile).count(decided), 1u);
}

TEST_F(ExperienceTest, QuitSavesAGameThatWasNotDecided) {
  setLearning("Standard");
  const Key start = keyOf("position startpos");
  command("go depth 5");
  command("quit");
  EXPECT_EQ(recordsByKey(kExperienceFile).count(start), 1u);
}

TEST_F(ExperienceTest, WhatDecidesAGame) {
  BoardState st;
  Board b;
  struct {
    const char* fen;
    Value score;
    bool decided;
  } cases[] = {
      {kStartFen, 1872, false},
      {kStartFen, 1873, true},
      {kStartFen, -1873, true},
      {kStartFen, kValueNone, false},
      {kStartFen, -kValueInfinite, true},  // no legal move at the root
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 251", 0, false},  // game ply 500
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 251", 0, true},  // game ply 501
      {"k7/8/8/8/8/8/8/K7 w - - 0 1", 0, false},  // no tablebases: never by the piece count
  };
  for (const auto& c : cases) {
    b.setFromFen(c.fen, false, &st, threadPool.main());
    EXPECT_EQ(isGameDecided(b, c.score), c.decided) << c.fen << " score " << c.score;
  }
}

TEST_F(ExperienceTest, ReadOnlyLearningConsultsButNeverWrites) {
  const Key start = keyOf("position startpos");
  writeRecords(kExperienceFile, {record(start, int(parseMove(board, "e2e4")), 30, 20)});
  const std::string stored = fileBytes(kExperienceFile);
  optionTable.find("Read only learning")->assign("true");
  setLearning("Standard");

  command("position startpos");
  command("go depth 5");
  EXPECT_EQ(experienceTable.size(), 1u);
  EXPECT_TRUE(experienceProbeEnabled);  // the table answered at the root

  command(std::string("position fen ") + kDecidedFen);
  command("go depth 6");
  EXPECT_TRUE(learningSavedThisGame);
  EXPECT_EQ(experienceTable.size(), 1u);
  command("ucinewgame");
  command("quit");
  EXPECT_EQ(fileBytes(kExperienceFile), stored);
  EXPECT_FALSE(fileExists(kExperienceNewFile));
}

TEST_F(ExperienceTest, ProbesPauseAfterASearchWithoutAnAnswer) {
  setLearning("Standard");
  command("position startpos");
  learningSearchStartStep(board);
  learningSearchEndStep(board, 3, 0, MOVE_NONE);
  EXPECT_FALSE(experienceProbeEnabled);
  // Many pieces: the pause goes on.
  learningSearchStartStep(board);
  EXPECT_FALSE(experienceProbeEnabled);
  // At most eight pieces other than pawns: the table is asked again.
  command("position fen 4k3/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQ - 0 1");
  learningSearchStartStep(board);
  EXPECT_TRUE(experienceProbeEnabled);
  // As after a new game.
  experienceProbeEnabled = false;
  command("ucinewgame");
  EXPECT_TRUE(experienceProbeEnabled);
}

// The zero-window node ends on a usable entry with its score; a score no
// search can produce is no score, and a move that is not legal in the
// position is never rewarded (nor used as the hash move).
TEST_F(ExperienceTest, ZeroWindowNodesEndOnUsableEntriesOnly) {
  const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
  setLearning("Standard");
  Thread& thread = *threadPool.main();
  static SearchStack stack;
  Move line[params::kLineCapacity];
  BoardState st;
  Board b;
  b.setFromFen(fen, false, &st, &thread);
  const Move quiet = parseMove(b, "b1c3"), illegal = makeMove(SQ_A1, SQ_A5);
  struct {
    int move, depth, score, halfmoveClock;
    bool ends;
  } cases[] = {
      {quiet, 20, 123, 2, true},           {quiet, 20, -77, 2, true},
      {int(illegal), 20, 123, 2, true},    {quiet, 4, 123, 2, false},
      {quiet, 20, kValueNone, 2, false},   {quiet, 20, 5000000, 2, false},
      {quiet, 20, -32768, 2, false},       {quiet, 20, 123, 90, false},
      {int(quiet) | 0x10000, 20, 123, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("move " + std::to_string(c.move) + " depth " + std::to_string(c.depth) + " score " +
                 std::to_string(c.score) + " clock " + std::to_string(c.halfmoveClock));
    clearSearch();
    experienceTable.clear();
    const std::string withClock = std::string(fen).substr(0, std::string(fen).rfind(" 2 3")) + " " +
                                  std::to_string(c.halfmoveClock) + " 3";
    b.setFromFen(withClock, false, &st, &thread);
    experienceTable.add(record(b.key(), c.move, c.depth, c.score));
    learningEnabled = experienceProbeEnabled = true;
    experienceHitThisSearch = false;
    searchLimits = SearchLimits();
    threadPool.stop = false;
    thread.iterationDepth = 1;
    thread.nullVerifyMinPly = 0;
    stack.reset(thread);
    // One ply below the root, the root frame looking like the frames above it.
    SearchStackFrame* frame = stack.root() + 1;
    stack.root()->followUpRow = stack.frames[0].followUpRow;
    frame->ply = 1;
    frame->line = line;

    const Value v = searchZeroWindow(b, frame, 0, 1, 5, true);
    EXPECT_TRUE(experienceHitThisSearch);
    EXPECT_LE(std::abs(v), kValueMate);
    if (c.ends) {
      EXPECT_EQ(v, c.score);
      // Only a legal quiet move is rewarded (or punished) for the score.
      const int history = int(thread.quietHistory[WHITE][fromTo(quiet)]);
      EXPECT_EQ(history > 0, c.move == int(quiet) && c.score >= 1) << history;
      EXPECT_EQ(history < 0, c.move == int(quiet) && c.score < 1) << history;
    } else
      EXPECT_NE(v, c.score);
    EXPECT_EQ(int(thread.quietHistory[WHITE][fromTo(illegal)]), 0);
  }
  learningEnabled = false;
}

// The game's learning state as a whole, for comparing before and after.
struct GameLearning {
  bool savedThisGame, probeEnabled, hitThisSearch, savesSuspended;
  Records queue;

  static GameLearning now() {
    return {learningSavedThisGame, experienceProbeEnabled, experienceHitThisSearch.load(), learningSavesSuspended,
            gameRecords};
  }
  void set() const {
    learningSavedThisGame = savedThisGame;
    experienceProbeEnabled = probeEnabled;
    experienceHitThisSearch = hitThisSearch;
    learningSavesSuspended = savesSuspended;
    gameRecords = queue;
  }
  bool operator==(const GameLearning& o) const {
    return savedThisGame == o.savedThisGame && probeEnabled == o.probeEnabled && hitThisSearch == o.hitThisSearch &&
           savesSuspended == o.savesSuspended && queue == o.queue;
  }
};

std::ostream& operator<<(std::ostream& os, const GameLearning& g) {
  return os << "{saved " << g.savedThisGame << ", probing " << g.probeEnabled << ", hit " << g.hitThisSearch
            << ", saves suspended " << g.savesSuspended << ", " << g.queue.size() << " queued}";
}

// Games played within a scope (decided positions, their new games) change
// every part of the learning state; the scope's end puts back the game's
// own state exactly, whatever it was, also for a scope within a scope. While
// it lives, the games within start with an empty queue and save nothing.
TEST_F(ExperienceTest, ALearningStateScopePutsTheGamesStateBack) {
  const Records queue = {record(1111, 796, 9, 40), record(2222, 1804, 9, -20)};
  const struct {
    const char* mode;
    GameLearning game;
  } cases[] = {
      {"Standard", {false, true, false, false, {}}},
      {"Standard", {true, false, true, false, {}}},
      {"Standard", {false, false, false, true, {}}},
      {"Self", {false, true, true, false, queue}},
      {"Self", {true, false, false, false, {queue[0]}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + ::testing::PrintToString(c.game));
    resetLearning();
    setLearning(c.mode);
    c.game.set();
    {
      const LearningStateScope scope;
      EXPECT_TRUE(gameRecords.empty());
      EXPECT_TRUE(learningSavesSuspended);
      for (const char* position : {"position startpos", "position fen k7/8/8/8/8/8/8/KQQR4 w - - 0 1"}) {
        command(position);
        command("go depth 6");
        learningNewGameStep(false);
        clearSearch();
        command(std::string("position fen ") + kDecidedFen);
        command("go depth 6");
        EXPECT_TRUE(learningSavedThisGame);
        const GameLearning within = GameLearning::now();
        {
          const LearningStateScope inner;
          command("go depth 6");
          gameRecords.push_back(record(3333, 796, 9, 1));
          experienceProbeEnabled = !within.probeEnabled;
          experienceHitThisSearch = !within.hitThisSearch;
          learningSavedThisGame = !within.savedThisGame;
          learningSavesSuspended = false;
        }
        EXPECT_EQ(GameLearning::now(), within);
      }
      EXPECT_FALSE(fileExists(kExperienceFile));
      EXPECT_FALSE(fileExists(kExperienceNewFile));
    }
    EXPECT_EQ(GameLearning::now(), c.game);
    setLearning("Off");
  }
}

// The benchmark records and consults like any search, but writes no file:
// neither at its new games nor when one of its positions decides the game.
// The game it interrupts goes on as it was: decided or not, with its probe
// flag and its Self mode queue, so that its experience is still saved (once).
TEST_F(ExperienceTest, TheBenchmarkNeverSavesAndLeavesTheGameAsItWas) {
  const Records queue = {record(1111, 796, 9, 40), record(2222, 1804, 9, -20)};
  struct {
    const char* mode;
    bool decided, probing;
    Records queued;
  } cases[] = {
      {"Standard", false, true, {}},
      {"Standard", false, false, {}},
      {"Standard", true, false, {}},
      {"Self", false, true, queue},
      {"Self", true, false, {queue[0]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.decided ? ", decided" : "") + (c.probing ? ", probing" : ""));
    resetLearning();
    setLearning(c.mode);
    command(std::string("position fen ") + kDecidedFen);
    learningSavedThisGame = c.decided;
    experienceProbeEnabled = c.probing;
    gameRecords = c.queued;

    std::istringstream args("16 1 6 current depth");
    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    runBench(board, args, states);
    std::cout.rdbuf(saved);
    board.thread = threadPool.main();

    // Standard mode records the benchmark's search (Self mode queued it).
    EXPECT_EQ(findExperience(board.key()) != nullptr, std::string(c.mode) == "Standard");
    EXPECT_FALSE(fileExists(kExperienceFile));
    EXPECT_FALSE(fileExists(kExperienceNewFile));
    EXPECT_EQ(learningSavedThisGame, c.decided);
    EXPECT_EQ(experienceProbeEnabled, c.probing);
    EXPECT_EQ(gameRecords, c.queued);

    // Afterwards the game flow saves as usual: "quit" unless the game was
    // decided (its save is done), with the game's queue in Self mode.
    command("quit");
    EXPECT_EQ(fileExists(kExperienceFile), !c.decided);
    if (!c.decided && c.queued.size() > 1) {
      EXPECT_EQ(recordsByKey(kExperienceFile).count(c.queued[0].key), 1u);
    }
    std::filesystem::remove(kExperienceFile);
    setLearning("Off");
  }
}

}  // namespace
