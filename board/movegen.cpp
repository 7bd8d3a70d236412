// Move generation. Each generator is one template per side to move and
// generation kind, so that the per-kind choices cost no branches; the order
// of the moves written is fixed (see movegen.h).
#include "board/movegen.h"

#include <initializer_list>

#include "board/legality.h"

namespace {

enum GenType { CAPTURES, QUIETS, QUIET_CHECKS, EVASIONS, NON_EVASIONS };

inline ScoredMove* writeMove(ScoredMove* list, Move m) {
  list->move = m;
  return list + 1;
}

// The promotions of one pawn move in direction D that the generation kind
// includes: queen first, then the knight right after it when a knight on the
// destination would attack the enemy king, else after rook and bishop.
template <GenType Type, Direction D>
ScoredMove* writePromotions(ScoredMove* list, Square to, Square enemyKing) {
  const Square from = to - D;
  const bool knightChecks = emptyBoardAttacks[KNIGHT][to] & enemyKing;
  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS) {
    list = writeMove(list, makeMove<PROMOTION>(from, to, QUEEN));
    if (knightChecks)
      list = writeMove(list, makeMove<PROMOTION>(from, to, KNIGHT));
  }
  if (Type == QUIETS || Type == EVASIONS || Type == NON_EVASIONS) {
    list = writeMove(list, makeMove<PROMOTION>(from, to, ROOK));
    list = writeMove(list, makeMove<PROMOTION>(from, to, BISHOP));
    if (!knightChecks)
      list = writeMove(list, makeMove<PROMOTION>(from, to, KNIGHT));
  }
  return list;
}

template <Color Us, GenType Type>
ScoredMove* generatePawnMoves(const Board& b, ScoredMove* list, Bitboard target) {
  constexpr Color Them = ~Us;
  constexpr Bitboard relativeRank7 = Us == WHITE ? kRank7BB : kRank2BB;
  constexpr Bitboard relativeRank3 = Us == WHITE ? kRank3BB : kRank6BB;
  constexpr Direction Up = Us == WHITE ? NORTH : SOUTH;
  constexpr Direction UpRight = Us == WHITE ? NORTH_EAST : SOUTH_WEST;
  constexpr Direction UpLeft = Us == WHITE ? NORTH_WEST : SOUTH_EAST;

  const Square enemyKing = b.kingSquare(Them);
  const Bitboard pawnsOn7 = b.pieces(Us, PAWN) & relativeRank7;
  const Bitboard pawnsNotOn7 = b.pieces(Us, PAWN) & ~relativeRank7;
  const Bitboard enemies = Type == EVASIONS ? b.pieces(Them) & target
                         : Type == CAPTURES ? target
                                            : b.pieces(Them);
  Bitboard emptySquares = 0;

  // Single pushes and double steps, without promotions.
  if (Type != CAPTURES) {
    emptySquares = Type == QUIETS || Type == QUIET_CHECKS ? target : ~b.pieces();
    Bitboard single = shift<Up>(pawnsNotOn7) & emptySquares;
    Bitboard twice = shift<Up>(single & relativeRank3) & emptySquares;

    if (Type == EVASIONS) {
      single &= target;
      twice &= target;
    }
    if (Type == QUIET_CHECKS) {
      // Direct checks, and pawns leaving a line of one of our sliders (a push
      // along the enemy king's file stays on that line).
      single &= pawnAttackTable[Them][enemyKing];
      twice &= pawnAttackTable[Them][enemyKing];
      const Bitboard discoverers = b.blockersForKing(Them) & pawnsNotOn7;
      if (discoverers) {
        const Bitboard discoveredSingle = shift<Up>(discoverers) & emptySquares & ~fileBB(enemyKing);
        const Bitboard discoveredTwice = shift<Up>(discoveredSingle & relativeRank3) & emptySquares;
        single |= discoveredSingle;
        twice |= discoveredTwice;
      }
    }
    while (single) {
      const Square to = popLsb(single);
      list = writeMove(list, makeMove(to - Up, to));
    }
    while (twice) {
      const Square to = popLsb(twice);
      list = writeMove(list, makeMove(to - Up - Up, to));
    }
  }

  // Promotions: right captures, left captures, pushes.
  if (Type != QUIET_CHECKS && pawnsOn7) {
    if (Type == CAPTURES)
      emptySquares = ~b.pieces();
    if (Type == EVASIONS)
      emptySquares &= target;
    Bitboard right = shift<UpRight>(pawnsOn7) & enemies;
    Bitboard left = shift<UpLeft>(pawnsOn7) & enemies;
    Bitboard push = shift<Up>(pawnsOn7) & emptySquares;
    while (right)
      list = writePromotions<Type, UpRight>(list, popLsb(right), enemyKing);
    while (left)
      list = writePromotions<Type, UpLeft>(list, popLsb(left), enemyKing);
    while (push)
      list = writePromotions<Type, Up>(list, popLsb(push), enemyKing);
  }

  // Captures and en passant.
  if (Type == CAPTURES || Type == EVASIONS || Type == NON_EVASIONS) {
    Bitboard right = shift<UpRight>(pawnsNotOn7) & enemies;
    Bitboard left = shift<UpLeft>(pawnsNotOn7) & enemies;
    while (right) {
      const Square to = popLsb(right);
      list = writeMove(list, makeMove(to - UpRight, to));
    }
    while (left) {
      const Square to = popLsb(left);
      list = writeMove(list, makeMove(to - UpLeft, to));
    }

    const Square ep = b.enPassantSquare();
    if (ep != SQ_NONE) {
      // As an evasion only when the pawn that just moved is the checker;
      // otherwise the check is a discovered one that this cannot answer.
      if (Type == EVASIONS && !(target & (ep - Up)))
        return list;
      Bitboard takers = pawnsNotOn7 & pawnAttackTable[Them][ep];
      while (takers)
        list = writeMove(list, makeMove<EN_PASSANT>(popLsb(takers), ep));
    }
  }
  return list;
}

