// The network as the trainer sees it: float master parameters, their
// quantisation into the engine's integer parameters, the integer forward pass
// (with the intermediate values the backward pass needs), and the network
// file writer and reader.
//
// Units. The masters are in natural units: a transformer value of 1.0 is a
// clamped input of 1.0 (127 in the integer pass), a hidden weight of 1.0
// passes an input through unchanged (64 in the integer pass, undone by the
// shift of 6), and the output is in internal evaluation units divided by
// kOutputUnits. Every quantised value is the master times its scale, rounded
// to the nearest integer and clipped to the integer type.
//
// The transformer rows are factorised for training: the row of feature
// (own-king square k, piece-square x) is the king-specific row plus a row
// shared by all 64 king squares, so that what is learnt of a piece on a
// square in one king position carries to the others. The sum is what the
// network file holds.
//
// Pure functions of their arguments; any thread, on data it owns or reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nnue/architecture.h"
#include "tools/trainer/training_data.h"

// Scales from natural units to the integer pass.
constexpr float kTransformerScale = 127.0f;
constexpr float kHiddenWeightScale = 64.0f;
constexpr float kHiddenBiasScale = 64.0f * 127.0f;
constexpr float kOutputUnits = 600.0f;
constexpr float kOutputWeightScale = kOutputUnits * kOutputDivisor / 127.0f;
constexpr float kOutputBiasScale = kOutputUnits * kOutputDivisor;

// Master parameters. `transformer` holds the king-specific rows; everything
// else lives in `dense`, at the offsets below.
struct FloatNetwork {
  static constexpr size_t kRow = kHalfDimensions;
  static constexpr size_t kFactorRows = kFeaturesPerKingSquare;
  static constexpr size_t kFactorOffset = 0;
  static constexpr size_t kTransformerBiasOffset = kFactorOffset + kFactorRows * kRow;
  static constexpr size_t kHidden1WeightOffset = kTransformerBiasOffset + kRow;
  static constexpr size_t kHidden1BiasOffset = kHidden1WeightOffset + size_t(kHidden1Dimensions) * kInputDimensions;
  static constexpr size_t kHidden2WeightOffset = kHidden1BiasOffset + kHidden1Dimensions;
  static constexpr size_t kHidden2BiasOffset = kHidden2WeightOffset + size_t(kHidden2Dimensions) * kHidden1Dimensions;
  static constexpr size_t kOutputWeightOffset = kHidden2BiasOffset + kHidden2Dimensions;
  static constexpr size_t kOutputBiasOffset = kOutputWeightOffset + kHidden2Dimensions;
  static constexpr size_t kDenseSize = kOutputBiasOffset + 1;

  std::vector<float> transformer = std::vector<float>(size_t(kFeatureCount) * kRow, 0.0f);
  std::vector<float> dense = std::vector<float>(kDenseSize, 0.0f);

  float* factorRow(size_t x) { return &dense[kFactorOffset + x * kRow]; }
  const float* factorRow(size_t x) const { return &dense[kFactorOffset + x * kRow]; }
};

// The engine's parameter blocks, filled from the masters.
struct QuantisedNetwork {
  std::unique_ptr<TransformerParameters> transformer = std::make_unique<TransformerParameters>();
  LayerStackParameters layers{};
};

// Small random masters: king-specific rows zero, shared rows, hidden and
// output weights uniform, biases that start the clamped units in range.
void initialiseNetwork(FloatNetwork& net, uint64_t seed);

// Keeps every master within what its integer type can hold.
void clipDenseParameters(FloatNetwork& net);

// Quantises transformer rows [firstRow, endRow) (so that callers can split
// the 41024 rows over threads), and the biases and layer stack.
void quantiseTransformerRows(const FloatNetwork& net, QuantisedNetwork& q, size_t firstRow, size_t endRow);
void quantiseLayers(const FloatNetwork& net, QuantisedNetwork& q);

// The values of one integer forward pass.
struct ForwardTrace {
  int16_t sums[COLOR_NB][kHalfDimensions];  // per perspective
  uint8_t inputs[kInputDimensions];         // side to move's half first
  int32_t hidden1Sums[kHidden1Dimensions];
  uint8_t hidden1[kHidden1Dimensions];
  int32_t hidden2Sums[kHidden2Dimensions];
  uint8_t hidden2[kHidden2Dimensions];
  int32_t outputSum;
};

// The network output for the side to move, exactly as the engine computes it
// (the output sum divided by 16, rounded toward zero).
int32_t quantisedForward(const QuantisedNetwork& q, const PositionFeatures& f, ForwardTrace& trace);

// The network file's bytes, in the loader's exact format.
std::vector<unsigned char> networkFileImage(const QuantisedNetwork& q, const std::string& description);
// The network file: written through writeFileReplacing (a temporary file of
// its own beside `path`, flushed to the disk and renamed over it), so that an
// interrupted write never leaves a torn file under the real name. False on
// any failure.
bool writeNetworkFile(const QuantisedNetwork& q, const std::string& description, const std::string& path);
// Reads a file that writeNetworkFile wrote (or any valid network file),
// through the tools' one reader (tools/trainer/record_file.h).
bool readNetworkFile(const std::string& path, QuantisedNetwork& q);
// Whether `path` is a network file the engine can load: false, with the
// reason naming the file in `error` ("no file PATH", "cannot open PATH: a
// folder", "PATH is not a network file the engine can load").
bool checkNetworkFile(const std::string& path, std::string& error);
