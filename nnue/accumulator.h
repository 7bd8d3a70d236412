// The feature accumulator of a BoardState: per perspective, the transformer
// biases plus the weight rows of that perspective's active features (int16,
// wrapping). A state's sums are computed once, either from scratch or from the
// previous state's sums and the pieces the last move changed; both give the
// same bits.
//
// Called by the forward pass on the thread that owns the Board. The templates
// take the kernel set so that tests can run every set in one build; the plain
// functions use the build's own.
#pragma once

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
    if (st->pieceChanges.piece[0] == makePiece(p, KING)) {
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

void rebuildAccumulator(const TransformerParameters& t, const Board& b);
void updateAccumulatorIncremental(const TransformerParameters& t, const Board& b);
