// Making and unmaking moves and null moves: worked examples, and walks over
// whole move trees that compare the incremental state with a fresh
// computation and the taken-back board with the board before the move.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_test_support.h"

namespace {

// Checks making and unmaking moves in two ways: walk() recurses through the legal moves of chosen
// positions, and the single tests compare one short line with known results. For each move, walk()
// predicts the piece changes and the board after the take-back from the position before the move,
// so the prediction does not rest on the code being tested. A prediction uses SQ_NONE as origin
// for a piece that appears and as target for one that disappears. The fixture fills the global
// piece-square scores before a board is set up and resets them, with networkEnabled, after the
// test.
struct ExpectedChange {
  Piece piece;
  Square from, to;
};

// Random piece-square values, so that the running psqScore is checked too.
class MakeMove : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureBoardTables();
    // The fixed seed makes a failure repeatable. A remainder of 0 gives -200 and one of 400 gives
    // 200, so both halves of a score take either sign. The scores have to be in place before a
    // board is built, because its running sum must agree with a later fresh computation from the
    // same table.
    Prng rng(4242);
    for (auto& row : pieceSquareScore)
      for (Score& s : row)
        s = makeScore(int(rng.rand64() % 401) - 200, int(rng.rand64() % 401) - 200);
  }
  void TearDown() override {
    // Both are globals that would carry over into later tests of the same program. Resetting them
    // here also covers a test that stops early while the network is on.
    std::memset(pieceSquareScore, 0, sizeof(pieceSquareScore));
    networkEnabled = false;
  }
};

// The square lists after a move is taken back: each piece that left the board
// (a captured piece, a promoting pawn, a castling rook) returns at the end of
// its list, its old slot filled by the list's last entry.
void removeThenAppend(Board& model, Piece pc, Square s) {
  Square* list = model.pieceSquares[pc];
  // The count stays as it is, because the piece leaves the board and comes back.
  const int n = model.pieceCount[pc];
  for (int i = 0; i < n; ++i)
    if (list[i] == s) {
      // With the list a1, d4, h1 and s = a1, h1 moves to slot 0 and a1 goes to slot 2, giving h1,
      // d4, a1. If s is already the last entry, these four writes change nothing.
      list[i] = list[n - 1];
      model.pieceSlot[list[i]] = i;
      list[n - 1] = s;
      model.pieceSlot[s] = n - 1;
      return;
    }
}

Board expectedAfterUnmake(const Board& before, Move m) {
  // A piece that only moves and returns is expected in its old slot, so a quiet move leaves this
  // copy as it is.
  Board model = before;
  const Color us = before.sideToMove;
  const Square from = fromSquare(m), to = toSquare(m);
  // A castling move names the rook's own square as its target, so the rook returns to `to`. In an
  // en-passant capture the pawn stands one step behind the target: for e5d6 it comes back on d5.
  if (kindOf(m) == CASTLING)
    removeThenAppend(model, makePiece(us, ROOK), to);
  else if (kindOf(m) == EN_PASSANT)
    removeThenAppend(model, makePiece(~us, PAWN), to - pawnPush(us));
  else if (!before.empty(to))
    removeThenAppend(model, before.pieceOn(to), to);
  // This is no further branch of the chain above, because a promotion can capture too. The two
  // calls then touch different lists, the enemy piece's and the own pawn's, so their order does
  // not matter.
  if (kindOf(m) == PROMOTION)
    removeThenAppend(model, makePiece(us, PAWN), from);
  return model;
}

