// HalfKP input features: a non-king piece on a square, seen from one
// perspective whose own king stands on a given square. Each perspective sees
// the board from its own side (black's view is the board turned half a turn).
//
// Pure functions of the Board; any thread may call them on a Board it uses.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "nnue/architecture.h"

// Square s as perspective p sees it: unchanged for white, turned (a1 <-> h8)
// for black.
constexpr Square orient(Color p, Square s) { return Square(int(s) ^ (p == WHITE ? 0 : 63)); }

// Start of each piece's 64 squares within a king block, per perspective: a
// perspective's own pieces take the lower offset of each pair. The king rows
// are never used, since kings are not features.
constexpr uint32_t pieceBase[PIECE_NB][COLOR_NB] = {
  {   0,   0 }, {   1,  65 }, { 129, 193 }, { 257, 321 }, { 385, 449 }, { 513, 577 }, { 641, 705 }, { 0, 0 },
  {   0,   0 }, {  65,   1 }, { 193, 129 }, { 321, 257 }, { 449, 385 }, { 577, 513 }, { 705, 641 }, { 0, 0 },
};

constexpr uint32_t featureIndex(Color p, Square ownKing, Piece pc, Square s) {
  return uint32_t(orient(p, ownKing)) * kFeaturesPerKingSquare + uint32_t(orient(p, s)) + pieceBase[pc][p];
}

struct FeatureIndexList {
  uint32_t values[kMaxActiveFeatures];
  int size = 0;

  // Appends unless full; a board never holds more non-king pieces than fit.
  void push(uint32_t index) {
    if (size < kMaxActiveFeatures) values[size++] = index;
  }
};

// Every active feature of perspective p, in ascending square order.
void listActiveFeatures(const Board& b, Color p, FeatureIndexList& active);

// The features that the move leading to the current state removed and added
// for perspective p, from the state's piece changes (kings skipped).
void listChangedFeatures(const Board& b, Color p, FeatureIndexList& removed, FeatureIndexList& added);

// The same for any state's piece changes, seen by perspective p with its own
// king on ownKing (a null move changes nothing: its list is empty).
void listChangedFeatures(const PieceChangeList& changes, Color p, Square ownKing, FeatureIndexList& removed,
                         FeatureIndexList& added);

// Transformer rows that a state's piece changes add and remove for either
// perspective: one per origin and one per destination of a non-king piece.
int changedRowCount(const PieceChangeList& changes);

// Whether the move that led to a state moved perspective p's own king
// (castling included), which changes every feature of that perspective.
inline bool ownKingMoved(const PieceChangeList& changes, Color p) {
  return changes.count > 0 && changes.piece[0] == makePiece(p, KING);
}
