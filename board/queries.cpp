// Read-only questions about a Board: playability and legality of moves,
// checks, keys after a move, static exchange, draws and repetitions, and
// whether the king is hemmed in.
#include "board/board.h"
#include "board/keys.h"
#include "board/legality.h"
#include "board/movegen.h"

bool Board::isPseudoLegal(Move m) const {
  const Color us = sideToMove;
  const Square from = fromSquare(m), to = toSquare(m);
  const Piece pc = movedPiece(m);

  // Special moves are rare enough to be checked against the full list.
  if (kindOf(m) != NORMAL)
    return LegalMoveList(*this).contains(m);

  if ((m >> 12) & 3)
    return false;
  if (pc == NO_PIECE || colorOf(pc) != us)
    return false;
  if (pieces(us) & to)
    return false;

  if (typeOf(pc) == PAWN) {
    // Moves onto the last rank are promotions, never normal moves.
    if ((kRank8BB | kRank1BB) & to)
      return false;
    const bool capture = pawnAttackTable[us][from] & pieces(~us) & to;
    const bool push = from + pawnPush(us) == to && empty(to);
    const bool doubleStep = from + 2 * pawnPush(us) == to && relativeRank(us, from) == RANK_2 && empty(to) &&
                            empty(to - pawnPush(us));
    if (!capture && !push && !doubleStep)
      return false;
  } else if (!(pieceAttacks(typeOf(pc), from, pieces()) & to)) {
    return false;
  }

  // In check only evasions qualify; the legal test does not look at checks.
  if (checkers()) {
    if (typeOf(pc) != KING) {
      if (moreThanOne(checkers()))
        return false;
      if (!((betweenBB(lsb(checkers()), kingSquare(us)) | checkers()) & to))
        return false;
    } else if (attackersOf(to, pieces() ^ from) & pieces(~us)) {
      return false;
    }
  }
  return true;
}

bool Board::isLegal(Move m) const { return moveIsLegal(*this, m); }

bool Board::givesCheck(Move m) const {
  const Square from = fromSquare(m), to = toSquare(m);
  const Color us = sideToMove;
  const Square enemyKing = kingSquare(~us);

  if (checkSquaresFor(typeOf(pieceOn(from))) & to)
    return true;
  // A discovered check: the mover leaves the line of one of our sliders.
  if ((blockersForKing(~us) & from) && !aligned(from, to, enemyKing))
    return true;

  switch (kindOf(m)) {
  case NORMAL:
    return false;
  case PROMOTION:
    return pieceAttacks(promotionType(m), to, pieces() ^ from) & enemyKing;
  case EN_PASSANT: {
    const Square captureSquare = makeSquare(fileOf(to), rankOf(from));
    const Bitboard occupied = (pieces() ^ from ^ captureSquare) | to;
    return (attacksBB<ROOK>(enemyKing, occupied) & pieces(us, QUEEN, ROOK)) |
           (attacksBB<BISHOP>(enemyKing, occupied) & pieces(us, QUEEN, BISHOP));
  }
  default: {
    // Castling: only the rook can give a direct check.
    const bool kingSide = to > from;
    const Square kingTo = relativeSquare(us, kingSide ? SQ_G1 : SQ_C1);
    const Square rookTo = relativeSquare(us, kingSide ? SQ_F1 : SQ_D1);
    return (emptyBoardAttacks[ROOK][rookTo] & enemyKing) &&
           (attacksBB<ROOK>(rookTo, (pieces() ^ from ^ to) | rookTo | kingTo) & enemyKing);
  }
  }
}

Key Board::keyAfterMove(Move m) const {
  const Square from = fromSquare(m), to = toSquare(m);
  const Piece pc = pieceOn(from);
  const Piece captured = pieceOn(to);
  Key k = state->positionKey ^ ZobristKeys::sideToMove;
  if (captured)
    k ^= ZobristKeys::pieceSquare[captured][to];
  return k ^ ZobristKeys::pieceSquare[pc][to] ^ ZobristKeys::pieceSquare[pc][from];
}

