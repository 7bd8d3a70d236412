// Board queries: move playability, legality and checks over every move code,
// static exchange against a brute-force exchange, draws, repetitions, king
// siege and line blockers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board_test_support.h"
#include "support/perft_file.h"

namespace {

class Queries : public ::testing::Test {
 protected:
  void SetUp() override { ensureBoardTables(); }
};

// Positions with castling (both forms), en passant, promotions, checks,
// double checks and pins.
const char* const kSweepPositions[][2] = {
  { kStartFen, "" },
  { kKiwipeteFen, "" },
  { "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "" },
  { "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", "" },
  { "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", "" },
  { "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", "" },
  { "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", "" },
  { "8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", "" },
  { "r3k2r/8/8/8/3pPp2/8/8/R3K1RR b KQkq e3 0 1", "" },
  { "4k3/8/8/8/8/8/4q3/R3K2R w KQ - 0 1", "" },
  { "4k3/8/5n2/8/8/8/4r3/R3K2R w KQ - 0 1", "" },
  { "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", "" },
  { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", "960" },
  { "1r2k1r1/8/8/8/8/8/8/R3K1R1 w GAgb - 0 1", "960" },
  { "2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", "960" },
};

TEST_F(Queries, EveryMoveCodeIsPlayableExactlyWhenItIsLegal) {
  for (const auto& p : kSweepPositions) {
    SCOPED_TRACE(p[0]);
    GameLine line(p[0], std::string(p[1]) == "960");
    ASSERT_TRUE(line.ok);
    Board& b = line.board;
    const LegalMoveList legal(b);
    for (int code = 0; code < 65536; ++code) {
      const Move m = Move(code);
      const bool playable = b.isPseudoLegal(m) && b.isLegal(m);
      ASSERT_EQ(playable, legal.contains(m)) << moveText(m, b.chess960) << " kind " << (code >> 14);
    }
    for (const ScoredMove& m : legal) {
      const bool check = b.givesCheck(m.move);
      BoardState st;
      b.makeMove(m.move, st, true);
      const bool checked = st.checkers != 0;
      b.unmakeMove(m.move);
      ASSERT_EQ(check, checked) << moveText(m.move, b.chess960);
    }
  }
}

TEST_F(Queries, PseudoLegalRejections) {
  GameLine promotion("4k3/2P5/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_FALSE(promotion.board.isPseudoLegal(makeMove(SQ_C7, SQ_C8)));
  EXPECT_TRUE(promotion.board.isPseudoLegal(makeMove<PROMOTION>(SQ_C7, SQ_C8, QUEEN)));
  // Promotion bits on a normal move.
  EXPECT_FALSE(promotion.board.isPseudoLegal(Move(makeMove(SQ_E1, SQ_E2) | (3 << 12))));

  GameLine start;
  EXPECT_FALSE(start.board.isPseudoLegal(makeMove(SQ_E7, SQ_E5)));  // the opponent's pawn
  EXPECT_FALSE(start.board.isPseudoLegal(makeMove(SQ_E3, SQ_E4)));  // an empty origin
  EXPECT_FALSE(start.board.isPseudoLegal(makeMove(SQ_D1, SQ_D2)));  // onto an own piece
  EXPECT_FALSE(start.board.isPseudoLegal(makeMove(SQ_C1, SQ_E3)));  // through a piece
  EXPECT_TRUE(start.board.isPseudoLegal(makeMove(SQ_E2, SQ_E4)));

  // Double check: only the king may move.
  GameLine doubleCheck("4k3/8/8/8/1b6/5N2/8/r3K3 w - - 0 1");
  ASSERT_TRUE(moreThanOne(doubleCheck.board.checkers()));
  EXPECT_FALSE(doubleCheck.board.isPseudoLegal(makeMove(SQ_F3, SQ_D2)));
  EXPECT_TRUE(doubleCheck.board.isPseudoLegal(makeMove(SQ_E1, SQ_E2)));
  EXPECT_FALSE(doubleCheck.board.isPseudoLegal(makeMove(SQ_E1, SQ_D1)));
  EXPECT_FALSE(doubleCheck.board.isPseudoLegal(makeMove(SQ_E1, SQ_F1)));  // behind the king on the rook's rank
}

TEST_F(Queries, GivesCheckExamples) {
  struct Case {
    const char* fen;
    Move move;
    bool checks;
  };
  const Case cases[] = {
    // The knight leaves the rook's file.
    { "4k3/8/8/8/4N3/8/8/4R1K1 w - - 0 1", makeMove(SQ_E4, SQ_C3), true },
    // The king steps along the line it blocks: no discovery.
    { "4k3/8/8/8/8/8/4K3/4R3 w - - 0 1", makeMove(SQ_E2, SQ_E3), false },
    { "4k3/8/8/8/8/8/4K3/4R3 w - - 0 1", makeMove(SQ_E2, SQ_D3), true },
    // Castling puts the rook on the king's file.
    { "5k2/8/8/8/8/8/8/4K2R w K - 0 1", makeMove<CASTLING>(SQ_E1, SQ_H1), true },
    { "6k1/8/8/8/8/8/8/4K2R w K - 0 1", makeMove<CASTLING>(SQ_E1, SQ_H1), false },
    // En passant clears the rank of both pawns.
    { "8/8/8/R1pP3k/8/8/8/4K3 w - c6 0 1", makeMove<EN_PASSANT>(SQ_D5, SQ_C6), true },
    { "8/8/8/2pP3k/8/8/8/4K3 w - c6 0 1", makeMove<EN_PASSANT>(SQ_D5, SQ_C6), false },
    // Promotions check by the new piece through the pawn's old square.
    { "3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", makeMove<PROMOTION>(SQ_B7, SQ_B8, QUEEN), true },
    { "3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", makeMove<PROMOTION>(SQ_B7, SQ_B8, BISHOP), false },
    { "8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", makeMove<PROMOTION>(SQ_B7, SQ_B8, KNIGHT), true },
  };
  for (const Case& c : cases) {
    GameLine line(c.fen);
    ASSERT_TRUE(line.ok) << c.fen;
    ASSERT_TRUE(LegalMoveList(line.board).contains(c.move)) << c.fen;
    EXPECT_EQ(line.board.givesCheck(c.move), c.checks) << c.fen << " " << moveText(c.move);
  }
}

TEST_F(Queries, EnPassantExposingTheKingAlongTheRankIsIllegal) {
  GameLine line("8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1");
  const Move ep = makeMove<EN_PASSANT>(SQ_B5, SQ_C6);
  ASSERT_EQ(line.board.enPassantSquare(), SQ_C6);
  EXPECT_TRUE(line.board.isPseudoLegal(ep) == false);
  EXPECT_FALSE(line.board.isLegal(ep));
  EXPECT_FALSE(LegalMoveList(line.board).contains(ep));
}

TEST_F(Queries, CastlingLegality) {
  // Through an attacked square (f1) and onto an attacked square (c1).
  GameLine line("2r1kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1");
  EXPECT_FALSE(line.board.isLegal(makeMove<CASTLING>(SQ_E1, SQ_H1)));
  EXPECT_FALSE(line.board.isLegal(makeMove<CASTLING>(SQ_E1, SQ_A1)));
  // b1 attacked does not matter: the king does not cross it.
  GameLine b1("1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
  EXPECT_TRUE(b1.board.isLegal(makeMove<CASTLING>(SQ_E1, SQ_A1)));
  // Chess960: the castling rook on b1 hides an enemy rook on a1's file... the
  // king's target c1 is attacked along the rank once the b1 rook has left.
  GameLine hidden("4k3/8/8/8/8/8/8/qRK5 w B - 0 1", true);
  ASSERT_TRUE(hidden.ok);
  EXPECT_FALSE(hidden.board.isLegal(makeMove<CASTLING>(SQ_C1, SQ_B1)));
}

// The best the side to move gains by starting (or declining) captures on s,
// with real legal moves; the value of a move is what it takes minus that.
int exchangeGain(Board& b, Square s) {
  int best = 0;
  if (b.empty(s))
    return 0;
  for (const ScoredMove& sm : LegalMoveList(b)) {
    const Move m = sm.move;
    if (toSquare(m) != s || kindOf(m) != NORMAL)
      continue;
    const int captured = pieceValues[MG][b.pieceOn(s)];
    BoardState st;
    b.makeMoveComputingCheck(m, st);
    const int gain = captured - exchangeGain(b, s);
    b.unmakeMove(m);
    best = std::max(best, gain);
  }
  return best;
}

int exchangeValue(Board& b, Move m) {
  const int captured = pieceValues[MG][b.pieceOn(toSquare(m))];
  BoardState st;
  b.makeMoveComputingCheck(m, st);
  const int value = captured - exchangeGain(b, toSquare(m));
  b.unmakeMove(m);
  return value;
}

TEST_F(Queries, StaticExchangeAgreesWithABruteForceExchange) {
  const char* const fens[] = {
    "4k3/8/3p4/4n3/3P4/8/8/4K3 w - - 0 1",
    "1k1r4/1pp4p/p7/4p3/8/P5P1/1PP4P/2K1R3 w - - 0 1",
    "1k1r3q/1ppn3p/p4b2/4p3/8/P2N2P1/1PP1R1BP/2K1Q3 w - - 0 1",
    "5k2/8/5n2/8/4pR2/8/8/1Q2K3 w - - 0 1",
    "4k3/8/8/3p4/4P3/8/8/Q3K3 w - - 0 1",
    "2r1r1k1/pp1bppbp/3p1np1/q3P3/2P2P2/1P2B3/P1N1B1PP/2RQ1RK1 b - - 0 1",
    "r2qkbnr/ppp2ppp/2np4/4p3/2B1P1b1/2N2N2/PPPP1PPP/R1BQK2R w KQkq - 0 1",
    "4R3/2r3p1/5bk1/1p1r3p/p2PR1P1/P1BK1P2/1P6/8 b - - 0 1",
    "6k1/1pp4p/p1pb4/6q1/3P1pRr/2P4P/PP1Br1P1/5RKN w - - 0 1",
    "3r3k/3r4/2n1n3/8/3p4/2PR4/1B1Q4/3R3K w - - 0 1",
    kKiwipeteFen,
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
  };
  int compared = 0, losing = 0;
  for (const char* fen : fens) {
    GameLine line(fen);
    ASSERT_TRUE(line.ok) << fen;
    Board& b = line.board;
    for (const ScoredMove& sm : LegalMoveList(b)) {
      const Move m = sm.move;
      if (kindOf(m) != NORMAL)
        continue;
      const int value = exchangeValue(b, m);
      ++compared;
      losing += value < 0;
      for (int threshold : { value - 1, value, value + 1, -1, 0, 1, kPawnValueMg, -kPawnValueMg })
        EXPECT_EQ(b.seeAtLeast(m, threshold), value >= threshold)
            << fen << " " << moveText(m) << " value " << value << " threshold " << threshold;
    }
  }
  EXPECT_GT(compared, 300);
  EXPECT_GT(losing, 60);
}

TEST_F(Queries, StaticExchangeExamples) {
  GameLine start;
  EXPECT_TRUE(start.board.seeAtLeast(makeMove(SQ_E2, SQ_E4), 0));
  EXPECT_FALSE(start.board.seeAtLeast(makeMove(SQ_E2, SQ_E4), 1));

  GameLine pawnTakesKnight("4k3/8/3p4/4n3/3P4/8/8/4K3 w - - 0 1");
  EXPECT_TRUE(pawnTakesKnight.board.seeAtLeast(makeMove(SQ_D4, SQ_E5), 0));

  GameLine queenIntoPawn("4k3/8/3p4/8/8/8/8/Q3K3 w - - 0 1");
  EXPECT_FALSE(queenIntoPawn.board.seeAtLeast(makeMove(SQ_A1, SQ_E5), 0));
  EXPECT_TRUE(queenIntoPawn.board.seeAtLeast(makeMove(SQ_A1, SQ_B2), 0));

  GameLine castling("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
  EXPECT_TRUE(castling.board.seeAtLeast(makeMove<CASTLING>(SQ_E1, SQ_H1), 0));
  EXPECT_FALSE(castling.board.seeAtLeast(makeMove<CASTLING>(SQ_E1, SQ_H1), 1));

  // The f6 knight is pinned by the f4 rook: it cannot take back the queen's
  // capture, but it can once the rook itself has captured and left the file.
  GameLine pinned("5k2/8/5n2/8/4pR2/8/8/1Q2K3 w - - 0 1");
  EXPECT_TRUE(pinned.board.seeAtLeast(makeMove(SQ_B1, SQ_E4), kPawnValueMg));
  EXPECT_FALSE(pinned.board.seeAtLeast(makeMove(SQ_F4, SQ_E4), 0));
}

TEST_F(Queries, FiftyMoveDraws) {
  struct Case {
    const char* fen;
    bool draw;
  };
  const Case cases[] = {
    { "4k3/8/8/8/8/8/8/4K3 w - - 100 80", true },
    { "4k3/8/8/8/8/8/8/4K3 w - - 99 80", false },
    { "7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false },   // checkmated
    { "7k/8/6QK/8/8/8/8/8 b - - 100 80", true },      // stalemate is a draw anyway
    { "7k/6Q1/8/6K1/8/8/8/8 b - - 100 80", true },    // in check, with a move
  };
  for (const Case& c : cases) {
    GameLine line(c.fen);
    ASSERT_TRUE(line.ok) << c.fen;
    EXPECT_EQ(line.board.isDraw(1), c.draw) << c.fen;
  }
}

TEST_F(Queries, RepetitionDraws) {
  GameLine line;
  ASSERT_TRUE(line.play("g1f3 g8f6 f3g1 f6g8"));
  EXPECT_TRUE(line.board.isDraw(5));
  EXPECT_FALSE(line.board.isDraw(4));
  EXPECT_FALSE(line.board.isDraw(3));
  ASSERT_TRUE(line.play("g1f3 g8f6 f3g1 f6g8"));
  EXPECT_TRUE(line.board.isDraw(3));
  EXPECT_TRUE(line.board.isDraw(0));
}

TEST_F(Queries, UpcomingRepetition) {
  GameLine line;
  ASSERT_TRUE(line.play("g1f3 g8f6"));
  EXPECT_FALSE(line.board.hasUpcomingRepetition(10));
  ASSERT_TRUE(line.play("f3g1"));
  // Black can return to the start position with Nf6-g8.
  EXPECT_TRUE(line.board.hasUpcomingRepetition(4));
  // At or before the root it also needs the position to have repeated already.
  EXPECT_FALSE(line.board.hasUpcomingRepetition(2));
  ASSERT_TRUE(line.play("f6g8 g1f3 g8f6 f3g1"));
  EXPECT_TRUE(line.board.hasUpcomingRepetition(1));

  // A rook that went round cannot come back straight through a piece.
  const char* const moves = "a1b1 h2g2 b1b8 g2h2 b8a8";
  GameLine open("4k3/8/8/8/8/8/7K/r7 b - - 0 1");
  ASSERT_TRUE(open.play(moves));
  EXPECT_TRUE(open.board.hasUpcomingRepetition(10));
  GameLine blocked("4k3/8/8/8/N7/8/7K/r7 b - - 0 1");
  ASSERT_TRUE(blocked.play(moves));
  EXPECT_FALSE(blocked.board.hasUpcomingRepetition(10));
}

TEST_F(Queries, RepetitionInHistory) {
  GameLine line;
  ASSERT_TRUE(line.play("g1f3 g8f6 f3g1"));
  EXPECT_FALSE(line.board.hasRepetitionInHistory());
  ASSERT_TRUE(line.play("f6g8"));
  EXPECT_TRUE(line.board.hasRepetitionInHistory());
  ASSERT_TRUE(line.play("b1c3"));
  EXPECT_TRUE(line.board.hasRepetitionInHistory());
  ASSERT_TRUE(line.play("e7e5"));
  EXPECT_FALSE(line.board.hasRepetitionInHistory());
}

TEST_F(Queries, KingUnderSiege) {
  struct Case {
    const char* fen;
    bool siege;
  };
  const Case cases[] = {
    { "k7/8/8/8/8/8/r7/7K w - - 0 1", false },     // g1 is free
    { "k7/8/8/8/3b4/8/r7/7K w - - 0 1", true },    // two attackers, no flight
    { kStartFen, false },
    { "k7/8/8/8/8/8/6PP/5RK1 w - - 0 1", false },  // own pieces, no attackers
    { "k7/8/8/8/8/8/5PPP/r5KN w - - 0 1", true },  // one attacker, no flight
  };
  for (const Case& c : cases) {
    GameLine line(c.fen);
    ASSERT_TRUE(line.ok) << c.fen;
    EXPECT_EQ(line.board.kingUnderSiege(), c.siege) << c.fen;
  }
}

// The rule as written: ring squares in ascending order, a flight square for
// every free unattacked one, every attacker joining the union except a lone
// one that stands on a later ring square.
bool siegeByTheRule(const Board& b) {
  const Color us = b.sideToMove;
  const Bitboard ring = emptyBoardAttacks[KING][b.kingSquare(us)];
  Bitboard attackerUnion = 0;
  int flights = 0;
  for (Square r = SQ_A1; r <= SQ_H8; ++r) {
    if (!(ring & r))
      continue;
    const Bitboard attackers = b.attackersOf(r) & b.pieces(~us);
    if (!attackers) {
      flights += !(b.pieces(us) & r);
      continue;
    }
    for (Square a = SQ_A1; a <= SQ_H8; ++a)
      if ((attackers & a) && !(popcount(attackers) == 1 && (ring & a) && a > r))
        attackerUnion |= a;
  }
  return (popcount(attackerUnion) > 1 && flights <= 1) || (attackerUnion && flights == 0);
}

TEST_F(Queries, KingUnderSiegeFollowsTheRuleTwoPliesFromEverySuitePosition) {
  int sieges = 0, positions = 0;
  for (const char* file : { "standard.tsv", "chess960.tsv" })
    for (const PerftLine& p : readPerftFile(file, std::string(file) == "chess960.tsv")) {
      GameLine line(p.fen, p.chess960);
      ASSERT_TRUE(line.ok) << p.fen;
      for (const ScoredMove& m : LegalMoveList(line.board)) {
        BoardState st;
        line.board.makeMoveComputingCheck(m.move, st);
        for (const ScoredMove& reply : LegalMoveList(line.board)) {
          BoardState st2;
          line.board.makeMoveComputingCheck(reply.move, st2);
          const bool expected = siegeByTheRule(line.board);
          ASSERT_EQ(line.board.kingUnderSiege(), expected) << line.board.toFen();
          sieges += expected;
          ++positions;
          line.board.unmakeMove(reply.move);
        }
        line.board.unmakeMove(m.move);
      }
    }
  EXPECT_GT(positions, 30000);
  EXPECT_GT(sieges, 100);
}

TEST_F(Queries, LineBlockers) {
  for (const auto& p : kSweepPositions) {
    GameLine line(p[0], std::string(p[1]) == "960");
    ASSERT_TRUE(line.ok) << p[0];
    const Board& b = line.board;
    for (Color c : { WHITE, BLACK }) {
      Bitboard pinners;
      EXPECT_EQ(b.lineBlockers(b.pieces(~c), b.kingSquare(c), pinners), b.blockersForKing(c)) << p[0];
      EXPECT_EQ(pinners, b.currentState()->pinners[~c]) << p[0];
    }
  }
  // On an empty square nothing is pinned to it, but the blockers still count.
  GameLine line("7k/8/8/8/8/2n5/3P4/4R1K1 w - - 0 1");
  ASSERT_TRUE(line.ok);
  Bitboard pinners = kAllSquares;
  EXPECT_EQ(line.board.lineBlockers(line.board.pieces(WHITE), SQ_B4, pinners), 0u);
  EXPECT_EQ(pinners, 0u);
  EXPECT_EQ(line.board.lineBlockers(line.board.pieces(BLACK), SQ_E3, pinners), 0u);
  GameLine rook("7k/8/8/8/4n3/8/8/4R1K1 w - - 0 1");
  ASSERT_TRUE(rook.ok);
  EXPECT_EQ(rook.board.lineBlockers(rook.board.pieces(WHITE), SQ_E6, pinners), squareBit[SQ_E4]);
  EXPECT_EQ(pinners, 0u);
}

TEST_F(Queries, KeyAfterMoveMatchesPlainMoves) {
  GameLine line(kKiwipeteFen);
  Board& b = line.board;
  int compared = 0;
  for (const ScoredMove& sm : LegalMoveList(b)) {
    const Move m = sm.move;
    if (kindOf(m) != NORMAL || b.castlingMask[fromSquare(m)] || b.castlingMask[toSquare(m)] ||
        (typeOf(b.movedPiece(m)) == PAWN && (int(toSquare(m)) ^ int(fromSquare(m))) == 16))
      continue;
    const Key predicted = b.keyAfterMove(m);
    BoardState st;
    b.makeMoveComputingCheck(m, st);
    EXPECT_EQ(b.key(), predicted) << moveText(m);
    b.unmakeMove(m);
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

}  // namespace
