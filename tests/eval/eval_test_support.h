// Shared vocabulary of the evaluation tests: start-up tables built once, a
// position owned by an evaluation context ("set this FEN, evaluate it"), the
// evaluation gates for the length of a scope, and the colour-exchanged and
// left-right mirrored forms of a FEN under which a case must hold as well.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "board/movegen.h"
#include "eval/bitbase.h"
#include "eval/context.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"

// The start-up order of the engine for everything the evaluation reads.
inline void ensureEvalTables() {
  static const bool ready = [] {
    initPieceSquareTables();
    initBitboards();
    initBoardKeys();
    buildKpkBitbase();
    registerEndgames();
    return true;
  }();
  (void)ready;
}

inline Square sq(const char* text) { return makeSquare(File(text[0] - 'a'), Rank(text[1] - '1')); }

// A board with its one state record, owned by an evaluation context.
struct EvalPosition {
  BoardState state{};
  Board board{};

  EvalPosition(const std::string& fen, EvalContext& ctx, bool chess960 = false) {
    const bool ok = board.setFromFen(fen, chess960, &state, &ctx);
    EXPECT_TRUE(ok) << fen;
  }
  EvalPosition(const EvalPosition&) = delete;
  EvalPosition& operator=(const EvalPosition&) = delete;

  Value eval() const { return evaluate(board); }
  // The evaluation from white's point of view.
  Value whiteEval() const { return board.sideToMove == WHITE ? eval() : -eval(); }
  void setHalfmoveClock(int clock) { state.halfmoveClock = clock; }
};

// Evaluation gates and the network switch for the length of a scope.
class GateScope {
 public:
  GateScope(bool pieces, bool winnable, bool imbalance)
      : saved{ evalPiecesEnabled.load(), evalWinnableEnabled.load(), evalImbalanceEnabled.load() },
        savedNetwork(networkEnabled) {
    set(pieces, winnable, imbalance);
    networkEnabled = false;
  }
  ~GateScope() {
    set(saved[0], saved[1], saved[2]);
    networkEnabled = savedNetwork;
  }
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;

  static GateScope allOn() { return GateScope(true, true, true); }
  static GateScope allOff() { return GateScope(false, false, false); }

 private:
  static void set(bool pieces, bool winnable, bool imbalance) {
    evalPiecesEnabled = pieces;
    evalWinnableEnabled = winnable;
    evalImbalanceEnabled = imbalance;
  }
  bool saved[3];
  bool savedNetwork;
};

// A fresh context per fixture: the pawn table depends on the style tier that
// was current when an entry was computed.
class EvalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureEvalTables(); }
  void SetUp() override { ctx = std::make_unique<EvalContext>(); }

  std::unique_ptr<EvalPosition> at(const std::string& fen, bool chess960 = false) {
    return std::make_unique<EvalPosition>(fen, *ctx, chess960);
  }

  std::unique_ptr<EvalContext> ctx;
};

inline std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else
      word += c;
  }
  if (!word.empty())
    words.push_back(word);
  return words;
}

// The same position with the colours exchanged (ranks mirrored, the other side to move).
inline std::string colourFlippedFen(const std::string& fen) {
  BoardState st{};
  Board b{};
  b.setFromFen(fen, false, &st, nullptr);
  b.flipColours();
  return b.toFen();
}

// The position mirrored from left to right; castling rights are dropped, as
// they do not survive the mirror.
inline std::string fileMirroredFen(const std::string& fen) {
  const std::vector<std::string> w = splitWords(fen);
  // The squares from a1 to h8 ('.' empty), each rank read into its mirror file.
  std::string squares(64, '.');
  int rank = 7, file = 7;
  for (char c : w[0]) {
    if (c == '/') {
      --rank;
      file = 7;
    } else if (c >= '1' && c <= '8')
      file -= c - '0';
    else
      squares[size_t(rank * 8 + file--)] = c;
  }
  const std::string written = fenOfSquares(squares, true);
  const std::string placement = written.substr(0, written.find(' '));

  std::string ep = w.size() > 3 ? w[3] : "-";
  if (ep != "-")
    ep[0] = char('h' - (ep[0] - 'a'));
  std::string text = placement + " " + (w.size() > 1 ? w[1] : "w") + " - " + ep;
  for (size_t i = 4; i < w.size(); ++i)
    text += " " + w[i];
  return text;
}

// A form of a test position under which its expected value must hold too:
// the position itself, the colours exchanged (the value then belongs to
// `owner` black) and, where the rule does not depend on the files, mirrored
// from left to right.
struct PositionForm {
  std::string fen;
  Color owner;       // the colour the case's "white" numbers belong to
  const char* name;  // for failure messages
};

inline std::vector<PositionForm> symmetricForms(const std::string& fen, bool mirrored = true) {
  std::vector<PositionForm> forms = { { fen, WHITE, "as given" },
                                      { colourFlippedFen(fen), BLACK, "colours exchanged" } };
  if (mirrored)
    forms.push_back({ fileMirroredFen(fen), WHITE, "mirrored" });
  return forms;
}
