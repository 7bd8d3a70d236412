// The feature accumulator of a BoardState: per perspective, the transformer
// biases plus the weight rows of that perspective's active features (int16,
// wrapping). A state's sums are computed once, either from scratch or from an
// earlier state's sums and the pieces the moves since then changed; both give
// the same bits, since wrapping additions do not depend on their order.
//
// Called by the forward pass on the thread that owns the Board. The templates
// take the kernel set so that tests can run every set in one build; the plain
// functions use the build's own.
//
// computeAccumulator may also fill earlier states of the board's line. Those
// it writes lie between the current state and a computed one, so they are the
// calling thread's own: a search's root state is the thread's copy of the
// game's last state, and the game's earlier states are never computed (outside
// a search only the current position is evaluated), so a walk that reaches
// them finds nothing to start from and rebuilds instead.
#pragma once

#include "board/bitboard.h"
#include "board/board.h"
#include "nnue/architecture.h"
#include "nnue/features.h"
#include "nnue/kernels.h"

template <class Kernels>
void rebuildHalf(const TransformerParameters& t, const Board& b, Color p, int16_t* sums) {
  FeatureIndexList active;
  listActiveFeatures(b, p, active);
  Kernels::applyRows(sums, t.biases, t.weights, nullptr, 0, active.values, active.size);
}

// The current state's sums from scratch.
template <class Kernels>
void rebuildAccumulatorWith(const TransformerParameters& t, const Board& b) {
  FeatureAccumulator& acc = b.currentState()->accumulator;
  rebuildHalf<Kernels>(t, b, WHITE, acc.sums[WHITE]);
  rebuildHalf<Kernels>(t, b, BLACK, acc.sums[BLACK]);
  acc.computed = true;
  acc.scoreComputed = false;
}

// The current state's sums from the previous state's, which must be computed.
// A perspective whose own king moved (castling included) is rebuilt, since
// every one of its features depends on that king's square.
template <class Kernels>
void updateAccumulatorIncrementalWith(const TransformerParameters& t, const Board& b) {
  BoardState* st = b.currentState();
  const FeatureAccumulator& previous = st->previous->accumulator;
  FeatureAccumulator& acc = st->accumulator;
  for (Color p : { WHITE, BLACK }) {
    if (ownKingMoved(st->pieceChanges, p)) {
      rebuildHalf<Kernels>(t, b, p, acc.sums[p]);
      continue;
    }
    FeatureIndexList removed, added;
    listChangedFeatures(b, p, removed, added);
    Kernels::applyRows(acc.sums[p], previous.sums[p], t.weights, removed.values, removed.size, added.values,
                       added.size);
  }
  acc.computed = true;
  acc.scoreComputed = false;
}

// Most unevaluated states an update walks back through before it rebuilds.
constexpr int kMaxUpdateChain = 12;

// The current state's sums, computed however costs the fewest row additions:
// from the nearest computed earlier state, carried forward through the moves
// since (every state on the way is computed as well, so that the siblings of
// the current position start one move away), or from scratch when those moves
// change more rows than a rebuild adds or there is no computed state to start
// from. A perspective whose own king moved on the way is rebuilt; the other
// one then goes from the computed state to the current one in one step, and
// the states between stay as they were.
template <class Kernels>
void computeAccumulatorWith(const TransformerParameters& t, const Board& b) {
  BoardState* const st = b.currentState();
  if (st->accumulator.computed)
    return;

  // The chain of unevaluated states, newest first, and the rows it changes.
  // Each state on it also costs one store and one load of its sums.
  const int rebuildRows = popcount(b.pieces() & ~b.pieces(KING));
  BoardState* chain[kMaxUpdateChain];
  int length = 0, rows = 0;
  bool kingMoved[COLOR_NB] = { false, false };
  for (BoardState* s = st; !s->accumulator.computed; s = s->previous) {
    rows += changedRowCount(s->pieceChanges) + 1;
    if (!s->previous || length == kMaxUpdateChain || rows > rebuildRows) {
      rebuildAccumulatorWith<Kernels>(t, b);
      return;
    }
    kingMoved[WHITE] |= ownKingMoved(s->pieceChanges, WHITE);
    kingMoved[BLACK] |= ownKingMoved(s->pieceChanges, BLACK);
    chain[length++] = s;
  }
  const FeatureAccumulator& start = chain[length - 1]->previous->accumulator;

  const bool throughEveryState = !kingMoved[WHITE] && !kingMoved[BLACK];
  for (Color p : { WHITE, BLACK }) {
    if (kingMoved[p]) {
      rebuildHalf<Kernels>(t, b, p, st->accumulator.sums[p]);
      continue;
    }
    const Square ownKing = b.kingSquare(p);
    if (throughEveryState) {
      for (int i = length - 1; i >= 0; --i) {
        FeatureIndexList removed, added;
        listChangedFeatures(chain[i]->pieceChanges, p, ownKing, removed, added);
        Kernels::applyRows(chain[i]->accumulator.sums[p], chain[i]->previous->accumulator.sums[p], t.weights,
                           removed.values, removed.size, added.values, added.size);
      }
    } else {
      // The rows of the whole chain fit the lists: they are fewer than a
      // rebuild's, which are at most kMaxActiveFeatures.
      FeatureIndexList removed, added;
      for (int i = length - 1; i >= 0; --i) listChangedFeatures(chain[i]->pieceChanges, p, ownKing, removed, added);
      Kernels::applyRows(st->accumulator.sums[p], start.sums[p], t.weights, removed.values, removed.size,
                         added.values, added.size);
    }
  }
  for (int i = 0; i < (throughEveryState ? length : 1); ++i) {
    chain[i]->accumulator.computed = true;
    chain[i]->accumulator.scoreComputed = false;
  }
}

void rebuildAccumulator(const TransformerParameters& t, const Board& b);
void updateAccumulatorIncremental(const TransformerParameters& t, const Board& b);
void computeAccumulator(const TransformerParameters& t, const Board& b);
