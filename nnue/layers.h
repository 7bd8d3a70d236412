// The layer stack: the clamped transformer sums of both perspectives (side to
// move first) through two hidden layers of 32 and one output, in integer
// arithmetic. Pure function of the parameters and the sums; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "nnue/architecture.h"
#include "nnue/kernels.h"

// Whether every 16-bit lane of a kernel with chunkBytes-wide chunks stays
// inside int16 when it adds up the products of `span` consecutive inputs
// (aligned), whatever the inputs in 0..127: per neuron, per aligned span and
// per lane (the inputs at the same two byte positions of each chunk), the
// positive weights times 127 reach at most 32767 and the negative ones at
// least -32768.
template <int In, int Out>
bool int16LanesHold(const int8_t (&weights)[Out][In], int chunkBytes, int span) {
  for (int n = 0; n < Out; ++n)
    for (int start = 0; start < In; start += span)
      for (int lane = 0; lane < chunkBytes / 2; ++lane) {
        int positive = 0, negative = 0;
        for (int chunk = start; chunk < start + span; chunk += chunkBytes)
          for (int i = chunk + 2 * lane; i < chunk + 2 * lane + 2; ++i)
            (weights[n][i] > 0 ? positive : negative) += weights[n][i];
        if (positive * kActivationMax > INT16_MAX || negative * kActivationMax < INT16_MIN) return false;
      }
  return true;
}

// The widest span for which int16LanesHold, halving from all inputs down to
// one chunk, which always holds: two products of at most 127 * 128 each.
template <int In, int Out>
int widestInt16Span(const int8_t (&weights)[Out][In], int chunkBytes) {
  static_assert(2 * kActivationMax * 128 <= INT16_MAX, "one chunk's products always fit a lane");
  int span = In;
  while (span > chunkBytes && !int16LanesHold(weights, chunkBytes, span)) span /= 2;
  return span;
}

// Fills the derived spans of the first hidden layer from its weights; the
// network loader calls it once the weights are read.
inline void deriveInt16Spans(LayerStackParameters& p) {
  for (int chunkBytes : { 16, 32 })
    p.hidden1Int16Span[int16SpanSlot(chunkBytes)] = uint16_t(widestInt16Span(p.hidden1Weights, chunkBytes));
}

// The first layer's span for a kernel set: the derived one of its chunk
// width; kernels without 16-bit lanes (kLaneChunkBytes 0) take none.
template <class Kernels>
int hidden1Int16Span(const LayerStackParameters& p) {
  if constexpr (Kernels::kLaneChunkBytes == 0)
    return 0;
  else
    return p.hidden1Int16Span[int16SpanSlot(Kernels::kLaneChunkBytes)];
}

// Network output for the side whose sums come first: the output sum divided
// by 16, rounded toward zero.
template <class Kernels>
int32_t propagateLayers(const LayerStackParameters& p, const int16_t* ownSums, const int16_t* otherSums) {
  alignas(64) uint8_t inputs[kInputDimensions];
  alignas(64) uint8_t hidden1[kHidden1Dimensions];
  alignas(64) uint8_t hidden2[kHidden2Dimensions];
  Kernels::clampInputs(inputs, ownSums);
  Kernels::clampInputs(inputs + kHalfDimensions, otherSums);
  Kernels::template hiddenLayer<kInputDimensions, kHidden1Dimensions>(
      inputs, &p.hidden1Weights[0][0], p.hidden1Biases, hidden1, hidden1Int16Span<Kernels>(p));
  Kernels::template hiddenLayer<kHidden1Dimensions, kHidden2Dimensions>(hidden1, &p.hidden2Weights[0][0],
                                                                        p.hidden2Biases, hidden2);
  return Kernels::outputLayer(hidden2, p.outputWeights, p.outputBias) / kOutputDivisor;
}
