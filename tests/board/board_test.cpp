// The Board record: FEN reading (and refusing) and writing, castling
// geometry, material-code positions, colour flipping, the picture, and the
// consistency check of the incremental state.
#include "board/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "board_test_support.h"

namespace {

// The board keeps pointers to `st` and `owner`, so all three live together for the whole test.
// Tests that loop over cases reuse them, which means that each reading must also replace
// everything the previous position left behind.
class BoardFen : public ::testing::Test {
 protected:
  void SetUp() override { ensureBoardTables(); }

  // Sets the text and returns what the board writes back.
  std::string roundTrip(const std::string& fen, bool chess960 = false) {
    // No FEN equals this text, so a refusal shows up as a mismatch in the caller's comparison. The
    // board then still holds its earlier position.
    if (!board.setFromFen(fen, chess960, &st, &owner))
      return "(rejected)";
    return board.toFen();
  }

  BoardOwner owner;
  BoardState st;
  Board board;
};

TEST_F(BoardFen, RoundTrips) {
  // Each text is already in the form the writer uses: an en passant square appears only where a
  // pawn can capture on it, and both counters are written out. Texts that come back changed are
  // covered by the tests further down.
  const char* const fens[] = {
    kStartFen,
    kKiwipeteFen,
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1",
    "rnbqkbnr/pp2pppp/8/2ppP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",
    "4k3/8/8/8/8/8/8/4K2R w K - 17 42",
    "r3k3/8/8/8/8/8/8/4K3 b q - 0 77",
  };
  for (const char* fen : fens)
    EXPECT_EQ(roundTrip(fen), fen);
}

TEST_F(BoardFen, StartPositionCastlingGeometry) {
  ASSERT_TRUE(board.setFromFen(kStartFen, false, &st, &owner));
  // Each right is one bit: 1 and 2 for White's king and queen side, 4 and 8 for Black's. A rook's
  // square carries its own right and the king's square both of its side, so e1 has 1 | 2 = 3 and
  // e8 has 4 | 8 = 12. A square that takes no part in castling has 0.
  EXPECT_EQ(board.castlingMask[SQ_E1], 3);
  EXPECT_EQ(board.castlingMask[SQ_H1], 1);
  EXPECT_EQ(board.castlingMask[SQ_A1], 2);
  EXPECT_EQ(board.castlingMask[SQ_E8], 12);
  EXPECT_EQ(board.castlingMask[SQ_D1], 0);
  EXPECT_EQ(board.castlingRook[WHITE_OO], SQ_H1);
  EXPECT_EQ(board.castlingRook[BLACK_OOO], SQ_A8);
  EXPECT_EQ(board.castlingPath[WHITE_OO], squareBit[SQ_F1] | squareBit[SQ_G1]);
  // b1 belongs to the path although the king never crosses it: the rook passes over it on its way
  // from a1 to d1.
  EXPECT_EQ(board.castlingPath[WHITE_OOO], squareBit[SQ_B1] | squareBit[SQ_C1] | squareBit[SQ_D1]);
  EXPECT_EQ(board.thread, &owner);
  EXPECT_EQ(board.currentState(), &st);
  // A position read from text starts a new chain of states, so there is nothing to take back to.
  EXPECT_EQ(st.previous, nullptr);
  EXPECT_EQ(board.shallowZeroWindow, 0);
  EXPECT_TRUE(boardStateIsConsistent(board));
}

TEST_F(BoardFen, EnPassantSquareOnlyWhenACaptureIsPossible) {
  struct Case {
    const char* fen;
    Square expected;
  };
  // In the second case the black pawn on d4 can capture on e3, White's pawn stands on e4 and e3 is
  // empty, so the square is kept. The first case has the same white pawn but no black pawn on d4
  // or f4, so the square is dropped.
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", SQ_NONE },
    { "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", SQ_E3 },
    // The rank must fit the side to move.
    { "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR w KQkq e3 0 1", SQ_NONE },
    // The square behind the candidate must be empty, and the passed pawn present.
    { "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPPNPPP/RNBQKB1R b KQkq e3 0 1", SQ_NONE },
    { "rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", SQ_NONE },
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", SQ_D6 },
    { "4k3/8/8/3pP3/8/8/8/4K3 w - x6 0 2", SQ_NONE },
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(board.setFromFen(c.fen, false, &st, &owner)) << c.fen;
    EXPECT_EQ(board.enPassantSquare(), c.expected) << c.fen;
  }
  ASSERT_TRUE(board.setFromFen(cases[1].fen, false, &st, &owner));
  EXPECT_EQ(board.toFen(), cases[1].fen);
  // A dropped square is written as "-", so this text does not come back as it was given.
  ASSERT_TRUE(board.setFromFen(cases[0].fen, false, &st, &owner));
  EXPECT_EQ(board.toFen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

TEST_F(BoardFen, MissingAndMalformedFieldsReadAsEmptyOrZero) {
  struct Case {
    const char* fen;
    Color side;
    int halfmoves;
    int gamePly;
    const char* written;
  };
  // The ply is 2 * (move - 1), plus 1 with Black to move: move 10 for Black gives 2 * 9 + 1 = 19.
  // A missing move number gives ply 0 or 1, which is written as move 1. A malformed halfmove field
  // also loses the number behind it: "x 7" gives ply 0, not 12.
  const Case cases[] = {
    { "4k3/8/8/8/8/8/8/4K3 w", WHITE, 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K3 b", BLACK, 0, 1, "4k3/8/8/8/8/8/8/4K3 b - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K3 b - - 0 1", BLACK, 0, 1, "4k3/8/8/8/8/8/8/4K3 b - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K3 b - - 3 10", BLACK, 3, 19, "4k3/8/8/8/8/8/8/4K3 b - - 3 10" },
    { "4k3/8/8/8/8/8/8/4K3 w - - 12", WHITE, 12, 0, "4k3/8/8/8/8/8/8/4K3 w - - 12 1" },
    { "4k3/8/8/8/8/8/8/4K3 w - - x 7", WHITE, 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K3 w - - -4 7", WHITE, 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
    // Numbers too large to count on from read as malformed.
    { "4k3/8/8/8/8/8/8/4K3 w - - 99999999999 7", WHITE, 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K3 w - - 5 99999999999", WHITE, 5, 0, "4k3/8/8/8/8/8/8/4K3 w - - 5 1" },
    // Any side letter but "w" is black; unknown placement characters are skipped.
    { "4k3/8/8/8/8/8/8/4K3 x - - 0 1", BLACK, 0, 1, "4k3/8/8/8/8/8/8/4K3 b - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K3", BLACK, 0, 1, "4k3/8/8/8/8/8/8/4K3 b - - 0 1" },
    { "4k3/8/8/8/x8/8/8/4K3 w - - 0 1", WHITE, 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    ASSERT_TRUE(board.setFromFen(c.fen, false, &st, &owner));
    EXPECT_EQ(board.sideToMove, c.side);
    EXPECT_EQ(board.halfmoveClock(), c.halfmoves);
    EXPECT_EQ(board.gamePly, c.gamePly);
    EXPECT_EQ(board.enPassantSquare(), SQ_NONE);
    EXPECT_FALSE(board.canCastle(ANY_CASTLING));
    EXPECT_EQ(board.toFen(), c.written);
  }
}

TEST_F(BoardFen, CastlingLetters) {
  struct Case {
    const char* fen;
    bool chess960;
    const char* written;
  };
  // Both notations are read in either mode; the chess960 flag decides how rights are written. HAha
  // read without the flag comes back as KQkq, and KQkq read with it comes back as HAha. Rights are
  // stored by the rook found, so the letter written may differ from the one read.
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", true, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1" },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", false, kStartFen },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1" },
    { "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w HFhf - 0 1", true, "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w HFhf - 0 1" },
    // "K" takes the outermost rook on the h side.
    { "1r2k1rr/8/8/8/8/8/8/1R2K1RR w Kk - 0 1", true, "1r2k1rr/8/8/8/8/8/8/1R2K1RR w Hh - 0 1" },
    // The search finds the a-file rook; it lies below the king, so the right is queen side.
    { "4k3/8/8/8/8/8/8/R3K3 w K - 0 1", false, "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1" },
    // Letters without a rook of their colour on the first rank give no right.
    { "4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K2R w A - 0 1", true, "4k3/8/8/8/8/8/8/4K2R w - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K2N w H - 0 1", true, "4k3/8/8/8/8/8/8/4K2N w - - 0 1" },
    { "4k3/8/8/8/8/8/8/4K2r w K - 0 1", false, "4k3/8/8/8/8/8/8/4K2r w - - 0 1" },
    // A king off its first rank cannot castle.
    { "4k3/8/8/8/8/8/4K3/R6R w KQ - 0 1", false, "4k3/8/8/8/8/8/4K3/R6R w - - 0 1" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roundTrip(c.fen, c.chess960), c.written) << c.fen;
    EXPECT_TRUE(boardStateIsConsistent(board)) << c.fen;
  }
}

TEST_F(BoardFen, RefusedPlacementsLeaveBoardAndStateUntouched) {
  struct Case {
    const char* why;
    const char* fen;
  };
  // Beyond the shape of the text, the material must be reachable by promotion: every piece above
  // the starting number uses up a pawn. Two queens beside eight pawns need 1 + 8 = 9 pawns, and
  // ten queens need 9, both more than 8. Kings side by side fail for the same reason as a check on
  // the side not to move: Black is to move while its king attacks White's.
  const Case cases[] = {
    { "a rank with nine squares", "rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    { "a digit beyond the rank", "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    { "a piece beyond the rank", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRN w KQkq - 0 1" },
    { "a rank with seven squares", "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    { "nine ranks", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1" },
    { "seven ranks", "rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" },
    { "no text", "" },
    { "no white king", "4k3/8/8/8/8/8/8/8 w - - 0 1" },
    { "no black king", "8/8/8/8/8/8/8/4K3 w - - 0 1" },
    { "two white kings", "4k3/8/8/8/8/8/8/3KK3 w - - 0 1" },
    { "seventeen white pieces", "k7/8/8/8/8/PPPPPPPP/NNNNNNNN/NNNNNNNK w - - 0 1" },
    { "more promoted pieces than pawns", "k7/8/8/8/8/PPPPPPPP/8/QQ5K w - - 0 1" },
    { "ten queens", "kn6/pp6/8/8/8/8/QQQQQQQQ/QQ5K w - - 0 1" },
    // Refused before their sum could leave the packed score's range.
    { "fifteen queens", "QQQQkQQQ/QQQQQQQQ/8/8/8/8/8/K7 w - - 0 1" },
    { "a pawn on the eighth rank", "k6P/8/8/8/8/8/8/K7 w - - 0 1" },
    { "a pawn on the first rank", "k7/8/8/8/8/8/8/K6p w - - 0 1" },
    { "the side not to move in check", "k7/8/8/8/8/8/8/R6K w - - 0 1" },
    { "kings side by side", "8/8/8/3kK3/8/8/8/8 b - - 0 1" },
  };
  // A valid position is set first, so that a refused text has something to damage.
  ASSERT_TRUE(board.setFromFen(kKiwipeteFen, false, &st, &owner));
  std::vector<unsigned char> boardBefore(sizeof(Board)), stateBefore(sizeof(BoardState));
  // Raw bytes are compared, not fields, so a change in a member that toFen does not show, such as
  // a key or a pointer, is caught too.
  std::memcpy(boardBefore.data(), static_cast<const void*>(&board), sizeof(Board));
  std::memcpy(stateBefore.data(), static_cast<const void*>(&st), sizeof(BoardState));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(board.setFromFen(c.fen, false, &st, &owner));
    EXPECT_EQ(std::memcmp(boardBefore.data(), static_cast<const void*>(&board), sizeof(Board)), 0);
    EXPECT_EQ(std::memcmp(stateBefore.data(), static_cast<const void*>(&st), sizeof(BoardState)), 0);
  }
  EXPECT_EQ(board.toFen(), kKiwipeteFen);
}

TEST_F(BoardFen, TheMostMaterialThePromotionsAllowIsAccepted) {
  // The position with the most legal moves known: nine queens.
  EXPECT_EQ(roundTrip("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1"),
            "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
  // Counts the moves of the position that the round trip above left on the board, so it has to run
  // before the next round trip replaces it.
  EXPECT_EQ(LegalMoveList(board).size(), 218u);
  // One queen above the starting number with seven pawns: 1 + 7 = 8, again just allowed.
  EXPECT_EQ(roundTrip("k7/8/8/8/8/PPPPPPP1/8/QQ5K w - - 0 1"), "k7/8/8/8/8/PPPPPPP1/8/QQ5K w - - 0 1");
}

TEST_F(BoardFen, PiecesAreListedInPlacementOrder) {
  ASSERT_TRUE(board.setFromFen(kStartFen, false, &st, &owner));
  EXPECT_EQ(board.squaresOf(W_KNIGHT)[0], SQ_B1);
  EXPECT_EQ(board.squaresOf(W_KNIGHT)[1], SQ_G1);
  // A list ends with SQ_NONE: with two knights, slot 2 is the first free one.
  EXPECT_EQ(board.squaresOf(W_KNIGHT)[2], SQ_NONE);
  EXPECT_EQ(board.squaresOf(B_PAWN)[0], SQ_A7);
  EXPECT_EQ(board.count(W_PAWN), 8);
  // The ALL_PIECES slot of a colour holds its total, king and pawns included, and must be kept
  // along with the count of each piece.
  EXPECT_EQ(board.pieceCount[makePiece(WHITE, ALL_PIECES)], 16);
  EXPECT_EQ(board.pieceCount[makePiece(BLACK, ALL_PIECES)], 16);
  EXPECT_EQ(board.nonPawnMaterial(WHITE), 2 * kKnightValueMg + 2 * kBishopValueMg + 2 * kRookValueMg + kQueenValueMg);
}

TEST_F(BoardFen, MaterialCodes) {
  struct Case {
    const char* code;
    Color strong;
    const char* fen;
  };
  // The second K of the code starts the weaker side, and a "v" between the sides may be there or
  // not. The stronger side stands on the second rank and the weaker on the seventh, whichever
  // colour is strong: "KRvK" with Black strong puts the black king and rook on a2 and b2.
  const Case cases[] = {
    { "KBPKN", WHITE, "8/kn6/8/8/8/8/KBP5/8 w - - 0 10" },
    { "KRvK", BLACK, "8/K7/8/8/8/8/kr6/8 w - - 0 10" },
    { "KRvK", WHITE, "8/k7/8/8/8/8/KR6/8 w - - 0 10" },
    { "KQKRP", BLACK, "8/KRP5/8/8/8/8/kq6/8 w - - 0 10" },
  };
  for (const Case& c : cases) {
    board.setFromMaterialCode(c.code, c.strong, &st);
    EXPECT_EQ(board.toFen(), c.fen) << c.code;
    // This setup takes no owner, so the board belongs to no thread.
    EXPECT_EQ(board.thread, nullptr);
    EXPECT_FALSE(board.chess960);
  }
  // Positions with the same pieces share the material key.
  GameLine same("4k3/8/2r5/8/8/8/1K6/8 b - - 0 1");
  // Black has king and rook against a bare king in both positions. The squares and the side to
  // move differ, which the material key must ignore.
  board.setFromMaterialCode("KRvK", BLACK, &st);
  EXPECT_EQ(board.materialKey(), same.board.materialKey());
}

TEST_F(BoardFen, FlipColours) {
  // Flipping mirrors the ranks, swaps the colours and passes the move, while files and counters
  // stay: the white pawn on e5 becomes a black pawn on e4, and the en passant square d6 becomes
  // d3.
  ASSERT_TRUE(board.setFromFen("rnbqkbnr/pp2pppp/8/2ppP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", false, &st, &owner));
  board.flipColours();
  EXPECT_EQ(board.toFen(), "rnbqkbnr/pppp1ppp/8/8/2PPp3/8/PP2PPPP/RNBQKBNR b KQkq d3 0 3");
  EXPECT_EQ(board.enPassantSquare(), SQ_D3);
  // The flipped position is set up in the same state record and keeps its owner, so the caller's
  // pointers stay good.
  EXPECT_EQ(board.currentState(), &st);
  EXPECT_EQ(board.thread, &owner);

  // Black lacks the f-side right and White the h2 pawn, so the position is not symmetric and a
  // flip that forgot to swap rights or pieces would show. Flipping twice must restore the text.
  ASSERT_TRUE(board.setFromFen("bqnbnrkr/pppppppp/8/8/8/8/PPPPPPP1/BQNBNRKR w HFh - 0 1", true, &st, &owner));
  board.flipColours();
  EXPECT_EQ(board.toFen(), "bqnbnrkr/ppppppp1/8/8/8/8/PPPPPPPP/BQNBNRKR b Hhf - 0 1");
  board.flipColours();
  EXPECT_EQ(board.toFen(), "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPP1/BQNBNRKR w HFh - 0 1");
}

TEST_F(BoardFen, Picture) {
  ASSERT_TRUE(board.setFromFen(kStartFen, false, &st, &owner));
  std::ostringstream os;
  board.writePicture(os);
  // The key is spelled out, so a change in how the piece, side or castling keys are generated or
  // combined fails here. With no checkers the text ends in a blank and has no final newline.
  const std::string expected =
      "\n +---+---+---+---+---+---+---+---+\n"
      " | r | n | b | q | k | b | n | r | 8\n +---+---+---+---+---+---+---+---+\n"
      " | p | p | p | p | p | p | p | p | 7\n +---+---+---+---+---+---+---+---+\n"
      " |   |   |   |   |   |   |   |   | 6\n +---+---+---+---+---+---+---+---+\n"
      " |   |   |   |   |   |   |   |   | 5\n +---+---+---+---+---+---+---+---+\n"
      " |   |   |   |   |   |   |   |   | 4\n +---+---+---+---+---+---+---+---+\n"
      " |   |   |   |   |   |   |   |   | 3\n +---+---+---+---+---+---+---+---+\n"
      " | P | P | P | P | P | P | P | P | 2\n +---+---+---+---+---+---+---+---+\n"
      " | R | N | B | Q | K | B | N | R | 1\n +---+---+---+---+---+---+---+---+\n"
      "   a   b   c   d   e   f   g   h\n"
      "\nFen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
      "\nKey: 8F8F01D4562F59FB"
      "\nCheckers: ";
  EXPECT_EQ(os.str(), expected);

  // Checkers in square order; keys with leading zeros keep sixteen digits.
  ASSERT_TRUE(board.setFromFen("4k3/8/8/8/8/5n2/4r3/4K3 w - - 0 1", false, &st, &owner));
  std::ostringstream checks;
  board.writePicture(checks);
  const std::string text = checks.str();
  // The rook on e2 and the knight on f3 both attack e1; each name is followed by a blank, the last
  // one too.
  EXPECT_EQ(text.substr(text.rfind("\nCheckers: ")), "\nCheckers: e2 f3 ");
  // Skips the six characters of "\nKey: " to reach the first digit.
  const size_t keyAt = text.find("\nKey: ") + 6;
  EXPECT_EQ(text.find('\n', keyAt) - keyAt, 16u);
}

TEST_F(BoardFen, ConsistencyCheckFindsCorruptedState) {
  struct Corruption {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; the board and
    // its state are handed in.
    void (*apply)(Board&, BoardState&);
  };
  // Each entry damages one piece of redundant state and leaves the rest alone, so the check has to
  // compare it with a value worked out anew. Swapping two pawn squares keeps the same set of
  // squares, but the slot remembered for each no longer matches its place in the list.
  const Corruption corruptions[] = {
    { "position key", [](Board&, BoardState& s) { s.positionKey ^= 1; } },
    { "pawn key", [](Board&, BoardState& s) { s.pawnKey ^= 1; } },
    { "material key", [](Board&, BoardState& s) { s.materialKey ^= 1; } },
    { "non-pawn material", [](Board&, BoardState& s) { s.nonPawnMaterial[BLACK] += 1; } },
    { "checkers", [](Board&, BoardState& s) { s.checkers = squareBit[SQ_A8]; } },
    { "pinners", [](Board&, BoardState& s) { s.pinners[WHITE] ^= squareBit[SQ_H1]; } },
    { "check squares", [](Board&, BoardState& s) { s.checkSquares[KNIGHT] = 0; } },
    { "piece-square score", [](Board& b, BoardState&) { b.psqScore += makeScore(1, 0); } },
    { "list order without slots", [](Board& b, BoardState&) { std::swap(b.pieceSquares[W_PAWN][0], b.pieceSquares[W_PAWN][1]); } },
    { "count", [](Board& b, BoardState&) { b.pieceCount[B_KNIGHT] = 1; } },
    { "bitboard", [](Board& b, BoardState&) { b.byType[PAWN] ^= squareBit[SQ_A2]; } },
    { "square array", [](Board& b, BoardState&) { b.squares[SQ_A2] = W_KNIGHT; } },
  };
  for (const Corruption& c : corruptions) {
    SCOPED_TRACE(c.what);
    // The position is set again for every entry; otherwise the damage from an earlier one would
    // make the later ones pass by themselves.
    ASSERT_TRUE(board.setFromFen(kKiwipeteFen, false, &st, &owner));
    std::string why;
    // The check must first accept the intact position, or a check that always failed would pass
    // this test.
    ASSERT_TRUE(boardStateIsConsistent(board, &why)) << why;
    // Changing `st` reaches the board because the board points at this record as its current
    // state.
    c.apply(board, st);
    EXPECT_FALSE(boardStateIsConsistent(board, &why));
    // A refusal must also give its reason, since other tests print that text when they fail.
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
