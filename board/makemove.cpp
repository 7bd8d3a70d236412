// Making and unmaking moves and null moves: every key, the material, the
// rights, the clocks, the check information and the repetition distance are
// updated incrementally; unmaking returns to the untouched previous state.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/keys.h"
#include "platform/prefetch.h"

namespace {

// The fields of a state that a move copies before changing them.
constexpr size_t kCopiedStatePrefix = offsetof(BoardState, positionKey);
static_assert(offsetof(BoardState, pawnKey) == 0, "the copied prefix starts the state");

// A piece moving on: it keeps its slot in its square list.
inline void movePiece(Board& b, Square from, Square to) {
  const Piece pc = b.squares[from];
  const Bitboard fromTo = bitOf(from) | bitOf(to);
  b.byType[ALL_PIECES] ^= fromTo;
  b.byType[typeOf(pc)] ^= fromTo;
  b.byColour[colorOf(pc)] ^= fromTo;
  b.squares[from] = NO_PIECE;
  b.squares[to] = pc;
  b.pieceSlot[to] = b.pieceSlot[from];
  b.pieceSquares[pc][b.pieceSlot[to]] = to;
  b.psqScore += pieceSquareScore[pc][to] - pieceSquareScore[pc][from];
}

inline void recordChange(PieceChangeList& changes, int i, Piece pc, Square from, Square to) {
  changes.piece[i] = pc;
  changes.from[i] = from;
  changes.to[i] = to;
}

#if defined(TORVANE_CHECK_STATE)
void verifyState(const Board& b, const char* where) {
  std::string why;
  if (!boardStateIsConsistent(b, &why)) {
    std::fprintf(stderr, "Board state inconsistent after %s: %s\nFen: %s\n", where, why.c_str(), b.toFen().c_str());
    std::abort();
  }
}
#define TORVANE_VERIFY_STATE(b, where) verifyState(b, where)
#else
#define TORVANE_VERIFY_STATE(b, where) ((void)0)
#endif

}  // namespace

