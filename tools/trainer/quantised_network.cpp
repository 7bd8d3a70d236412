/*
 * Turns the trainer's float network into the integer network the engine loads, evaluates that one,
 * and writes and reads its file. initialiseNetwork makes the floats from a seed, and
 * clipDenseParameters keeps the dense weights within what int8 can hold. quantiseTransformerRows
 * and quantiseLayers each fill a part of a QuantisedNetwork, so both must run, the first over all
 * rows, before it is evaluated or written. quantisedForward leaves the values of each layer in a
 * trace.
 */
#include "tools/trainer/quantised_network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tools/trainer/recipe.h"
#include "tools/trainer/record_file.h"

namespace {

// In double, which holds every int32 exactly, so that the clamp's bounds
// convert back without overflow.
template <typename Int>
Int quantise(float value, float scale) {
  const double lo = double(std::numeric_limits<Int>::min()), hi = double(std::numeric_limits<Int>::max());
  // Rounds to the nearest integer, and a value beyond the type's range saturates instead of
  // wrapping: 40000 becomes 32767 as an int16_t.
  return Int(std::clamp(std::nearbyint(double(value * scale)), lo, hi));
}

// The largest master whose quantised value still fits an int8.
constexpr float kHiddenWeightLimit = 127.0f / kHiddenWeightScale;
constexpr float kOutputWeightLimit = 127.0f / kOutputWeightScale;

// The limit is the same on both sides of zero, so a clipped weight quantises to -127 at the least,
// never to -128.
void clipRange(std::vector<float>& v, size_t offset, size_t count, float limit) {
  for (size_t i = offset; i < offset + count; ++i)
    v[i] = std::clamp(v[i], -limit, limit);
}

uint8_t clampActivation(int32_t v) { return uint8_t(std::clamp<int32_t>(v, 0, kActivationMax)); }

// Hidden layer: out[n] = clamp((bias[n] + sum_i w[n][i] * in[i]) >> 6, 0, 127).
template <int In, int Out>
void hiddenLayer(const int8_t (*weights)[In], const int32_t* biases, const uint8_t* in, int32_t* sums, uint8_t* out) {
  for (int n = 0; n < Out; ++n) {
    int32_t sum = biases[n];
    for (int i = 0; i < In; ++i) sum += int32_t(weights[n][i]) * int32_t(in[i]);
    // Kept before the shift and the clamp, which lose information: a sum of 1000 gives 15, 9000
    // gives 140 and is cut to 127, and -100 gives -2 and is cut to 0.
    sums[n] = sum;
    out[n] = clampActivation(sum >> kHiddenShift);
  }
}

// The file's fields in file order, through one visitor for both directions,
// so that the writer and the reader cannot disagree on the layout.
template <typename Visit>
bool visitNetworkFields(Visit&& field, TransformerParameters& t, LayerStackParameters& l) {
  // The third argument of `field` marks a value known in advance, which a reader compares instead
  // of storing. The order of the chain is the file's layout, and the first field that fails ends
  // the visit.
  uint32_t transformerHash = kTransformerHash, layerHash = kLayerStackHash;
  return field(&transformerHash, sizeof(transformerHash), true) && field(t.biases, sizeof(t.biases), false) &&
         field(t.weights, sizeof(t.weights), false) && field(&layerHash, sizeof(layerHash), true) &&
         field(l.hidden1Biases, sizeof(l.hidden1Biases), false) &&
         field(l.hidden1Weights, sizeof(l.hidden1Weights), false) &&
         field(l.hidden2Biases, sizeof(l.hidden2Biases), false) &&
         field(l.hidden2Weights, sizeof(l.hidden2Weights), false) &&
         field(&l.outputBias, sizeof(l.outputBias), false) && field(l.outputWeights, sizeof(l.outputWeights), false);
}

}  // namespace