// Knight, bishop, rook or queen moves onto target squares, the pieces in their
// list order. For quiet checks only direct checks, and not by pieces that
// would discover a check (those are written separately).
template <Color Us, PieceType Pt, bool Checks>
ScoredMove* generatePieceMoves(const Board& b, ScoredMove* list, Bitboard target) {
  const Piece pc = makePiece(Us, Pt);
  const Square* squares = b.pieceSquares[pc];
  const int n = b.pieceCount[pc];

  for (int i = 0; i < n; ++i) {
    const Square from = squares[i];
    if (Checks) {
      if ((Pt == BISHOP || Pt == ROOK || Pt == QUEEN) &&
          !(emptyBoardAttacks[Pt][from] & target & b.checkSquaresFor(Pt)))
        continue;
      if (b.blockersForKing(~Us) & from)
        continue;
    }
    Bitboard moves = attacksBB<Pt>(from, b.pieces()) & target;
    if (Checks)
      moves &= b.checkSquaresFor(Pt);
    while (moves)
      list = writeMove(list, makeMove(from, popLsb(moves)));
  }
  return list;
}

// Where a non-evasion list keeps the only moves that can be illegal when no
// piece is pinned: the en-passant captures end the pawn moves, the king's
// steps and castling end the list.
struct FilterMarks {
  ScoredMove* enPassantBegin;
  ScoredMove* enPassantEnd;
  ScoredMove* kingBegin;
};

template <Color Us, GenType Type>
ScoredMove* generateAll(const Board& b, ScoredMove* list, FilterMarks* marks = nullptr) {
  constexpr bool Checks = Type == QUIET_CHECKS;
  const Square ownKing = b.kingSquare(Us);
  Bitboard target;

  switch (Type) {
  case CAPTURES:
    target = b.pieces(~Us);
    break;
  case QUIETS:
  case QUIET_CHECKS:
    target = ~b.pieces();
    break;
  case EVASIONS: {
    const Square checker = lsb(b.checkers());
    target = betweenBB(ownKing, checker) | checker;
    break;
  }
  default:
    target = ~b.pieces(Us);
    break;
  }

  list = generatePawnMoves<Us, Type>(b, list, target);
  if (marks) {
    const Square ep = b.enPassantSquare();
    marks->enPassantEnd = list;
    marks->enPassantBegin = list - (ep == SQ_NONE ? 0 : popcount(b.pieces(Us, PAWN) & pawnAttackTable[~Us][ep]));
  }
  list = generatePieceMoves<Us, KNIGHT, Checks>(b, list, target);
  list = generatePieceMoves<Us, BISHOP, Checks>(b, list, target);
  list = generatePieceMoves<Us, ROOK, Checks>(b, list, target);
  list = generatePieceMoves<Us, QUEEN, Checks>(b, list, target);

  if (marks)
    marks->kingBegin = list;
  if (Type != QUIET_CHECKS && Type != EVASIONS) {
    Bitboard steps = emptyBoardAttacks[KING][ownKing] & target;
    while (steps)
      list = writeMove(list, makeMove(ownKing, popLsb(steps)));

    // Castling is written when the path is empty; attacked squares are the
    // legality test's business.
    if (Type != CAPTURES && b.canCastle(Us & ANY_CASTLING)) {
      for (const CastlingRights right : { Us & KING_SIDE, Us & QUEEN_SIDE })
        if (b.canCastle(right) && !b.castlingImpeded(right))
          list = writeMove(list, makeMove<CASTLING>(ownKing, b.castlingRookSquare(right)));
    }
  }
  return list;
}

