// The legality test of a pseudo-legal move, inline so that the legal-move
// filter of move generation pays no call per move. `Board::isLegal` is the
// same test for every other caller. Pure reads of one Board.
#pragma once

#include "board/board.h"

// Pieces of colour c attacking square s under the given occupancy.
inline Bitboard attackersOfColour(const Board& b, Color c, Square s, Bitboard occupied) {
  return b.pieces(c) & ((pawnAttackTable[~c][s] & b.pieces(PAWN)) | (emptyBoardAttacks[KNIGHT][s] & b.pieces(KNIGHT)) |
                        (attacksBB<ROOK>(s, occupied) & b.pieces(ROOK, QUEEN)) |
                        (attacksBB<BISHOP>(s, occupied) & b.pieces(BISHOP, QUEEN)) |
                        (emptyBoardAttacks[KING][s] & b.pieces(KING)));
}

inline bool moveIsLegal(const Board& b, Move m) {
  const Color us = b.sideToMove, them = ~us;
  const Square from = fromSquare(m), to = toSquare(m);
  const Square ownKing = b.kingSquare(us);

  if (kindOf(m) == EN_PASSANT) {
    // Two pawns leave their squares at once: test the king's lines directly.
    const Square captureSquare = to - pawnPush(us);
    const Bitboard occupied = (b.pieces() ^ from ^ captureSquare) | to;
    return !(attacksBB<ROOK>(ownKing, occupied) & b.pieces(them, QUEEN, ROOK)) &&
           !(attacksBB<BISHOP>(ownKing, occupied) & b.pieces(them, QUEEN, BISHOP));
  }

  if (kindOf(m) == CASTLING) {
    // No square the king crosses or lands on may be attacked.
    const Square kingTo = relativeSquare(us, to > from ? SQ_G1 : SQ_C1);
    const int step = kingTo > from ? WEST : EAST;
    for (Square s = kingTo; s != from; s += step)
      if (attackersOfColour(b, them, s, b.pieces()))
        return false;
    // In Chess960 the castling rook may have shielded the king's target.
    return !b.chess960 || !(attacksBB<ROOK>(kingTo, b.pieces() ^ to) & b.pieces(them, ROOK, QUEEN));
  }

  if (from == ownKing)
    return !attackersOfColour(b, them, to, b.pieces());

  // A pinned piece may only move along the line through its king.
  return !(b.blockersForKing(us) & from) || aligned(from, to, ownKing);
}
