// Move generation: the exact orders, what each staged generator includes,
// evasions, quiet checks and the legality filter.
#include "board/movegen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_test_support.h"

namespace {

using Generator = ScoredMove* (*)(const Board&, ScoredMove*);

std::string generated(const Board& b, Generator gen) {
  ScoredMove list[kMaxMoves];
  return listText(list, gen(b, list), b.chess960);
}

// The moves of one generator that start on a square, in order.
std::string generatedFrom(const Board& b, Generator gen, Square from) {
  ScoredMove list[kMaxMoves];
  ScoredMove* end = gen(b, list);
  std::string text;
  for (ScoredMove* it = list; it != end; ++it)
    if (fromSquare(it->move) == from)
      text += (text.empty() ? "" : " ") + moveText(it->move);
  return text;
}

class MoveGeneration : public ::testing::Test {
 protected:
  void SetUp() override { ensureBoardTables(); }
};

TEST_F(MoveGeneration, StartPositionOrder) {
  GameLine line;
  const LegalMoveList legal(line.board);
  EXPECT_EQ(listText(legal.begin(), legal.end()),
            "a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4 b1a3 b1c3 g1f3 g1h3");
  EXPECT_EQ(legal.size(), 20u);
  EXPECT_EQ(countLeaves(line.board, 2), 400u);
}

TEST_F(MoveGeneration, PieceListOrderDecidesTheOrderOfPieces) {
  // The knight that moved keeps its slot; a captured one's slot goes to the last knight.
  GameLine line("4k3/8/8/8/8/8/8/NN2K2N w - - 0 1");
  EXPECT_EQ(generatedFrom(line.board, generateNonEvasions, SQ_A1), "a1c2 a1b3");
  ASSERT_TRUE(line.play("a1b3 e8d8"));
  ScoredMove list[kMaxMoves];
  ScoredMove* end = generateNonEvasions(line.board, list);
  std::vector<Square> knightOrigins;
  for (ScoredMove* it = list; it != end; ++it)
    if (typeOf(line.board.movedPiece(it->move)) == KNIGHT &&
        (knightOrigins.empty() || knightOrigins.back() != fromSquare(it->move)))
      knightOrigins.push_back(fromSquare(it->move));
  EXPECT_EQ(knightOrigins, (std::vector<Square>{ SQ_B3, SQ_B1, SQ_H1 }));
}

TEST_F(MoveGeneration, PromotionOrders) {
  struct Case {
    const char* fen;
    const char* nonEvasions;
    const char* captures;
    const char* quiets;
  };
  const Case cases[] = {
    // A knight on g8 would attack the king on h6.
    { "8/6P1/7k/8/8/8/8/K7 w - - 0 1", "g7g8q g7g8n g7g8r g7g8b", "g7g8q g7g8n", "g7g8r g7g8b" },
    { "8/6P1/8/8/8/8/8/k6K w - - 0 1", "g7g8q g7g8r g7g8b g7g8n", "g7g8q", "g7g8r g7g8b g7g8n" },
    // Right capture (towards h), then left capture, then the push.
    { "3nkn2/4P3/8/8/8/8/8/K7 w - - 0 1",
      "e7f8q e7f8r e7f8b e7f8n e7d8q e7d8r e7d8b e7d8n",
      "e7f8q e7d8q", "e7f8r e7f8b e7f8n e7d8r e7d8b e7d8n" },
    // For black the right capture points towards the a-file.
    { "k7/8/8/8/8/8/4p3/3N1N1K b - - 0 1",
      "e2d1q e2d1r e2d1b e2d1n e2f1q e2f1r e2f1b e2f1n e2e1q e2e1r e2e1b e2e1n",
      "e2d1q e2f1q e2e1q", "e2d1r e2d1b e2d1n e2f1r e2f1b e2f1n e2e1r e2e1b e2e1n" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    GameLine line(c.fen);
    ASSERT_TRUE(line.ok);
    const Square pawn = lsb(line.board.pieces(line.board.sideToMove, PAWN));
    EXPECT_EQ(generatedFrom(line.board, generateNonEvasions, pawn), c.nonEvasions);
    EXPECT_EQ(generatedFrom(line.board, generateCaptures, pawn), c.captures);
    EXPECT_EQ(generatedFrom(line.board, generateQuiets, pawn), c.quiets);
  }
}

TEST_F(MoveGeneration, EvasionOrder) {
  // King steps off the bishop's diagonal first, then the block and the capture.
  GameLine line("4k3/8/8/8/1b6/8/N1P5/4K3 w - - 0 1");
  EXPECT_EQ(generated(line.board, generateEvasions), "e1d1 e1f1 e1e2 e1f2 c2c3 a2c3 a2b4");
  EXPECT_EQ(generated(line.board, generateLegal), "e1d1 e1f1 e1e2 e1f2 c2c3 a2c3 a2b4");
}

TEST_F(MoveGeneration, DoubleCheckLeavesOnlyKingMoves) {
  GameLine line("4k3/8/8/8/1b6/5N2/8/r3K3 w - - 0 1");
  ASSERT_TRUE(moreThanOne(line.board.checkers()));
  EXPECT_EQ(generated(line.board, generateEvasions), "e1e2 e1f2");
  EXPECT_EQ(generated(line.board, generateLegal), "e1e2 e1f2");
}

TEST_F(MoveGeneration, DoubleCheckFromBothSidesOfTheKing) {
  // The king may not take the adjacent rook: the other rook sees the square
  // once the king has left e2. (d1 and f1 fail the legality test and are
  // replaced by the last moves of the list.)
  GameLine line("4r3/8/8/8/8/8/4K3/4r2k w - - 0 1");
  ASSERT_TRUE(moreThanOne(line.board.checkers()));
  EXPECT_EQ(generated(line.board, generateEvasions), "e2d1 e2f1 e2d2 e2f2 e2d3 e2f3");
  EXPECT_EQ(generated(line.board, generateLegal), "e2f3 e2d3 e2d2 e2f2");
  EXPECT_EQ(countLeaves(line.board, 1), 4u);
  // The same with a pawn in front of the king and the bishop behind it.
  GameLine pawn("8/8/8/5p2/4K3/8/8/1b5k w - - 0 1");
  ASSERT_TRUE(moreThanOne(pawn.board.checkers()));
  EXPECT_FALSE(LegalMoveList(pawn.board).contains(makeMove(SQ_E4, SQ_F5)));
  EXPECT_EQ(generated(pawn.board, generateLegal), "e4e3 e4f3 e4d4 e4f4 e4d5 e4e5");
}

TEST_F(MoveGeneration, EnPassantAsAnEvasion) {
  // The pawn that just moved gives check: taking it en passant answers it.
  GameLine pawnCheck("4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 2");
  ASSERT_TRUE(pawnCheck.board.checkers());
  EXPECT_NE(generated(pawnCheck.board, generateEvasions).find("e5d6"), std::string::npos);
  EXPECT_TRUE(LegalMoveList(pawnCheck.board).contains(makeMove<EN_PASSANT>(SQ_E5, SQ_D6)));
  // A slider gives check: en passant cannot answer it.
  GameLine sliderCheck("4k3/8/8/3pP3/q3K3/8/8/8 w - d6 0 2");
  ASSERT_TRUE(sliderCheck.board.checkers());
  EXPECT_EQ(generated(sliderCheck.board, generateEvasions).find("e5d6"), std::string::npos);
}

TEST_F(MoveGeneration, KingCannotRetreatAlongTheCheckingFile) {
  GameLine line("4r3/8/8/8/4K3/8/8/k7 w - - 0 1");
  EXPECT_EQ(generated(line.board, generateEvasions), "e4d3 e4f3 e4d4 e4f4 e4d5 e4f5");
}

TEST_F(MoveGeneration, LegalityFilterMovesTheLastMoveIntoAGap) {
  // No pinned piece: only king moves are tested; each failing one takes the
  // list's last move, which is then tested in its place.
  for (const char* fen : { "4k3/8/8/8/8/8/P2r4/4K2R w K - 0 1", "4k3/8/8/8/8/8/3r1P2/R3K2R w KQ - 0 1" }) {
    GameLine line(fen);
    ASSERT_TRUE(line.ok);
    const Board& b = line.board;
    ASSERT_FALSE(b.blockersForKing(WHITE) & b.pieces(WHITE));
    ScoredMove pseudo[kMaxMoves];
    ScoredMove* last = generateNonEvasions(b, pseudo);
    for (ScoredMove* it = pseudo; it != last;)
      if (fromSquare(it->move) == b.kingSquare(WHITE) && !b.isLegal(it->move))
        it->move = (--last)->move;
      else
        ++it;
    const LegalMoveList legal(b);
    EXPECT_EQ(listText(legal.begin(), legal.end()), listText(pseudo, last)) << fen;
    EXPECT_LT(legal.size(), size_t(generateNonEvasions(b, pseudo) - pseudo));
  }
}

TEST_F(MoveGeneration, QuietChecksDiscoveredFirst) {
  // The knight blocks the bishop's diagonal to the king: all its moves check.
  GameLine line("7k/8/8/8/3N4/8/1B6/K7 w - - 0 1");
  const std::string checks = generated(line.board, generateQuietChecks);
  const std::string knightMoves = "d4c2 d4e2 d4b3 d4f3 d4b5 d4f5 d4c6 d4e6";
  EXPECT_EQ(checks.substr(0, knightMoves.size()), knightMoves);
  EXPECT_EQ(checks.find("d4", knightMoves.size()), std::string::npos);
}

TEST_F(MoveGeneration, CastlingPathsAndAttackedSquares) {
  // Queen side is blocked by the b1 knight; king side crosses the attacked f1.
  GameLine line("4k3/8/8/8/8/8/5r2/RN2K2R w KQ - 0 1");
  const std::string pseudo = generated(line.board, generateNonEvasions);
  EXPECT_NE(pseudo.find("e1g1"), std::string::npos);
  EXPECT_EQ(pseudo.find("e1c1"), std::string::npos);
  EXPECT_EQ(generated(line.board, generateQuiets).find("e1c1"), std::string::npos);
  EXPECT_FALSE(LegalMoveList(line.board).contains(makeMove<CASTLING>(SQ_E1, SQ_H1)));
  EXPECT_EQ(generated(line.board, generateCaptures).find("e1g1"), std::string::npos);
}

// Properties of the staged generators at every node of some small trees.
void checkGenerators(Board& b, int depth) {
  ScoredMove a[kMaxMoves], c[kMaxMoves], q[kMaxMoves], all[kMaxMoves];
  const std::string where = b.toFen();
  if (b.checkers()) {
    ScoredMove* end = generateEvasions(b, a);
    std::multiset<Move> legal;
    for (ScoredMove* it = a; it != end; ++it)
      if (b.isLegal(it->move)) {
        EXPECT_TRUE(b.isPseudoLegal(it->move)) << where << " " << moveText(it->move);
        legal.insert(it->move);
      }
    const LegalMoveList list(b);
    EXPECT_EQ(legal, moveSet(list.begin(), list.end())) << where;
  } else {
    ScoredMove* captureEnd = generateCaptures(b, c);
    ScoredMove* quietEnd = generateQuiets(b, q);
    ScoredMove* allEnd = generateNonEvasions(b, all);
    std::multiset<Move> joined = moveSet(c, captureEnd);
    const std::multiset<Move> quiets = moveSet(q, quietEnd);
    joined.insert(quiets.begin(), quiets.end());
    EXPECT_EQ(joined, moveSet(all, allEnd)) << where;
    for (ScoredMove* it = c; it != captureEnd; ++it) {
      const Move m = it->move;
      EXPECT_TRUE(b.isCapture(m) || (kindOf(m) == PROMOTION && (promotionType(m) == QUEEN || promotionType(m) == KNIGHT)))
          << where << " " << moveText(m);
    }
    for (ScoredMove* it = q; it != quietEnd; ++it)
      EXPECT_TRUE(!b.isCapture(it->move) || kindOf(it->move) == PROMOTION) << where << " " << moveText(it->move);

    // Quiet checks are quiet moves that check; only discovering king moves may be missing.
    ScoredMove* checkEnd = generateQuietChecks(b, a);
    std::multiset<Move> expected;
    for (ScoredMove* it = q; it != quietEnd; ++it)
      if (kindOf(it->move) == NORMAL && b.givesCheck(it->move))
        expected.insert(it->move);
    for (ScoredMove* it = a; it != checkEnd; ++it) {
      EXPECT_EQ(expected.count(it->move), 1u) << where << " " << moveText(it->move);
      expected.erase(it->move);
    }
    for (Move m : expected)
      EXPECT_EQ(typeOf(b.movedPiece(m)), KING) << where << " " << moveText(m);
  }
  if (depth == 0 || ::testing::Test::HasFailure())
    return;
  for (const ScoredMove& m : LegalMoveList(b)) {
    BoardState st;
    b.makeMoveComputingCheck(m.move, st);
    checkGenerators(b, depth - 1);
    b.unmakeMove(m.move);
  }
}

TEST_F(MoveGeneration, StagedGeneratorsCoverThePseudoLegalMovesOnce) {
  const char* const fens[][2] = {
    { kKiwipeteFen, "2" },
    { "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "3" },
    { "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", "2" },
    { "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", "2" },
    { "7k/8/8/8/3N4/8/1B6/K5R1 w - - 0 1", "2" },
    { "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", "2" },
  };
  for (const auto& f : fens) {
    GameLine line(f[0]);
    ASSERT_TRUE(line.ok) << f[0];
    checkGenerators(line.board, std::stoi(f[1]));
  }
}

}  // namespace