bool Board::seeAtLeast(Move m, Value threshold) const {
  if (kindOf(m) != NORMAL)
    return kValueZero >= threshold;

  const Square from = fromSquare(m), to = toSquare(m);
  int swap = pieceValues[MG][pieceOn(to)] - threshold;
  if (swap < 0)
    return false;
  swap = pieceValues[MG][pieceOn(from)] - swap;
  if (swap <= 0)
    return true;

  Bitboard occupied = pieces() ^ from ^ to;
  Color stm = colorOf(pieceOn(from));
  Bitboard attackers = attackersOf(to, occupied);
  Bitboard stmAttackers, bb;
  int res = 1;

  while (true) {
    stm = ~stm;
    attackers &= occupied;
    if (!(stmAttackers = attackers & pieces(stm)))
      break;
    // Pinned pieces do not take part while their pinner is still in place.
    if (state->pinners[~stm] & occupied) {
      stmAttackers &= ~state->kingBlockers[stm];
      if (!stmAttackers)
        break;
    }
    res ^= 1;

    // The least valuable attacker recaptures; lines behind it open up.
    if ((bb = stmAttackers & pieces(PAWN))) {
      if ((swap = kPawnValueMg - swap) < res)
        break;
      occupied ^= bitOf(lsb(bb));
      attackers |= attacksBB<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
    } else if ((bb = stmAttackers & pieces(KNIGHT))) {
      if ((swap = kKnightValueMg - swap) < res)
        break;
      occupied ^= bitOf(lsb(bb));
    } else if ((bb = stmAttackers & pieces(BISHOP))) {
      if ((swap = kBishopValueMg - swap) < res)
        break;
      occupied ^= bitOf(lsb(bb));
      attackers |= attacksBB<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
    } else if ((bb = stmAttackers & pieces(ROOK))) {
      if ((swap = kRookValueMg - swap) < res)
        break;
      occupied ^= bitOf(lsb(bb));
      attackers |= attacksBB<ROOK>(to, occupied) & pieces(ROOK, QUEEN);
    } else if ((bb = stmAttackers & pieces(QUEEN))) {
      if ((swap = kQueenValueMg - swap) < res)
        break;
      occupied ^= bitOf(lsb(bb));
      attackers |= (attacksBB<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN)) |
                   (attacksBB<ROOK>(to, occupied) & pieces(ROOK, QUEEN));
    } else {
      // The king takes last; it cannot while the square is still defended.
      return (attackers & ~pieces(stm)) ? res ^ 1 : res;
    }
  }
  return bool(res);
}

bool Board::isDraw(int ply) const {
  // Fifty moves without capture or pawn move, unless it ends in mate.
  if (state->halfmoveClock > 99 && (!checkers() || LegalMoveList(*this).size()))
    return true;
  // A repetition inside the search path, or any position seen three times.
  return state->repetition && state->repetition < ply;
}

bool Board::hasUpcomingRepetition(int ply) const {
  const int end = state->halfmoveClock < state->pliesSinceNullMove ? state->halfmoveClock : state->pliesSinceNullMove;
  if (end < 3)
    return false;

  const Key originalKey = state->positionKey;
  const BoardState* stp = state->previous;
  for (int i = 3; i <= end; i += 2) {
    stp = stp->previous->previous;
    const int slot = CuckooTable::find(originalKey ^ stp->positionKey);
    if (slot < 0)
      continue;
    // One reversible move would lead back to that position.
    const Move move = CuckooTable::moves[slot];
    const Square s1 = fromSquare(move), s2 = toSquare(move);
    if (betweenBB(s1, s2) & pieces())
      continue;
    if (ply > i)
      return true;
    // At or before the root, the move must be ours and the position must
    // already have repeated.
    if (colorOf(pieceOn(empty(s1) ? s2 : s1)) != sideToMove)
      continue;
    if (stp->repetition)
      return true;
  }
  return false;
}

bool Board::hasRepetitionInHistory() const {
  int n = state->halfmoveClock < state->pliesSinceNullMove ? state->halfmoveClock : state->pliesSinceNullMove;
  for (const BoardState* st = state; n > 3; st = st->previous) {
    --n;
    if (st->repetition)
      return true;
  }
  return false;
}

bool Board::kingUnderSiege() const {
  if (siegeState == state && siegeKey == state->positionKey)
    return siegeAnswer;
  siegeState = state;
  siegeKey = state->positionKey;
  siegeAnswer = kingUnderSiegeNow();
  return siegeAnswer;
}

bool Board::kingUnderSiegeNow() const {
  const Color us = sideToMove, them = ~us;
  const Bitboard ring = emptyBoardAttacks[KING][kingSquare(us)];
  const Bitboard occupied = pieces();
  const auto attackersFrom = [&](Square r) {
    return ((pawnAttackTable[us][r] & pieces(PAWN)) | (emptyBoardAttacks[KNIGHT][r] & pieces(KNIGHT)) |
            (attacksBB<BISHOP>(r, occupied) & pieces(BISHOP, QUEEN)) |
            (attacksBB<ROOK>(r, occupied) & pieces(ROOK, QUEEN)) | (emptyBoardAttacks[KING][r] & pieces(KING))) &
           pieces(them);
  };

  // The squares of the ring in ascending order, with their attackers. The
  // free ones come first: two unattacked free squares answer false whatever
  // attacks the rest.
  Square squaresInOrder[8];
  Bitboard attackersOn[8];
  int count = 0, flightSquares = 0;
  for (Bitboard b = ring; b; ++count) {
    squaresInOrder[count] = popLsb(b);
    if (!(pieces(us) & squaresInOrder[count]) && !(attackersOn[count] = attackersFrom(squaresInOrder[count])) &&
        ++flightSquares > 1)
      return false;
  }

  // The order matters: a lone attacker standing on a later ring square is
  // left out of the union.
  Bitboard attackerUnion = 0;
  for (int i = 0; i < count; ++i) {
    const Square r = squaresInOrder[i];
    const Bitboard attackers = (pieces(us) & r) ? attackersFrom(r) : attackersOn[i];
    if (!moreThanOne(attackers)) {
      if (attackers && !((ring & attackers) && lsb(attackers) > r))
        attackerUnion |= attackers;
    } else
      attackerUnion |= attackers;
  }
  return (moreThanOne(attackerUnion) && flightSquares <= 1) || (attackerUnion && flightSquares == 0);
}