// Field by field; square slots only where a piece stands (a freed square
// keeps a stale slot number that means nothing).
::testing::AssertionResult sameBoard(const Board& a, const Board& b) {
  if (std::memcmp(a.squares, b.squares, sizeof(a.squares)))
    return ::testing::AssertionFailure() << "squares differ";
  if (std::memcmp(a.byType, b.byType, sizeof(a.byType)) || std::memcmp(a.byColour, b.byColour, sizeof(a.byColour)))
    return ::testing::AssertionFailure() << "bitboards differ";
  if (std::memcmp(a.pieceCount, b.pieceCount, sizeof(a.pieceCount)))
    return ::testing::AssertionFailure() << "counts differ";
  // The whole arrays are compared, so entries past a piece's count must match as well.
  if (std::memcmp(a.pieceSquares, b.pieceSquares, sizeof(a.pieceSquares)))
    return ::testing::AssertionFailure() << "square lists differ";
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    if (!a.empty(s) && a.pieceSlot[s] != b.pieceSlot[s])
      return ::testing::AssertionFailure() << "slot of " << squareName(s) << " differs";
  if (std::memcmp(a.castlingMask, b.castlingMask, sizeof(a.castlingMask)) ||
      std::memcmp(a.castlingRook, b.castlingRook, sizeof(a.castlingRook)) ||
      std::memcmp(a.castlingPath, b.castlingPath, sizeof(a.castlingPath)))
    return ::testing::AssertionFailure() << "castling data differ";
  // For the state only the pointer is compared; walk() checks the contents of the previous state
  // itself.
  if (a.gamePly != b.gamePly || a.sideToMove != b.sideToMove || a.psqScore != b.psqScore || a.thread != b.thread ||
      a.state != b.state || a.chess960 != b.chess960 || a.shallowZeroWindow != b.shallowZeroWindow)
    return ::testing::AssertionFailure() << "scalar fields differ";
  return ::testing::AssertionSuccess();
}

std::vector<ExpectedChange> expectedChanges(const Board& before, Move m) {
  const Color us = before.sideToMove;
  const Square from = fromSquare(m), to = toSquare(m);
  const Piece mover = before.pieceOn(from);
  if (kindOf(m) == CASTLING) {
    // The rook's side of the king decides, not the distance, which also holds for Chess960. With
    // the king on g1 and the rook on f1, `to` is less than `from`, so the king goes to c1 and the
    // rook to d1.
    const bool kingSide = to > from;
    return { { mover, from, relativeSquare(us, kingSide ? SQ_G1 : SQ_C1) },
             { makePiece(us, ROOK), to, relativeSquare(us, kingSide ? SQ_F1 : SQ_D1) } };
  }
  // The order matters, since walk() compares by index: the mover first, then the captured piece,
  // then the promoted one. A quiet move gives one change, a capture two and a capturing promotion
  // three.
  std::vector<ExpectedChange> changes;
  const bool promotion = kindOf(m) == PROMOTION;
  changes.push_back({ mover, from, promotion ? SQ_NONE : to });
  if (kindOf(m) == EN_PASSANT)
    changes.push_back({ makePiece(~us, PAWN), to - pawnPush(us), SQ_NONE });
  else if (!before.empty(to))
    changes.push_back({ before.pieceOn(to), to, SQ_NONE });
  if (promotion)
    changes.push_back({ makePiece(us, promotionType(m)), SQ_NONE, to });
  return changes;
}

