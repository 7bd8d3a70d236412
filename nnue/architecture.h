// Shape of the network: HalfKP features, the feature transformer (41024 -> 256
// per perspective) and the layer stack (512 -> 32 -> 32 -> 1), the two
// parameter blocks that hold them in memory, and the layout of the network
// file. Everything here is a compile-time constant or a plain record; nothing
// is shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the network file is little-endian and is copied into memory as it lies");

// Features: per own-king square one block of 641 indices (index 0 of a block is
// unused, then 64 squares for each of the ten non-king pieces).
constexpr int kKingSquares = 64;
constexpr int kFeaturesPerKingSquare = 641;
constexpr int kFeatureCount = kKingSquares * kFeaturesPerKingSquare;
static_assert(kFeatureCount == 41024, "HalfKP has 41024 features per perspective");

// At most 15 non-king pieces per colour reach the board (the FEN reader
// refuses more than 16 pieces of a colour, and moves never add pieces).
constexpr int kMaxActiveFeatures = 30;

// Layer sizes.
constexpr int kHalfDimensions = kTransformedFeatureDimensions;  // per perspective
constexpr int kInputDimensions = 2 * kHalfDimensions;           // side to move, then the other side
constexpr int kHidden1Dimensions = 32;
constexpr int kHidden2Dimensions = 32;
static_assert(kHalfDimensions == 256, "the transformer has 256 outputs per perspective");
static_assert(kInputDimensions == 512, "the layer stack reads 512 inputs");
static_assert(kHidden1Dimensions == 32 && kHidden2Dimensions == 32, "two hidden layers of 32");

// Integer arithmetic of the forward pass.
constexpr int kActivationMax = 127;  // inputs and hidden outputs are clamped to 0..127
constexpr int kHiddenShift = 6;      // hidden sums are shifted right by 6 before the clamp
constexpr int kOutputDivisor = 16;   // the output sum is divided by 16, rounding toward zero

// Row length in bytes of every vector-loaded array: a multiple of the widest
// vector (32 bytes) and of the cache line for the transformer rows.
static_assert(kHalfDimensions * sizeof(int16_t) % 64 == 0, "transformer rows stay cache-line aligned");
static_assert(kInputDimensions % 32 == 0 && kHidden1Dimensions % 32 == 0, "layer inputs fill whole vectors");
static_assert(kHidden1Dimensions % 8 == 0 && kHidden2Dimensions % 8 == 0, "layer outputs come in groups of 8");

// The feature transformer: biases and one weight row per feature. 64-byte
// aligned, held through one process-wide pointer (nnue/network.h).
struct TransformerParameters {
  alignas(64) int16_t biases[kHalfDimensions];
  alignas(64) int16_t weights[kFeatureCount][kHalfDimensions];
};
static_assert(sizeof(TransformerParameters) == 21004800, "transformer block size");

// Vector kernels multiply inputs by weights into 16-bit lanes (one lane holds
// two products) and widen the lanes to 32 bits. A lane may take the products
// of several input chunks before it is widened, as long as the weights keep
// every sum it can reach inside int16 (the inputs are 0..127); how far that
// goes depends on the weights and on the chunk width, 16 or 32 bytes.
constexpr int kInt16SpanSlots = 2;
constexpr int int16SpanSlot(int chunkBytes) { return chunkBytes == 16 ? 0 : 1; }

// The layer stack: one weight row per output neuron, one column per input.
struct LayerStackParameters {
  alignas(64) int32_t hidden1Biases[kHidden1Dimensions];
  alignas(64) int8_t hidden1Weights[kHidden1Dimensions][kInputDimensions];
  alignas(64) int32_t hidden2Biases[kHidden2Dimensions];
  alignas(64) int8_t hidden2Weights[kHidden2Dimensions][kHidden1Dimensions];
  alignas(64) int32_t outputBias;
  alignas(64) int8_t outputWeights[kHidden2Dimensions];

  // Not part of the file: derived from hidden1Weights when they are read
  // (deriveInt16Spans, nnue/layers.h). Per chunk width (int16SpanSlot), how
  // many consecutive inputs of the first hidden layer a 16-bit lane may cover
  // (a power of two times the chunk, aligned) with no reachable sum outside
  // int16. 0 in a block whose weights were set some other way means one chunk
  // at a time, which is safe for any weights.
  uint16_t hidden1Int16Span[kInt16SpanSlots];
};

// The network file: a header (version, network hash, description length L,
// L bytes of description), then the transformer section and the layer-stack
// section, each behind its own hash. All integers little-endian.
constexpr uint32_t kNetworkVersion = 0x7AF32F16;
constexpr uint32_t kTransformerHash = 0x5D69D7B8;
constexpr uint32_t kLayerStackHash = 0x63337156;
constexpr uint32_t kNetworkHash = 0x3E5AA6EE;
static_assert((kTransformerHash ^ kLayerStackHash) == kNetworkHash,
              "the network hash combines the two section hashes");

constexpr uint64_t kHeaderBytes = 12;  // version, network hash, description length
constexpr uint64_t kTransformerSectionBytes =
    4 + sizeof(int16_t) * (uint64_t(kHalfDimensions) + uint64_t(kFeatureCount) * kHalfDimensions);
constexpr uint64_t kLayerStackSectionBytes =
    4 + 4 * kHidden1Dimensions + uint64_t(kHidden1Dimensions) * kInputDimensions +
    4 * kHidden2Dimensions + kHidden2Dimensions * kHidden1Dimensions + 4 + kHidden2Dimensions;
// A valid file is exactly this long plus its description length.
constexpr uint64_t kNetworkFileBytesWithoutDescription =
    kHeaderBytes + kTransformerSectionBytes + kLayerStackSectionBytes;
static_assert(kNetworkFileBytesWithoutDescription == 21022520, "network file size");
