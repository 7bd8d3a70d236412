/*
 * Scores a position with the network, caching the result in the board's current state so repeated
 * calls skip the forward pass.
 */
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

  computeAccumulator(*transformer, b);

  const Color us = b.sideToMove;
  // The side to move's sums go first, so swapping the two would score the wrong perspective.
  acc.score = propagateLayers<ActiveKernels>(*layers, acc.sums[us], acc.sums[~us]);
  // The 0 returned without parameters never gets here, so it is not cached.
  acc.scoreComputed = true;
  return acc.score;
}

Value nnueEvaluate(const Board& b) { return nnueForward(b); }
