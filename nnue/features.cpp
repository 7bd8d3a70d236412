#include "nnue/features.h"

#include <algorithm>

void listActiveFeatures(const Board& b, Color p, FeatureIndexList& active) {
  const Square ownKing = b.kingSquare(p);
  Bitboard nonKings = b.pieces() & ~b.pieces(KING);
  while (nonKings) {
    const Square s = popLsb(nonKings);
    active.push(featureIndex(p, ownKing, b.pieceOn(s), s));
  }
}

void listChangedFeatures(const Board& b, Color p, FeatureIndexList& removed, FeatureIndexList& added) {
  listChangedFeatures(b.currentState()->pieceChanges, p, b.kingSquare(p), removed, added);
}

void listChangedFeatures(const PieceChangeList& changes, Color p, Square ownKing, FeatureIndexList& removed,
                         FeatureIndexList& added) {
  // The count and squares are range-checked so that a change list that was not
  // written (a move made while the network was off) can never index outside
  // the transformer rows.
  const int count = std::min(changes.count, 3);
  for (int i = 0; i < count; ++i) {
    const Piece pc = Piece(changes.piece[i] & 15);
    if (typeOf(pc) == KING || typeOf(pc) == NO_PIECE_TYPE) continue;
    if (unsigned(changes.from[i]) < SQUARE_NB) removed.push(featureIndex(p, ownKing, pc, changes.from[i]));
    if (unsigned(changes.to[i]) < SQUARE_NB) added.push(featureIndex(p, ownKing, pc, changes.to[i]));
  }
}

int changedRowCount(const PieceChangeList& changes) {
  const int count = std::min(changes.count, 3);
  int rows = 0;
  for (int i = 0; i < count; ++i) {
    const Piece pc = Piece(changes.piece[i] & 15);
    if (typeOf(pc) == KING || typeOf(pc) == NO_PIECE_TYPE) continue;
    rows += (unsigned(changes.from[i]) < SQUARE_NB) + (unsigned(changes.to[i]) < SQUARE_NB);
  }
  return rows;
}