// Plays every legal move down to the depth and checks each step; returns the
// number of leaves.
uint64_t walk(Board& b, int depth) {
  if (depth == 0)
    return 1;
  uint64_t leaves = 0;
  for (const ScoredMove& sm : LegalMoveList(b)) {
    const Move m = sm.move;
    // Copied anew for each move, because taking back a capture, promotion or castling can reorder
    // the square lists, and the next move starts from that new order.
    const Board before = b;
    std::vector<unsigned char> stateBytes(sizeof(BoardState));
    // A raw byte copy also takes the padding along, so the memcmp() below differs only if
    // something wrote to the previous state.
    std::memcpy(stateBytes.data(), static_cast<const void*>(b.currentState()), sizeof(BoardState));
    // The check flag and the expected changes must be worked out before the move: makeMove() takes
    // the flag as an argument, and expectedChanges() reads the captured piece from its square.
    const bool check = b.givesCheck(m);
    const std::vector<ExpectedChange> changes = expectedChanges(b, m);

    // This state lives for the whole loop pass, so it outlasts the deeper walk whose states point
    // back to it. By the end of the pass the board has been taken back and no longer refers to it.
    BoardState st;
    b.makeMove(m, st, check);
    std::string why;
    EXPECT_TRUE(boardStateIsConsistent(b, &why)) << moveText(m, b.chess960) << " from " << before.toFen() << ": " << why;
    // The side to move has changed by now: this looks at the king of the opponent, who may be in
    // check, and the next test at the king of the side that just moved, which may not.
    EXPECT_EQ(check, bool(b.attackersOf(b.kingSquare(b.sideToMove)) & b.pieces(~b.sideToMove)))
        << moveText(m, b.chess960) << " from " << before.toFen();
    EXPECT_FALSE(b.attackersOf(b.kingSquare(~b.sideToMove)) & b.pieces(b.sideToMove))
        << "own king left in check: " << moveText(m, b.chess960) << " from " << before.toFen();
    EXPECT_EQ(st.previous, before.state);
    EXPECT_EQ(b.gamePly, before.gamePly + 1);
    if (networkEnabled) {
      EXPECT_EQ(st.pieceChanges.count, int(changes.size())) << moveText(m) << " from " << before.toFen();
      for (size_t i = 0; i < changes.size() && i < 3; ++i) {
        EXPECT_EQ(st.pieceChanges.piece[i], changes[i].piece);
        EXPECT_EQ(st.pieceChanges.from[i], changes[i].from);
        EXPECT_EQ(st.pieceChanges.to[i], changes[i].to);
      }
    }
    // Taken back at once, the board is the one before the move (square
    // lists as the list rules say) and the previous state is untouched.
    b.unmakeMove(m);
    EXPECT_TRUE(sameBoard(b, expectedAfterUnmake(before, m))) << moveText(m, b.chess960) << " from " << before.toFen();
    EXPECT_EQ(std::memcmp(stateBytes.data(), static_cast<const void*>(b.currentState()), sizeof(BoardState)), 0);
    // After a failure the board may be wrong, and deeper moves would only repeat the report. The
    // count returned here is incomplete.
    if (::testing::Test::HasFailure())
      return leaves;

    // The checks above ended with a take-back, so the move is played a second time for the
    // recursion. The same `st` can be used again because the board no longer points to it.
    b.makeMove(m, st, check);
    leaves += walk(b, depth - 1);
    b.unmakeMove(m);
  }
  return leaves;
}

