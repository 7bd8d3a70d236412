#include "nnue/accumulator.h"
#include "nnue/layers.h"
#include "nnue/network.h"
#include "nnue/nnue.h"

int nnueForward(const Board& b) {
  BoardState* st = b.currentState();
  FeatureAccumulator& acc = st->accumulator;
  if (acc.scoreComputed) return acc.score;

  const TransformerParameters* transformer = networkBlocks.transformer;
  const LayerStackParameters* layers = networkBlocks.layers;
  // No network file has been read: there are no parameters to evaluate with.
  if (!transformer || !layers) return 0;

  if (!acc.computed) {
    // Only the immediately previous state is consulted; a longer chain of
    // unevaluated states is cheaper to rebuild than to walk.
    if (st->previous && st->previous->accumulator.computed)
      updateAccumulatorIncremental(*transformer, b);
    else
      rebuildAccumulator(*transformer, b);
  }

  const Color us = b.sideToMove;
  acc.score = propagateLayers<ActiveKernels>(*layers, acc.sums[us], acc.sums[~us]);
  acc.scoreComputed = true;
  return acc.score;
}

Value nnueEvaluate(const Board& b) { return nnueForward(b); }
