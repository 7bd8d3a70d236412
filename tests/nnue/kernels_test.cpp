#include "nnue/kernels.h"

#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"
#include "nnue/layers.h"
#include "test_networks.h"

namespace {


template <typename Kernels>
class KernelsTest : public ::testing::Test {};

TYPED_TEST_SUITE(KernelsTest, nnue_test::VectorKernelSets, nnue_test::KernelSetName);

TYPED_TEST(KernelsTest, RowSumsMatchScalarWithWrapAround) {
  constexpr int kRows = 40;
  alignas(64) static int16_t rows[kRows][kHalfDimensions];
  TestRandom rng(11);
  for (auto& row : rows)
    for (auto& v : row) v = int16_t(rng.range(INT16_MIN, INT16_MAX));
  alignas(64) int16_t base[kHalfDimensions];
  for (auto& v : base) v = int16_t(rng.range(INT16_MIN, INT16_MAX));

  const struct {
    int removed, added;
  } shapes[] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 3 }, { 0, 30 }, { 1, 0 } };
  for (const auto& shape : shapes) {
    uint32_t removed[kRows], added[kRows];
    for (int i = 0; i < shape.removed; ++i) removed[i] = uint32_t(rng.range(0, kRows - 1));
    for (int i = 0; i < shape.added; ++i) added[i] = uint32_t(rng.range(0, kRows - 1));
    alignas(64) int16_t expected[kHalfDimensions], actual[kHalfDimensions];
    ScalarKernels::applyRows(expected, base, rows, removed, shape.removed, added, shape.added);
    TypeParam::applyRows(actual, base, rows, removed, shape.removed, added, shape.added);
    EXPECT_EQ(std::memcmp(expected, actual, sizeof(expected)), 0) << shape.removed << " removed, " << shape.added << " added";
  }
}

TYPED_TEST(KernelsTest, InputClampMatchesScalar) {
  alignas(64) int16_t sums[kHalfDimensions];
  TestRandom rng(12);
  const int16_t edges[] = { INT16_MIN, -129, -128, -1, 0, 1, 126, 127, 128, 255, 256, INT16_MAX };
  for (int i = 0; i < kHalfDimensions; ++i)
    sums[i] = i < 12 ? edges[i] : int16_t(i % 3 == 0 ? rng.range(-200, 200) : rng.range(INT16_MIN, INT16_MAX));
  alignas(64) uint8_t expected[kHalfDimensions], actual[kHalfDimensions];
  ScalarKernels::clampInputs(expected, sums);
  TypeParam::clampInputs(actual, sums);
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + kHalfDimensions),
            std::vector<uint8_t>(actual, actual + kHalfDimensions));
  EXPECT_EQ(expected[0], 0);
  EXPECT_EQ(expected[7], 127);
  EXPECT_EQ(expected[6], 126);
}

// Random layers, including biases next to the int32 limits so that sums wrap.
// Weights lie in [-weightLimit - 1, weightLimit].
template <int In, int Out>
struct RandomLayer {
  alignas(64) int8_t weights[Out][In];
  alignas(64) int32_t biases[Out];
  alignas(64) uint8_t inputs[In];

  explicit RandomLayer(uint64_t seed, int weightLimit = 127) {
    TestRandom rng(seed);
    for (auto& row : weights)
      for (auto& w : row) w = int8_t(rng.range(-weightLimit - 1, weightLimit));
    const int32_t edgeBiases[] = { INT32_MAX, INT32_MIN, INT32_MAX - 1000, INT32_MIN + 1000, -64, -65, 0, 64 * 127 };
    for (int n = 0; n < Out; ++n) biases[n] = n < 8 ? edgeBiases[n] : rng.range(-300000, 300000);
    for (auto& x : inputs) x = uint8_t(rng.range(0, 127));
    // Saturated and silent inputs in runs, as the clamp produces them, and
    // whole silent chunks (which vector kernels may skip), up to all of them.
    for (int i = 0; i < In / 4; ++i) inputs[i] = i % 2 ? 127 : 0;
    if (seed % 3 == 0) std::memset(inputs + 32 * (seed % (In / 32)), 0, 32);
    if (seed % 4 == 0) std::memset(inputs + In - 32, 0, 32);
    if (seed % 5 == 0) std::memset(inputs, 0, In);
  }
};

