#include "nnue/network.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "nnue/layers.h"
#include "nnue/nnue.h"
#include "platform/memory.h"
#include "platform/output.h"
#include "platform/regular_file.h"
#include "protocol/options.h"

NetworkBlocks networkBlocks;
std::string loadedNetworkName = "None";
bool networkLoaded = false;

NetworkBlocks::~NetworkBlocks() {
  releaseBlock(transformer);
  releaseBlock(layers);
}

namespace {

// Reads exactly `bytes` bytes into `target`; a short read leaves the stream failed.
bool readBytes(std::istream& in, void* target, uint64_t bytes) {
  in.read(static_cast<char*>(target), std::streamsize(bytes));
  return !in.fail();
}

// Skips `bytes` bytes in bounded steps (the count may be up to 2^32 - 1, more
// than a streamsize holds in 32-bit builds); running out of data fails the stream.
bool skipBytes(std::istream& in, uint64_t bytes) {
  constexpr uint64_t kStep = uint64_t(1) << 20;
  while (bytes > 0 && !in.fail()) {
    const uint64_t step = std::min(bytes, kStep);
    in.ignore(std::streamsize(step));
    if (uint64_t(in.gcount()) != step) in.setstate(std::ios::failbit);
    bytes -= step;
  }
  return !in.fail();
}

// When the stream can tell its length: whether exactly `expected` bytes remain.
// A stream that cannot tell passes; its reads are bounded all the same.
bool remainingLengthIs(std::istream& in, uint64_t expected) {
  const std::streampos here = in.tellg();
  if (here == std::streampos(-1)) {
    in.clear(in.rdstate() & ~std::ios::failbit);
    return true;
  }
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  if (end == std::streampos(-1) || in.fail()) return false;
  return uint64_t(end - here) == expected;
}

std::string optionText(const char* name) { return optionTable.asString(name); }

// Check options read as 1.0 for "true"; any value other than 0 counts as on.
bool optionIsOn(const char* name) { return optionTable.asNumber(name) != 0.0; }

// One line on standard output, under the console output lock.
void printLine(const std::string& line) { std::cout << syncOut << line << '\n' << syncEnd; }

}  // namespace

uint32_t readUint32Le(std::istream& in) {
  unsigned char bytes[4] = { 0, 0, 0, 0 };
  in.read(reinterpret_cast<char*>(bytes), 4);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

int32_t readInt32Le(std::istream& in) { return int32_t(readUint32Le(in)); }

bool readNetworkHeader(std::istream& in, uint32_t& networkHash, std::string& description) {
  const uint32_t version = readUint32Le(in);
  networkHash = readUint32Le(in);
  const uint64_t length = readUint32Le(in);
  if (in.fail() || version != kNetworkVersion) return false;
  // The file's real length must match what the header announces before any
  // of the 21 MB of parameters is read.
  if (!remainingLengthIs(in, length + kTransformerSectionBytes + kLayerStackSectionBytes)) return false;
  const uint64_t kept = std::min(length, kKeptDescriptionBytes);
  description.assign(size_t(kept), '\0');
  if (kept > 0 && !readBytes(in, &description[0], kept)) return false;
  return skipBytes(in, length - kept);
}

bool readTransformerParameters(std::istream& in, TransformerParameters& transformer) {
  const uint32_t hash = readUint32Le(in);
  if (in.fail() || hash != kTransformerHash) return false;
  return readBytes(in, transformer.biases, sizeof(transformer.biases)) &&
         readBytes(in, transformer.weights, sizeof(transformer.weights));
}

bool readLayerParameters(LayerStackParameters& layers, std::istream& in) {
  if (!readBytes(in, layers.hidden1Biases, sizeof(layers.hidden1Biases)) ||
      !readBytes(in, layers.hidden1Weights, sizeof(layers.hidden1Weights)))
    return false;
  deriveInt16Spans(layers);
  return readBytes(in, layers.hidden2Biases, sizeof(layers.hidden2Biases)) &&
         readBytes(in, layers.hidden2Weights, sizeof(layers.hidden2Weights));
}

bool readNetworkStream(std::istream& in, TransformerParameters& transformer, LayerStackParameters& layers) {
  uint32_t networkHash = 0;
  std::string description;
  if (!readNetworkHeader(in, networkHash, description)) return false;
  if (networkHash != kNetworkHash) return false;
  if (!readTransformerParameters(in, transformer)) return false;
  const uint32_t layerHash = readUint32Le(in);
  if (in.fail() || layerHash != kLayerStackHash) return false;
  if (!readLayerParameters(layers, in)) return false;
  layers.outputBias = readInt32Le(in);
  readBytes(in, layers.outputWeights, sizeof(layers.outputWeights));
  // Nothing may follow the output weights.
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

TransformerParameters* allocateTransformer() {
  void* block = alignedAlloc(64, sizeof(TransformerParameters));
  if (block) std::memset(block, 0, sizeof(TransformerParameters));
  return static_cast<TransformerParameters*>(block);
}

LayerStackParameters* allocateLayers() {
  void* block = alignedAlloc(64, sizeof(LayerStackParameters));
  if (block) std::memset(block, 0, sizeof(LayerStackParameters));
  return static_cast<LayerStackParameters*>(block);
}

void releaseBlock(void* block) { alignedFree(block); }

bool loadNetwork(const std::string& fileName) {
  // Only a regular file is opened: a FIFO would block the open, a device
  // might never end. Any other kind fails like a missing file.
  if (!isRegularFile(fileName))
    return false;
  TransformerParameters* transformer = allocateTransformer();
  LayerStackParameters* layers = allocateLayers();
  bool ok = transformer && layers;
  if (ok) {
    std::ifstream file(fileName, std::ios::binary);
    ok = file.is_open() && readNetworkStream(file, *transformer, *layers);
  }
  if (!ok) {
    releaseBlock(transformer);
    releaseBlock(layers);
    return false;
  }
  releaseBlock(networkBlocks.transformer);
  releaseBlock(networkBlocks.layers);
  networkBlocks.transformer = transformer;
  networkBlocks.layers = layers;
  networkLoaded = true;
  return true;
}

void initNnueFromOptions() {
  networkEnabled = optionIsOn("Use NNUE");
  const std::string evalFile = optionText("EvalFile");
  if (networkEnabled && (!networkLoaded || loadedNetworkName != evalFile) && loadNetwork(evalFile))
    loadedNetworkName = evalFile;
}

void verifyNnue() {
  const std::string evalFile = optionText("EvalFile");
  if (!networkEnabled) {
    printLine("info string classical evaluation enabled.");
    return;
  }
  if (networkLoaded && loadedNetworkName == evalFile) {
    printLine("info string NNUE evaluation using " + evalFile + " enabled.");
    return;
  }
  printLine("info string ERROR: NNUE evaluation used, but the network file " + evalFile +
            " was not loaded successfully.");
  printLine("info string ERROR: The UCI option EvalFile might need to specify the full path, including the "
            "directory/folder name, to the file.");
  printLine(std::string("info string ERROR: The default net can be downloaded from: ") + kNetworkDownloadAddress +
            kDefaultEvalFile);
  printLine("info string ERROR: If the UCI option Use NNUE is set to true, network evaluation parameters "
            "compatible with the program must be available.");
  printLine("info string ERROR: The engine will be terminated now.");
  // This may run on the main search thread: end at once, without the exit-time
  // destructors (which would wait for that very thread), after the lines are out.
  std::cout.flush();
  std::_Exit(1);
}