void initialiseNetwork(FloatNetwork& net, uint64_t seed) {
  // One generator feeds all the draws below, so the same seed gives the same network only as long
  // as the order and the number of the draws stay as they are.
  std::mt19937_64 rng(seed);
  auto uniform = [&](float limit) { return std::uniform_real_distribution<float>(-limit, limit)(rng); };
  // A row's own weights start at zero and only the shared factor rows are random. Rows with the
  // same factor row therefore start out with equal weights.
  std::fill(net.transformer.begin(), net.transformer.end(), 0.0f);
  std::vector<float>& d = net.dense;
  for (size_t i = 0; i < FloatNetwork::kFactorRows * FloatNetwork::kRow; ++i)
    d[FloatNetwork::kFactorOffset + i] = uniform(0.1f);
  for (size_t i = 0; i < FloatNetwork::kRow; ++i)
    d[FloatNetwork::kTransformerBiasOffset + i] = 0.3f;
  // The limit falls with the square root of the number of inputs, so that the spread of a neuron's
  // sum does not grow with the width of the layer before it. With 256 inputs the weights would lie
  // within 1/16 of zero.
  for (size_t i = 0; i < size_t(kHidden1Dimensions) * kInputDimensions; ++i)
    d[FloatNetwork::kHidden1WeightOffset + i] = uniform(1.0f / std::sqrt(float(kInputDimensions)));
  for (size_t i = 0; i < size_t(kHidden2Dimensions) * kHidden1Dimensions; ++i)
    d[FloatNetwork::kHidden2WeightOffset + i] = uniform(1.0f / std::sqrt(float(kHidden1Dimensions)));
  for (int i = 0; i < kHidden1Dimensions; ++i) d[FloatNetwork::kHidden1BiasOffset + i] = 0.25f;
  for (int i = 0; i < kHidden2Dimensions; ++i) d[FloatNetwork::kHidden2BiasOffset + i] = 0.25f;
  for (int i = 0; i < kHidden2Dimensions; ++i)
    d[FloatNetwork::kOutputWeightOffset + i] = uniform(1.0f / std::sqrt(float(kHidden2Dimensions)));
  d[FloatNetwork::kOutputBiasOffset] = 0.0f;
  // Brings the fresh weights within the limits, whatever was drawn above.
  clipDenseParameters(net);
}

// A weight beyond its limit would be cut by the clamp in quantise, and the integer network would
// no longer follow the floats, so this belongs after any change to the dense weights. Biases are
// left alone, as they are quantised to wider integers.
void clipDenseParameters(FloatNetwork& net) {
  clipRange(net.dense, FloatNetwork::kHidden1WeightOffset, size_t(kHidden1Dimensions) * kInputDimensions,
            kHiddenWeightLimit);
  clipRange(net.dense, FloatNetwork::kHidden2WeightOffset, size_t(kHidden2Dimensions) * kHidden1Dimensions,
            kHiddenWeightLimit);
  clipRange(net.dense, FloatNetwork::kOutputWeightOffset, kHidden2Dimensions, kOutputWeightLimit);
}

// Handles the rows from firstRow up to, not including, endRow. Each row reads its own weights and
// one shared factor row and writes only its own output row, so the whole can be done in separate
// ranges, in any order. With 640 factor rows, row 700 would use factor row 60.
void quantiseTransformerRows(const FloatNetwork& net, QuantisedNetwork& q, size_t firstRow, size_t endRow) {
  for (size_t row = firstRow; row < endRow; ++row) {
    const float* own = &net.transformer[row * FloatNetwork::kRow];
    const float* shared = net.factorRow(row % FloatNetwork::kFactorRows);
    int16_t* out = q.transformer->weights[row];
    // The two parts are added as floats and rounded once; rounding each first could put the sum
    // off by one.
    for (size_t j = 0; j < FloatNetwork::kRow; ++j) out[j] = quantise<int16_t>(own[j] + shared[j], kTransformerScale);
  }
}

// Fills everything but the transformer's weights, its biases included. A weight matrix lies in
// `dense` one output neuron after another, so the weight from input i to neuron n is at n times
// the number of inputs, plus i.
void quantiseLayers(const FloatNetwork& net, QuantisedNetwork& q) {
  const std::vector<float>& d = net.dense;
  for (int j = 0; j < kHalfDimensions; ++j)
    q.transformer->biases[j] = quantise<int16_t>(d[FloatNetwork::kTransformerBiasOffset + j], kTransformerScale);
  LayerStackParameters& l = q.layers;
  for (int n = 0; n < kHidden1Dimensions; ++n) {
    l.hidden1Biases[n] = quantise<int32_t>(d[FloatNetwork::kHidden1BiasOffset + n], kHiddenBiasScale);
    for (int i = 0; i < kInputDimensions; ++i)
      l.hidden1Weights[n][i] =
          quantise<int8_t>(d[FloatNetwork::kHidden1WeightOffset + size_t(n) * kInputDimensions + i], kHiddenWeightScale);
  }
  for (int n = 0; n < kHidden2Dimensions; ++n) {
    l.hidden2Biases[n] = quantise<int32_t>(d[FloatNetwork::kHidden2BiasOffset + n], kHiddenBiasScale);
    for (int i = 0; i < kHidden1Dimensions; ++i)
      l.hidden2Weights[n][i] = quantise<int8_t>(
          d[FloatNetwork::kHidden2WeightOffset + size_t(n) * kHidden1Dimensions + i], kHiddenWeightScale);
    l.outputWeights[n] = quantise<int8_t>(d[FloatNetwork::kOutputWeightOffset + n], kOutputWeightScale);
  }
  l.outputBias = quantise<int32_t>(d[FloatNetwork::kOutputBiasOffset], kOutputBiasScale);
}