TEST_F(MakeMove, TreeWalksKeepTheStateExact) {
  struct Case {
    const char* fen;
    bool chess960;
    int depth;
  };
  const Case cases[] = {
    { kStartFen, false, 3 },
    { kKiwipeteFen, false, 3 },
    { "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, 4 },
    { "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false, 3 },
    { "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, 3 },
    { "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", false, 4 },
    { "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false, 3 },
    { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 3 },
    { "2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", true, 3 },
    // Double checks along one line from both sides of the king.
    { "4r3/8/8/8/8/8/4K3/4r2k w - - 0 1", false, 3 },
    { "8/8/8/5p2/4K3/8/8/1b5k w - - 0 1", false, 3 },
  };
  // Both settings walk the same trees, since the recorded piece changes are compared only with the
  // network on.
  for (bool network : { false, true }) {
    networkEnabled = network;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.fen);
      GameLine line(c.fen, c.chess960);
      ASSERT_TRUE(line.ok);
      // The leaf count comes from a separate routine, so a walk that drifts into other positions
      // also shows up as a different total.
      const uint64_t expected = countLeaves(line.board, c.depth);
      EXPECT_EQ(walk(line.board, c.depth), expected);
      if (HasFailure())
        return;
    }
  }
}

TEST_F(MakeMove, PawnDoubleStepFromTheStart) {
  GameLine line;
  const Board before = line.board;
  BoardState* const first = line.board.currentState();
  ASSERT_TRUE(line.play("e2e4"));
  const BoardState& st = *line.board.currentState();
  EXPECT_EQ(st.capturedPiece, NO_PIECE);
  EXPECT_EQ(st.halfmoveClock, 0);
  // This counter runs on through pawn moves, while the halfmove clock above goes back to 0.
  EXPECT_EQ(st.pliesSinceNullMove, 1);
  EXPECT_EQ(line.board.gamePly, 1);
  EXPECT_EQ(st.enPassantSquare, SQ_NONE);
  EXPECT_EQ(st.checkers, 0u);
  EXPECT_EQ(st.repetition, 0);
  EXPECT_EQ(st.positionKey, 0xB46022469E3DD31BULL);
  EXPECT_EQ(st.previous, first);
  EXPECT_EQ(line.owner.nodeCount.load(), 1u);

  line.board.unmakeMove(makeMove(SQ_E2, SQ_E4));
  // Nothing left the board, so the square lists keep their order and the plain copy serves as the
  // expectation.
  EXPECT_TRUE(sameBoard(line.board, before));
  EXPECT_EQ(line.board.currentState(), first);
  EXPECT_EQ(line.board.key(), 0x8F8F01D4562F59FBULL);
}

TEST_F(MakeMove, DoubleStepSetsEnPassantOnlyBesideAnEnemyPawn) {
  // After e2e4 the pawn on d4 can capture on e3, whereas the pawn on d3 in the second position
  // cannot. Only the first key may therefore contain the en-passant part; otherwise equal
  // positions could get different keys.
  GameLine beside("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1");
  GameLine alone("4k3/8/8/8/8/3p4/4P3/4K3 w - - 0 1");
  const Key beforeBeside = beside.board.key(), beforeAlone = alone.board.key();
  const Key pawnChange = ZobristKeys::pieceSquare[W_PAWN][SQ_E2] ^ ZobristKeys::pieceSquare[W_PAWN][SQ_E4] ^
                         ZobristKeys::sideToMove;
  ASSERT_TRUE(beside.play("e2e4"));
  ASSERT_TRUE(alone.play("e2e4"));
  EXPECT_EQ(beside.board.enPassantSquare(), SQ_E3);
  EXPECT_EQ(beside.board.key(), beforeBeside ^ pawnChange ^ ZobristKeys::enPassant[FILE_E]);
  EXPECT_EQ(alone.board.enPassantSquare(), SQ_NONE);
  EXPECT_EQ(alone.board.key(), beforeAlone ^ pawnChange);
  // The next move drops the en-passant square and its key.
  ASSERT_TRUE(beside.play("e8d7"));
  EXPECT_EQ(beside.board.enPassantSquare(), SQ_NONE);
  EXPECT_TRUE(boardStateIsConsistent(beside.board));
}

TEST_F(MakeMove, RepetitionDistances) {
  GameLine line;
  ASSERT_TRUE(line.play("g1f3 g8f6 f3g1"));
  EXPECT_EQ(line.board.currentState()->repetition, 0);
  ASSERT_TRUE(line.play("f6g8"));
  // The start position is back after four plies, so the distance is 4. Three plies later the
  // position with only the f6 knight out recurs, again at distance 4. On its third occurrence the
  // start position gives -4: the sign tells that the earlier occurrence was itself a repetition.
  EXPECT_EQ(line.board.currentState()->repetition, 4);
  ASSERT_TRUE(line.play("g1f3 g8f6 f3g1"));
  EXPECT_EQ(line.board.currentState()->repetition, 4);
  ASSERT_TRUE(line.play("f6g8"));
  EXPECT_EQ(line.board.currentState()->repetition, -4);

  // The search reaches back only to the last capture, pawn move or null move:
  // a state beyond that never counts, even with the same key.
  GameLine planted;
  ASSERT_TRUE(planted.play("e2e4 e7e5 g1f3 b8c6 f3g1"));
  const Key repeatedKey = planted.board.key();
  // The move must be taken back before its state is popped, or the board would still point to a
  // destroyed state.
  planted.board.unmakeMove(makeMove(SQ_F3, SQ_G1));
  planted.states.pop_back();
  // Index 0 holds the start position, so index 1 is the state after ply 1, and the replayed move
  // is ply 5. The last pawn move was ply 2, which leaves a halfmove clock of 3, too short to reach
  // four plies back.
  planted.states[1].positionKey = repeatedKey;  // after e2e4, four plies back
  ASSERT_TRUE(planted.play("f3g1"));
  EXPECT_EQ(planted.board.currentState()->halfmoveClock, 3);
  EXPECT_EQ(planted.board.currentState()->repetition, 0);
}

TEST_F(MakeMove, CastlingKingSideWithTheNetworkOn) {
  networkEnabled = true;
  GameLine line("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  // Castling is encoded as the king moving onto its own rook, so the target is h1 although the
  // king ends on g1.
  const Move castle = makeMove<CASTLING>(SQ_E1, SQ_H1);
  ASSERT_TRUE(LegalMoveList(line.board).contains(castle));
  line.states.emplace_back();
  line.board.makeMoveComputingCheck(castle, line.states.back());
  const BoardState& st = *line.board.currentState();
  EXPECT_EQ(line.board.pieceOn(SQ_G1), W_KING);
  EXPECT_EQ(line.board.pieceOn(SQ_F1), W_ROOK);
  EXPECT_TRUE(line.board.empty(SQ_E1));
  EXPECT_TRUE(line.board.empty(SQ_H1));
  // One castling move uses up both of White's rights.
  EXPECT_EQ(st.castlingRights, BLACK_OO | BLACK_OOO);
  EXPECT_EQ(st.capturedPiece, NO_PIECE);
  EXPECT_EQ(st.halfmoveClock, 1);
  ASSERT_EQ(st.pieceChanges.count, 2);
  EXPECT_EQ(st.pieceChanges.piece[0], W_KING);
  EXPECT_EQ(st.pieceChanges.from[0], SQ_E1);
  EXPECT_EQ(st.pieceChanges.to[0], SQ_G1);
  EXPECT_EQ(st.pieceChanges.piece[1], W_ROOK);
  EXPECT_EQ(st.pieceChanges.from[1], SQ_H1);
  EXPECT_EQ(st.pieceChanges.to[1], SQ_F1);
  // The rook is placed again: it now comes after the a1 rook in its list.
  EXPECT_EQ(line.board.squaresOf(W_ROOK)[0], SQ_A1);
  EXPECT_EQ(line.board.squaresOf(W_ROOK)[1], SQ_F1);
  EXPECT_TRUE(boardStateIsConsistent(line.board));
}

TEST_F(MakeMove, CaptureWithPromotion) {
  networkEnabled = true;
  GameLine line("1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  const Key material = line.board.materialKey();
  const Move m = makeMove<PROMOTION>(SQ_A7, SQ_B8, QUEEN);
  ASSERT_TRUE(line.play("a7b8q"));
  const BoardState& st = *line.board.currentState();
  EXPECT_EQ(line.board.pieceOn(SQ_B8), W_QUEEN);
  EXPECT_EQ(st.capturedPiece, B_KNIGHT);
  EXPECT_EQ(st.nonPawnMaterial[WHITE], kQueenValueMg);
  EXPECT_EQ(st.nonPawnMaterial[BLACK], 0);
  // The material key indexes a piece's row by count, not by square. The only knight and the only
  // pawn take their entry 0 out, and the first queen puts its entry 0 in.
  EXPECT_EQ(st.materialKey, material ^ ZobristKeys::pieceSquare[B_KNIGHT][0] ^ ZobristKeys::pieceSquare[W_PAWN][0] ^
                                ZobristKeys::pieceSquare[W_QUEEN][0]);
  // The board has no pawn left, so only the base value remains in the pawn key.
  EXPECT_EQ(st.pawnKey, ZobristKeys::noPawns);
  ASSERT_EQ(st.pieceChanges.count, 3);
  EXPECT_EQ(st.pieceChanges.piece[0], W_PAWN);
  EXPECT_EQ(st.pieceChanges.from[0], SQ_A7);
  EXPECT_EQ(st.pieceChanges.to[0], SQ_NONE);
  EXPECT_EQ(st.pieceChanges.piece[1], B_KNIGHT);
  EXPECT_EQ(st.pieceChanges.from[1], SQ_B8);
  EXPECT_EQ(st.pieceChanges.to[1], SQ_NONE);
  EXPECT_EQ(st.pieceChanges.piece[2], W_QUEEN);
  EXPECT_EQ(st.pieceChanges.from[2], SQ_NONE);
  EXPECT_EQ(st.pieceChanges.to[2], SQ_B8);
  // With c8 and d8 empty, the queen on b8 attacks the king on e8.
  EXPECT_TRUE(st.checkers & squareBit[SQ_B8]);

  line.board.unmakeMove(m);
  EXPECT_EQ(line.board.pieceOn(SQ_A7), W_PAWN);
  EXPECT_EQ(line.board.pieceOn(SQ_B8), B_KNIGHT);
  EXPECT_EQ(line.board.materialKey(), material);
}

TEST_F(MakeMove, EnPassantCaptureAndTakeBack) {
  GameLine line("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2");
  const Move m = makeMove<EN_PASSANT>(SQ_E5, SQ_D6);
  ASSERT_TRUE(LegalMoveList(line.board).contains(m));
  line.states.emplace_back();
  line.board.makeMoveComputingCheck(m, line.states.back());
  EXPECT_EQ(line.board.pieceOn(SQ_D6), W_PAWN);
  // The captured pawn stood on d5, not on the target square, so this square has to be cleared
  // separately.
  EXPECT_TRUE(line.board.empty(SQ_D5));
  EXPECT_TRUE(line.board.empty(SQ_E5));
  EXPECT_EQ(line.board.capturedPiece(), B_PAWN);
  EXPECT_EQ(line.board.halfmoveClock(), 0);
  line.board.unmakeMove(m);
  EXPECT_EQ(line.board.pieceOn(SQ_D5), B_PAWN);
  EXPECT_EQ(line.board.pieceOn(SQ_E5), W_PAWN);
  EXPECT_TRUE(line.board.empty(SQ_D6));
  // The text includes the en-passant square and the clocks, so it also shows that the earlier
  // state is current again.
  EXPECT_EQ(line.board.toFen(), "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2");
}

// The hook is a plain function pointer that can carry no data of its own, so the key is passed out
// through this global.
Key hookKey = 0;
void recordHookKey(Key k) { hookKey = k; }

TEST_F(MakeMove, NullMove) {
  GameLine line("4k3/8/8/8/3p4/8/4P3/4K3 w - - 7 20");
  ASSERT_TRUE(line.play("e2e4"));
  const Key before = line.board.key();
  BoardState* const previous = line.board.currentState();
  const uint64_t nodes = line.owner.nodeCount.load();

  nullMovePrefetchHook = recordHookKey;
  BoardState st;
  line.board.makeNullMove(st);
  nullMovePrefetchHook = nullptr;
  EXPECT_EQ(line.board.sideToMove, WHITE);
  EXPECT_EQ(st.enPassantSquare, SQ_NONE);
  // The pawn on d4 made e2e4 set an en-passant square. Passing the turn loses that right, so its
  // key leaves together with the change of side.
  EXPECT_EQ(st.positionKey, before ^ ZobristKeys::enPassant[FILE_E] ^ ZobristKeys::sideToMove);
  EXPECT_EQ(hookKey, st.positionKey);
  EXPECT_EQ(st.pliesSinceNullMove, 0);
  EXPECT_EQ(st.halfmoveClock, 1);
  EXPECT_EQ(st.repetition, 0);
  EXPECT_EQ(st.previous, previous);
  // White to move at move 20 is ply 38, and e2e4 makes it 39. The null move adds neither a ply nor
  // a node, yet the halfmove clock goes from 0 to 1.
  EXPECT_EQ(line.board.gamePly, 39);
  EXPECT_EQ(line.owner.nodeCount.load(), nodes);
  EXPECT_TRUE(boardStateIsConsistent(line.board));
  // The null move bounds the repetition reach like an irreversible move.
  EXPECT_FALSE(line.board.hasUpcomingRepetition(10));

  line.board.unmakeNullMove();
  EXPECT_EQ(line.board.currentState(), previous);
  EXPECT_EQ(line.board.sideToMove, BLACK);
  EXPECT_EQ(line.board.key(), before);
}

TEST_F(MakeMove, NullMoveKeepsTheAccumulatorOnlyWithTheNetworkOn) {
  GameLine line(kKiwipeteFen);
  BoardState& root = *line.board.currentState();
  for (int i = 0; i < kTransformedFeatureDimensions; ++i)
    root.accumulator.sums[WHITE][i] = root.accumulator.sums[BLACK][i] = int16_t(i * 3 - 100);
  root.accumulator.score = 77;
  root.accumulator.computed = true;
  root.accumulator.scoreComputed = true;

  networkEnabled = true;
  BoardState on;
  // Zeroed first, so that a nonzero value found afterwards must have been written by
  // makeNullMove().
  std::memset(static_cast<void*>(&on), 0, sizeof(on));
  line.board.makeNullMove(on);
  EXPECT_TRUE(on.accumulator.computed);
  // No piece moved, so the sums still hold, but the score has to be worked out again for the other
  // side to move.
  EXPECT_FALSE(on.accumulator.scoreComputed);
  EXPECT_EQ(std::memcmp(on.accumulator.sums, root.accumulator.sums, sizeof(on.accumulator.sums)), 0);
  line.board.unmakeNullMove();
  EXPECT_TRUE(root.accumulator.scoreComputed);
  EXPECT_EQ(root.accumulator.score, 77);

  networkEnabled = false;
  BoardState off;
  std::memset(static_cast<void*>(&off), 0, sizeof(off));
  line.board.makeNullMove(off);
  EXPECT_FALSE(off.accumulator.computed);
  // Copied sums would show 5 * 3 - 100 = -85 here; 0 means they were left alone.
  EXPECT_EQ(off.accumulator.sums[WHITE][5], 0);
  EXPECT_EQ(off.positionKey, root.positionKey ^ ZobristKeys::sideToMove);
  line.board.unmakeNullMove();
}

TEST_F(MakeMove, MovesCountNodesAndCapturesHintTheMaterialEntry) {
  // Sixteen entries of 64 bytes match the mask 15 and the stride 64 below: the highest entry
  // starts at 15 * 64 = 960 and ends with the array.
  static char materialTable[64 * 16];
  GameLine line(kKiwipeteFen);
  line.owner.materialTableBase = materialTable;
  line.owner.materialTableMask = 15;
  line.owner.materialEntryStride = 64;
  // All three moves are captures, so each changes the material while the table is set. The table
  // fields have to be filled in before this line.
  ASSERT_TRUE(line.play("e5f7 e8f7 d5e6"));
  EXPECT_EQ(line.owner.nodeCount.load(), 3u);
  EXPECT_TRUE(boardStateIsConsistent(line.board));
  EXPECT_EQ(line.board.currentState()->halfmoveClock, 0);
}

}  // namespace