void Board::makeMove(Move m, BoardState& newSt, bool givesCheck) {
  using namespace ZobristKeys;

  // Only the owning thread counts its nodes (others only read the counter),
  // so a plain load and store do: no locked instruction on every move.
  if (thread)
    thread->nodeCount.store(thread->nodeCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

  BoardState* const st = state;
  std::memcpy(static_cast<void*>(&newSt), st, kCopiedStatePrefix);
  Key key = st->positionKey ^ ZobristKeys::sideToMove;

  newSt.previous = st;
  state = &newSt;
  ++gamePly;
  ++newSt.halfmoveClock;
  ++newSt.pliesSinceNullMove;
  newSt.accumulator.computed = false;
  newSt.accumulator.scoreComputed = false;
  PieceChangeList& changes = newSt.pieceChanges;
  changes.count = 1;

  const Color us = sideToMove, them = ~us;
  const Square from = fromSquare(m);
  Square to = toSquare(m);
  const Piece pc = squares[from];
  Piece captured = kindOf(m) == EN_PASSANT ? makePiece(them, PAWN) : squares[to];

  if (kindOf(m) == CASTLING) {
    // The king moves onto its own rook: both are lifted, then both placed.
    const bool kingSide = to > from;
    const Square rookFrom = to;
    const Square rookTo = relativeSquare(us, kingSide ? SQ_F1 : SQ_D1);
    const Square kingTo = relativeSquare(us, kingSide ? SQ_G1 : SQ_C1);
    const Piece rook = makePiece(us, ROOK);
    if (networkEnabled) {
      recordChange(changes, 0, pc, from, kingTo);
      recordChange(changes, 1, rook, rookFrom, rookTo);
      changes.count = 2;
    }
    liftPiece(from);
    liftPiece(rookFrom);
    squares[from] = squares[rookFrom] = NO_PIECE;
    placePiece(pc, kingTo);
    placePiece(rook, rookTo);
    key ^= pieceSquare[rook][rookFrom] ^ pieceSquare[rook][rookTo];
    captured = NO_PIECE;
    to = kingTo;
  }

  if (captured) {
    Square captureSquare = to;
    if (typeOf(captured) == PAWN) {
      if (kindOf(m) == EN_PASSANT)
        captureSquare -= pawnPush(us);
      newSt.pawnKey ^= pieceSquare[captured][captureSquare];
    } else {
      newSt.nonPawnMaterial[them] -= pieceValues[MG][captured];
    }
    if (networkEnabled) {
      recordChange(changes, 1, captured, captureSquare, SQ_NONE);
      changes.count = 2;
    }
    liftPiece(captureSquare);
    if (kindOf(m) == EN_PASSANT)
      squares[captureSquare] = NO_PIECE;
    newSt.materialKey ^= pieceSquare[captured][pieceCount[captured]];
    if (thread && thread->materialTableBase)
      prefetch(thread->materialTableBase + (newSt.materialKey & thread->materialTableMask) * thread->materialEntryStride);
    newSt.halfmoveClock = 0;
    key ^= pieceSquare[captured][captureSquare];
  }

  key ^= pieceSquare[pc][from] ^ pieceSquare[pc][to];

  if (newSt.enPassantSquare != SQ_NONE) {
    key ^= enPassant[fileOf(newSt.enPassantSquare)];
    newSt.enPassantSquare = SQ_NONE;
  }

  if (newSt.castlingRights && (castlingMask[from] | castlingMask[to])) {
    key ^= castling[newSt.castlingRights];
    newSt.castlingRights &= ~(castlingMask[from] | castlingMask[to]);
    key ^= castling[newSt.castlingRights];
  }

  if (kindOf(m) != CASTLING) {
    if (networkEnabled)
      recordChange(changes, 0, pc, from, to);
    movePiece(*this, from, to);
  }

  if (typeOf(pc) == PAWN) {
    if ((int(to) ^ int(from)) == 16) {
      // A double step: the square passed over counts only when a pawn can take there.
      const Square passed = to - pawnPush(us);
      if (pawnAttackTable[us][passed] & pieces(them, PAWN)) {
        newSt.enPassantSquare = passed;
        key ^= enPassant[fileOf(passed)];
      }
    } else if (kindOf(m) == PROMOTION) {
      const Piece promoted = makePiece(us, promotionType(m));
      liftPiece(to);
      placePiece(promoted, to);
      if (networkEnabled) {
        changes.to[0] = SQ_NONE;
        recordChange(changes, changes.count, promoted, SQ_NONE, to);
        ++changes.count;
      }
      newSt.pawnKey ^= pieceSquare[pc][to];
      newSt.materialKey ^= pieceSquare[pc][pieceCount[pc]] ^ pieceSquare[promoted][pieceCount[promoted] - 1];
      newSt.nonPawnMaterial[us] += pieceValues[MG][promoted];
      key ^= pieceSquare[pc][to] ^ pieceSquare[promoted][to];
    }
    newSt.pawnKey ^= pieceSquare[pc][from] ^ pieceSquare[pc][to];
    newSt.halfmoveClock = 0;
  }

  // A new pawn structure: its pawn-table entry is wanted by the next evaluation.
  if (newSt.pawnKey != st->pawnKey && thread && thread->pawnTableBase) {
    const char* entry = thread->pawnTableBase + (newSt.pawnKey & thread->pawnTableMask) * thread->pawnEntryStride;
    prefetch(entry);
    prefetch(entry + thread->pawnEntryStride - 1);
  }

  newSt.capturedPiece = captured;
  newSt.positionKey = key;
  newSt.checkers = givesCheck ? attackersOf(kingSquare(them)) & pieces(us) : 0;
  sideToMove = them;
  computeCheckInfo(&newSt);

  // Repetition: the nearest earlier state with this key, at most as far back
  // as the last irreversible move or null move.
  newSt.repetition = 0;
  const int end = newSt.halfmoveClock < newSt.pliesSinceNullMove ? newSt.halfmoveClock : newSt.pliesSinceNullMove;
  if (end >= 4) {
    const BoardState* stp = st->previous;
    for (int i = 4; i <= end; i += 2) {
      stp = stp->previous->previous;
      if (stp->positionKey == key) {
        newSt.repetition = stp->repetition ? -i : i;
        break;
      }
    }
  }

  TORVANE_VERIFY_STATE(*this, "makeMove");
}

void Board::unmakeMove(Move m) {
  sideToMove = ~sideToMove;
  const Color us = sideToMove;
  const Square from = fromSquare(m), to = toSquare(m);

  if (kindOf(m) == PROMOTION) {
    liftPiece(to);
    placePiece(makePiece(us, PAWN), to);
  }

  if (kindOf(m) == CASTLING) {
    const bool kingSide = to > from;
    const Square rookTo = relativeSquare(us, kingSide ? SQ_F1 : SQ_D1);
    const Square kingTo = relativeSquare(us, kingSide ? SQ_G1 : SQ_C1);
    liftPiece(kingTo);
    liftPiece(rookTo);
    squares[kingTo] = squares[rookTo] = NO_PIECE;
    placePiece(makePiece(us, KING), from);
    placePiece(makePiece(us, ROOK), to);
  } else {
    movePiece(*this, to, from);
    if (state->capturedPiece) {
      Square captureSquare = to;
      if (kindOf(m) == EN_PASSANT)
        captureSquare -= pawnPush(us);
      placePiece(state->capturedPiece, captureSquare);
    }
  }

  state = state->previous;
  --gamePly;
  TORVANE_VERIFY_STATE(*this, "unmakeMove");
}

void Board::makeNullMove(BoardState& newSt) {
  std::memcpy(static_cast<void*>(&newSt), state, offsetof(BoardState, accumulator));
  if (networkEnabled) {
    // Computed sums stay valid for the same pieces (sums not yet computed are
    // not worth copying); the cached score belongs to the other side to move.
    // No piece changed, so a network update through this state adds nothing.
    if (state->accumulator.computed)
      std::memcpy(static_cast<void*>(&newSt.accumulator), &state->accumulator, sizeof(FeatureAccumulator));
    newSt.accumulator.computed = state->accumulator.computed;
    newSt.accumulator.scoreComputed = false;
  }
  newSt.pieceChanges.count = 0;
  newSt.previous = state;
  state = &newSt;

  if (newSt.enPassantSquare != SQ_NONE) {
    newSt.positionKey ^= ZobristKeys::enPassant[fileOf(newSt.enPassantSquare)];
    newSt.enPassantSquare = SQ_NONE;
  }
  newSt.positionKey ^= ZobristKeys::sideToMove;
  if (nullMovePrefetchHook)
    nullMovePrefetchHook(newSt.positionKey);

  ++newSt.halfmoveClock;
  newSt.pliesSinceNullMove = 0;
  sideToMove = ~sideToMove;
  computeCheckInfo(&newSt);
  newSt.repetition = 0;
  TORVANE_VERIFY_STATE(*this, "makeNullMove");
}

void Board::unmakeNullMove() {
  state = state->previous;
  sideToMove = ~sideToMove;
  TORVANE_VERIFY_STATE(*this, "unmakeNullMove");
}