template <Color Us>
ScoredMove* generateEvasionsFor(const Board& b, ScoredMove* list) {
  const Square ownKing = b.kingSquare(Us);

  // The king may not stay on a checking slider's line, not even behind itself.
  Bitboard sliderLines = 0;
  Bitboard sliders = b.checkers() & ~b.pieces(KNIGHT, PAWN);
  while (sliders) {
    const Square checker = popLsb(sliders);
    sliderLines |= lineThrough[ownKing][checker] ^ checker;
  }
  Bitboard steps = emptyBoardAttacks[KING][ownKing] & ~b.pieces(Us) & ~sliderLines;
  while (steps)
    list = writeMove(list, makeMove(ownKing, popLsb(steps)));

  // Against a double check only the king can move.
  if (moreThanOne(b.checkers()))
    return list;
  return generateAll<Us, EVASIONS>(b, list);
}

template <Color Us>
ScoredMove* generateQuietChecksFor(const Board& b, ScoredMove* list) {
  const Square enemyKing = b.kingSquare(~Us);

  // Moves that uncover a check by one of our sliders, in square order.
  Bitboard discoverers = b.blockersForKing(~Us) & b.pieces(Us) & ~b.pieces(PAWN);
  while (discoverers) {
    const Square from = popLsb(discoverers);
    const PieceType pt = typeOf(b.pieceOn(from));
    Bitboard moves = pieceAttacks(pt, from, b.pieces()) & ~b.pieces();
    if (pt == KING)
      moves &= ~emptyBoardAttacks[QUEEN][enemyKing];
    while (moves)
      list = writeMove(list, makeMove(from, popLsb(moves)));
  }
  return generateAll<Us, QUIET_CHECKS>(b, list);
}

template <GenType Type>
ScoredMove* generateFor(const Board& b, ScoredMove* list) {
  return b.sideToMove == WHITE ? generateAll<WHITE, Type>(b, list) : generateAll<BLACK, Type>(b, list);
}

}  // namespace

ScoredMove* generateCaptures(const Board& b, ScoredMove* list) { return generateFor<CAPTURES>(b, list); }

ScoredMove* generateQuiets(const Board& b, ScoredMove* list) { return generateFor<QUIETS>(b, list); }

ScoredMove* generateNonEvasions(const Board& b, ScoredMove* list) { return generateFor<NON_EVASIONS>(b, list); }

ScoredMove* generateEvasions(const Board& b, ScoredMove* list) {
  return b.sideToMove == WHITE ? generateEvasionsFor<WHITE>(b, list) : generateEvasionsFor<BLACK>(b, list);
}

ScoredMove* generateQuietChecks(const Board& b, ScoredMove* list) {
  return b.sideToMove == WHITE ? generateQuietChecksFor<WHITE>(b, list) : generateQuietChecksFor<BLACK>(b, list);
}

ScoredMove* generateLegal(const Board& b, ScoredMove* list) {
  const Color us = b.sideToMove;
  const Bitboard pinned = b.blockersForKing(us) & b.pieces(us);
  const Square ownKing = b.kingSquare(us);
  ScoredMove* current = list;
  ScoredMove* last;
  // A run of moves that cannot be illegal, which the walk jumps over.
  ScoredMove* skipFrom = nullptr;
  ScoredMove* skipTo = nullptr;

  if (b.checkers())
    last = generateEvasions(b, list);
  else if (pinned)
    last = generateNonEvasions(b, list);
  else {
    FilterMarks marks;
    last = us == WHITE ? generateAll<WHITE, NON_EVASIONS>(b, list, &marks)
                       : generateAll<BLACK, NON_EVASIONS>(b, list, &marks);
    current = marks.enPassantBegin;
    skipFrom = marks.enPassantEnd;
    skipTo = marks.kingBegin;
  }

  // The walk goes from the first slot: a move that may be illegal (any move
  // when a piece is pinned, else king moves, castling and en passant) is
  // tested, and a failing one is replaced by the list's last move, which is
  // then tested in its slot. Without a pinned piece the walk jumps over the
  // moves before the en-passant captures and those between them and the
  // king's moves, which it would only pass: the result is the same.
  while (true) {
    if (current == skipFrom)
      current = skipTo < last ? skipTo : last;
    if (current == last)
      return last;
    const Move m = current->move;
    if ((pinned || fromSquare(m) == ownKing || kindOf(m) == EN_PASSANT) && !moveIsLegal(b, m))
      current->move = (--last)->move;
    else
      ++current;
  }
}