TYPED_TEST(KernelsTest, HiddenLayersMatchScalar) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const RandomLayer<kInputDimensions, kHidden1Dimensions> first(seed);
    alignas(64) uint8_t expected1[kHidden1Dimensions], actual1[kHidden1Dimensions];
    ScalarKernels::hiddenLayer<kInputDimensions, kHidden1Dimensions>(first.inputs, &first.weights[0][0], first.biases, expected1);
    TypeParam::template hiddenLayer<kInputDimensions, kHidden1Dimensions>(first.inputs, &first.weights[0][0], first.biases, actual1);
    ASSERT_EQ(std::memcmp(expected1, actual1, sizeof(expected1)), 0) << "first layer, seed " << seed;

    const RandomLayer<kHidden1Dimensions, kHidden2Dimensions> second(seed + 100);
    alignas(64) uint8_t expected2[kHidden2Dimensions], actual2[kHidden2Dimensions];
    ScalarKernels::hiddenLayer<kHidden1Dimensions, kHidden2Dimensions>(second.inputs, &second.weights[0][0], second.biases, expected2);
    TypeParam::template hiddenLayer<kHidden1Dimensions, kHidden2Dimensions>(second.inputs, &second.weights[0][0], second.biases, actual2);
    ASSERT_EQ(std::memcmp(expected2, actual2, sizeof(expected2)), 0) << "second layer, seed " << seed;
  }
}

// Every span from one chunk up to the widest that the weights allow gives the
// scalar result; weights this small allow all inputs in one span, the full
// range only one chunk.
TYPED_TEST(KernelsTest, FirstHiddenLayerMatchesScalarAtEveryInt16SpanTheWeightsAllow) {
  constexpr int kChunk = TypeParam::kLaneChunkBytes > 0 ? TypeParam::kLaneChunkBytes : 16;
  const struct {
    int weightLimit;
    int widest;  // for this chunk width, or 0 when the weights decide it
  } cases[] = { { 127, kChunk }, { 20, 0 }, { 6, 0 }, { 1, kInputDimensions } };
  for (const auto& c : cases)
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      const RandomLayer<kInputDimensions, kHidden1Dimensions> layer(seed * 31 + uint64_t(c.weightLimit), c.weightLimit);
      const int widest = widestInt16Span(layer.weights, kChunk);
      if (c.widest) {
        ASSERT_EQ(widest, c.widest) << "weights up to " << c.weightLimit;
      }
      alignas(64) uint8_t expected[kHidden1Dimensions], actual[kHidden1Dimensions];
      ScalarKernels::hiddenLayer<kInputDimensions, kHidden1Dimensions>(layer.inputs, &layer.weights[0][0],
                                                                      layer.biases, expected);
      for (int span = kChunk; span <= widest; span *= 2) {
        TypeParam::template hiddenLayer<kInputDimensions, kHidden1Dimensions>(layer.inputs, &layer.weights[0][0],
                                                                             layer.biases, actual, span);
        ASSERT_EQ(std::memcmp(expected, actual, sizeof(expected)), 0)
            << "weights up to " << c.weightLimit << ", seed " << seed << ", span " << span;
      }
    }
}

