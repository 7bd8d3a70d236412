// The layer stack: the clamped transformer sums of both perspectives (side to
// move first) through two hidden layers of 32 and one output, in integer
// arithmetic. Pure function of the parameters and the sums; any thread.
#pragma once

#include <cstdint>

#include "nnue/architecture.h"
#include "nnue/kernels.h"

// Network output for the side whose sums come first: the output sum divided
// by 16, rounded toward zero.
template <class Kernels>
int32_t propagateLayers(const LayerStackParameters& p, const int16_t* ownSums, const int16_t* otherSums) {
  alignas(64) uint8_t inputs[kInputDimensions];
  alignas(64) uint8_t hidden1[kHidden1Dimensions];
  alignas(64) uint8_t hidden2[kHidden2Dimensions];
  Kernels::clampInputs(inputs, ownSums);
  Kernels::clampInputs(inputs + kHalfDimensions, otherSums);
  Kernels::template hiddenLayer<kInputDimensions, kHidden1Dimensions>(inputs, &p.hidden1Weights[0][0],
                                                                      p.hidden1Biases, hidden1);
  Kernels::template hiddenLayer<kHidden1Dimensions, kHidden2Dimensions>(hidden1, &p.hidden2Weights[0][0],
                                                                        p.hidden2Biases, hidden2);
  return Kernels::outputLayer(hidden2, p.outputWeights, p.outputBias) / kOutputDivisor;
}