int32_t quantisedForward(const QuantisedNetwork& q, const PositionFeatures& f, ForwardTrace& trace) {
  const TransformerParameters& t = *q.transformer;
  for (Color p : { WHITE, BLACK }) {
    // Sums wrap around in 16 bits, as the engine's do.
    int32_t sums[kHalfDimensions];
    for (int j = 0; j < kHalfDimensions; ++j) sums[j] = t.biases[j];
    for (int k = 0; k < f.count[p]; ++k) {
      const int16_t* row = t.weights[f.index[p][k]];
      for (int j = 0; j < kHalfDimensions; ++j) sums[j] += row[j];
    }
    // Cutting the 32-bit sum to 16 bits once gives the same as wrapping after each addition: 40000
    // becomes -25536. The casts through unsigned types keep the low 16 bits.
    for (int j = 0; j < kHalfDimensions; ++j) trace.sums[p][j] = int16_t(uint16_t(uint32_t(sums[j])));
  }
  // The half of the side to move comes first, whichever colour it is, so the layers after it see
  // every position from the mover's view. With the halves swapped, the weights would meet the
  // wrong inputs.
  const Color us = f.sideToMove;
  for (int j = 0; j < kHalfDimensions; ++j) {
    trace.inputs[j] = clampActivation(trace.sums[us][j]);
    trace.inputs[kHalfDimensions + j] = clampActivation(trace.sums[~us][j]);
  }
  const LayerStackParameters& l = q.layers;
  hiddenLayer<kInputDimensions, kHidden1Dimensions>(l.hidden1Weights, l.hidden1Biases, trace.inputs,
                                                    trace.hidden1Sums, trace.hidden1);
  hiddenLayer<kHidden1Dimensions, kHidden2Dimensions>(l.hidden2Weights, l.hidden2Biases, trace.hidden1,
                                                      trace.hidden2Sums, trace.hidden2);
  int32_t y = l.outputBias;
  for (int n = 0; n < kHidden2Dimensions; ++n) y += int32_t(l.outputWeights[n]) * int32_t(trace.hidden2[n]);
  trace.outputSum = y;
  // Division rounds toward zero, unlike the shift in the hidden layers: with a divisor of 16, -40
  // would give -2, where a shift by 4 gives -3. The trace keeps the sum undivided.
  return y / kOutputDivisor;
}

std::vector<unsigned char> networkFileImage(const QuantisedNetwork& q, const std::string& description) {
  std::vector<unsigned char> image;
  image.reserve(kNetworkFileBytesWithoutDescription + description.size());
  auto put = [&](const void* data, size_t bytes, bool) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    image.insert(image.end(), p, p + bytes);
    return true;
  };
  // The length of the description stands in front of its text, so that a reader can skip the text
  // without looking at it.
  const uint32_t header[3] = { kNetworkVersion, kNetworkHash, uint32_t(description.size()) };
  put(header, sizeof(header), true);
  put(description.data(), description.size(), false);
  // visitNetworkFields takes its parameters as non-const references, because the reader fills
  // them, so the const layers are copied here. The transformer is reached through a pointer and
  // needs no copy.
  LayerStackParameters layers = q.layers;
  visitNetworkFields(put, *q.transformer, layers);
  return image;
}

bool writeNetworkFile(const QuantisedNetwork& q, const std::string& description, const std::string& path) {
  const std::vector<unsigned char> image = networkFileImage(q, description);
  std::string error;
  return writeFileReplacing(path, image.data(), image.size(), error);
}

// The fields are read straight into `q`, so after a false return it may hold a mix of old and new
// values and must not be used.
bool readNetworkFile(const std::string& path, QuantisedNetwork& q) {
  BinaryFileReader in(path);
  uint32_t header[3] = { 0, 0, 0 };
  if (!in.read(header, sizeof(header)) || header[0] != kNetworkVersion || header[1] != kNetworkHash ||
      !in.skip(header[2]))
    return false;
  auto get = [&](void* data, size_t bytes, bool check) {
    unsigned char buffer[4];
    // A checked field goes into this small buffer, so that the expected hash is not overwritten
    // before it is compared. One that does not fit the buffer fails.
    if (check && bytes > sizeof(buffer))
      return false;
    if (!in.read(check ? buffer : data, bytes))
      return false;
    return !check || std::memcmp(buffer, data, bytes) == 0;
  };
  // Bytes left over after the last field make the file invalid, just as missing ones do.
  return visitNetworkFields(get, *q.transformer, q.layers) && in.atEnd();
}

// Opens the file first only to tell an absent or unreadable one from one with the wrong contents.
// It is then read in full into a network that is thrown away, so true means that the version, the
// hashes and the length all fit; the weights themselves are not judged.
bool checkNetworkFile(const std::string& path, std::string& error) {
  BinaryFileReader in(path);
  if (!in.isOpen()) {
    error = in.absent() ? "no file " + path : in.openFailure();
    return false;
  }
  QuantisedNetwork network;
  if (!readNetworkFile(path, network)) {
    error = path + " is not a network file the engine can load";
    return false;
  }
  return true;
}