// One lane at the edge of int16 with every input at 127, each edge in a layer
// of its own, so that the span derived for one neuron's lane is not narrowed
// by another's: +-258 units of weight (times 127) still fit a lane over all
// inputs, one unit more does not, and the derived span must keep it exact.
// The bias puts the exact sum in the middle of the output range, where a
// wrapped or saturated lane would show.
TYPED_TEST(KernelsTest, FirstHiddenLayerIsExactAtEachEdgeOfTheInt16Lanes) {
  constexpr int kChunk = TypeParam::kLaneChunkBytes > 0 ? TypeParam::kLaneChunkBytes : 16;
  // Lane 0 of each chunk holds input bytes 0 and 1: the neuron's weights
  // there are the first in the first chunk, the second in the second, and the
  // rest in the last.
  const struct {
    const char* edge;
    int neuron;
    int8_t first, second, rest;
    bool fits;  // in a lane over all inputs
  } cases[] = {
      { "+258 units, the widest that fits", 0, 127, 127, 4, true },
      { "-258 units, the widest that fits", 1, -128, -128, -2, true },
      { "+259 units, one too many", 2, 127, 127, 5, false },
      { "-259 units, one too many", 3, -128, -128, -3, false },
  };
  static LayerStackParameters layers;
  for (const auto& c : cases) {
    std::memset(&layers, 0, sizeof(layers));
    layers.hidden1Weights[c.neuron][0] = c.first;
    layers.hidden1Weights[c.neuron][kChunk + 1] = c.second;
    layers.hidden1Weights[c.neuron][kInputDimensions - kChunk] = c.rest;
    const int dot = (c.first + c.second + c.rest) * kActivationMax;
    layers.hidden1Biases[c.neuron] = -dot + 60 * 64;
    deriveInt16Spans(layers);
    const int span = hidden1Int16Span<TypeParam>(layers);
    // A lane that fits is added up over all inputs at once: right at the edge.
    if (c.fits && TypeParam::kLaneChunkBytes > 0) {
      ASSERT_EQ(span, kInputDimensions) << c.edge;
    }
    alignas(64) uint8_t inputs[kInputDimensions];
    std::memset(inputs, kActivationMax, sizeof(inputs));
    alignas(64) uint8_t expected[kHidden1Dimensions], actual[kHidden1Dimensions];
    ScalarKernels::hiddenLayer<kInputDimensions, kHidden1Dimensions>(inputs, &layers.hidden1Weights[0][0],
                                                                    layers.hidden1Biases, expected);
    TypeParam::template hiddenLayer<kInputDimensions, kHidden1Dimensions>(inputs, &layers.hidden1Weights[0][0],
                                                                         layers.hidden1Biases, actual, span);
    EXPECT_EQ(expected[c.neuron], 60) << c.edge;
    EXPECT_EQ(std::memcmp(expected, actual, sizeof(expected)), 0) << c.edge << ", span " << span;
  }
}

TYPED_TEST(KernelsTest, OutputMatchesScalar) {
  const int32_t biases[] = { 0, -17, INT32_MAX, INT32_MIN, 123456789 };
  for (uint64_t seed = 1; seed <= 10; ++seed)
    for (int32_t bias : biases) {
      const RandomLayer<kHidden2Dimensions, 1> layer(seed);
      EXPECT_EQ(TypeParam::outputLayer(layer.inputs, layer.weights[0], bias),
                ScalarKernels::outputLayer(layer.inputs, layer.weights[0], bias));
    }
}

// The scalar reference itself, on sums whose results are known.
TEST(ScalarKernels, HiddenShiftRoundsDownAndClamps) {
  alignas(64) const uint8_t in[32] = {};
  alignas(64) const int8_t weights[32][32] = {};
  // With silent inputs each neuron's sum is its bias.
  const int32_t biases[32] = { -1, 8191, 8255, 63, 64, -64 * 200 };
  alignas(64) uint8_t out[32];
  ScalarKernels::hiddenLayer<32, 32>(in, &weights[0][0], biases, out);
  EXPECT_EQ(out[0], 0);    // -1 >> 6 is -1 (toward minus infinity), clamped to 0
  EXPECT_EQ(out[1], 127);  // 8191 >> 6 = 127
  EXPECT_EQ(out[2], 127);  // 8255 >> 6 = 128, clamped
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[5], 0);
}

}  // namespace
