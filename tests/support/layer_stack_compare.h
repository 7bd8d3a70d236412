// Equality of two layer stacks, field by field: the stack's alignment leaves
// padding between its blocks that no copy or load needs to agree on.
#pragma once

#include <cstring>

#include "nnue/architecture.h"

inline bool sameLayerStack(const LayerStackParameters& a, const LayerStackParameters& b) {
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
  return same(a.hidden1Biases, b.hidden1Biases) && same(a.hidden1Weights, b.hidden1Weights) &&
         same(a.hidden2Biases, b.hidden2Biases) && same(a.hidden2Weights, b.hidden2Weights) &&
         a.outputBias == b.outputBias && same(a.outputWeights, b.outputWeights);
}
