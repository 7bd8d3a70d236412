#include "nnue/layers.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"
#include "nnue/accumulator.h"
#include "test_networks.h"

namespace {

using nnue_test::OwnedNetwork;
using nnue_test::PlayedBoard;

const char* const kPositions[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
  "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
  "8/8/8/4k3/8/8/8/4K3 b - - 0 1",
  "4k3/8/8/8/8/8/8/QQQQKQQQ w - - 0 1",
};

// The kernel sets against the scalar reference over whole evaluations:
// accumulator rebuild, then the layer stack, for both sides to move.
template <typename Kernels>
class LayersTest : public ::testing::Test {};

TYPED_TEST_SUITE(LayersTest, nnue_test::VectorKernelSets, nnue_test::KernelSetName);

TYPED_TEST(LayersTest, WholeEvaluationsMatchScalarOverPositions) {
  // Narrow transformer values keep many inputs inside 0..127; the wide ones
  // saturate and wrap. The first hidden layer's weights come either from the
  // whole int8 range (one chunk per 16-bit lane) or from a small one, which
  // lets the lanes span many chunks.
  const struct {
    int spread, hiddenWeightLimit;
  } networks[] = { { 40, 127 }, { 30000, 127 }, { 40, 8 }, { 30000, 8 } };
  for (const auto& c : networks) {
    OwnedNetwork net;
    nnue_test::fillRandom(net, uint64_t(c.spread + c.hiddenWeightLimit), c.spread);
    TestRandom rng{ uint64_t(c.hiddenWeightLimit) };
    for (auto& row : net.layers->hidden1Weights)
      for (auto& w : row) w = int8_t(rng.range(-c.hiddenWeightLimit - 1, c.hiddenWeightLimit));
    deriveInt16Spans(*net.layers);
    if (c.hiddenWeightLimit < 127 && TypeParam::kLaneChunkBytes > 0) {
      ASSERT_GT(hidden1Int16Span<TypeParam>(*net.layers), TypeParam::kLaneChunkBytes);
    }
    for (const char* fen : kPositions) {
      PlayedBoard pb(fen);
      rebuildAccumulatorWith<ScalarKernels>(*net.transformer, pb.board);
      FeatureAccumulator expected = pb.current().accumulator;
      rebuildAccumulatorWith<TypeParam>(*net.transformer, pb.board);
      const FeatureAccumulator& actual = pb.current().accumulator;
      ASSERT_EQ(std::memcmp(expected.sums, actual.sums, sizeof(expected.sums)), 0) << fen;
      for (Color us : { WHITE, BLACK })
        EXPECT_EQ(propagateLayers<TypeParam>(*net.layers, actual.sums[us], actual.sums[~us]),
                  propagateLayers<ScalarKernels>(*net.layers, expected.sums[us], expected.sums[~us]))
            << fen << " spread " << c.spread << " weights up to " << c.hiddenWeightLimit << " side " << us;
    }
  }
}

// The widest aligned span of inputs whose products a 16-bit lane may add up:
// per neuron and lane (the same two byte positions of every chunk), the
// positive weights times 127 stay at or below 32767 and the negative ones at
// or above -32768.
TEST(Int16Spans, AreTheWidestThatKeepEveryLaneInsideInt16) {
  struct Weight {
    int neuron, input, value;
  };
  const struct {
    const char* name;
    std::vector<Weight> weights;  // all others 0
    int span16, span32;
  } cases[] = {
    { "no weights", {}, 512, 512 },
    { "258 units in one lane", { { 7, 0, 127 }, { 7, 33, 127 }, { 7, 480, 4 } }, 512, 512 },
    { "259 units in one lane, split by halves", { { 7, 0, 127 }, { 7, 33, 127 }, { 7, 480, 5 } }, 256, 256 },
    { "-258 units", { { 3, 1, -128 }, { 3, 64, -128 }, { 3, 481, -2 } }, 512, 512 },
    { "-259 units", { { 3, 1, -128 }, { 3, 64, -128 }, { 3, 481, -3 } }, 256, 256 },
    { "259 units within 128 inputs", { { 0, 0, 127 }, { 0, 32, 127 }, { 0, 64, 5 } }, 64, 64 },
    // Bytes 0, 2 and 4 are three lanes of every width.
    { "three lanes", { { 0, 0, 127 }, { 0, 2, 127 }, { 0, 4, 127 } }, 512, 512 },
    // Bytes 0 and 16 share a lane of 16-byte chunks only.
    { "lane of 16-byte chunks", { { 0, 0, 127 }, { 0, 16, 127 }, { 0, 32, 127 } }, 32, 512 },
    { "positive and negative apart", { { 5, 0, 127 }, { 5, 32, 127 }, { 5, 64, -128 }, { 5, 96, -128 } }, 512, 512 },
    { "the whole range", {}, 16, 32 },  // every weight 127: filled below
  };
  static LayerStackParameters layers;
  for (const auto& c : cases) {
    std::memset(&layers, 0, sizeof(layers));
    if (std::string(c.name) == "the whole range")
      std::memset(layers.hidden1Weights, 127, sizeof(layers.hidden1Weights));
    for (const Weight& w : c.weights) layers.hidden1Weights[w.neuron][w.input] = int8_t(w.value);
    deriveInt16Spans(layers);
    EXPECT_EQ(layers.hidden1Int16Span[int16SpanSlot(16)], c.span16) << c.name;
    EXPECT_EQ(layers.hidden1Int16Span[int16SpanSlot(32)], c.span32) << c.name;
  }
}

// A hand-built stack: one input drives one neuron of each layer, so the output
// sum is set by the biases and weights below.
class HandBuiltStack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(net_.layers, 0, sizeof(LayerStackParameters));
    std::memset(sums_, 0, sizeof(sums_));
  }
  int32_t propagate() { return propagateLayers<ActiveKernels>(*net_.layers, sums_[0], sums_[1]); }

  OwnedNetwork net_;
  alignas(64) int16_t sums_[2][kHalfDimensions];
};

TEST_F(HandBuiltStack, OutputDividesBySixteenTowardZero) {
  const struct {
    int32_t outputSum;
    int32_t result;
  } cases[] = { { -17, -1 }, { -16, -1 }, { -15, 0 }, { 15, 0 }, { 16, 1 }, { 33, 2 }, { -33, -2 } };
  for (const auto& c : cases) {
    net_.layers->outputBias = c.outputSum;
    EXPECT_EQ(propagate(), c.result) << c.outputSum;
  }
}

TEST_F(HandBuiltStack, InputsAreClampedThenCarriedThroughBothLayers) {
  // Neuron 0 of each layer copies its input (weight 64 undoes the shift);
  // the output weighs it by 16 and divides by 16 again.
  net_.layers->hidden1Weights[0][0] = 64;
  net_.layers->hidden1Weights[1][kHalfDimensions] = 64;
  net_.layers->hidden2Weights[0][0] = 64;
  net_.layers->hidden2Weights[1][1] = 64;
  net_.layers->outputWeights[0] = 16;
  net_.layers->outputWeights[1] = -16;
  const struct {
    int16_t own, other;
    int32_t result;
  } cases[] = { { 5, 0, 5 }, { -300, 0, 0 }, { 127, 0, 127 }, { 20000, 0, 127 }, { 0, 90, -90 }, { 3, 7, -4 } };
  for (const auto& c : cases) {
    sums_[0][0] = c.own;
    sums_[1][0] = c.other;
    EXPECT_EQ(propagate(), c.result) << c.own << " " << c.other;
  }
}

}  // namespace
