// The network parameters in memory and the loader of the network file named by
// "EvalFile".
//
// The two parameter blocks are process-wide and read by every search thread
// without a lock; they are replaced only on the command thread while no search
// runs (start-up and the "Use NNUE" / "EvalFile" handlers, which wait for the
// search to be idle first). A failed load changes nothing: the blocks in use
// and `loadedNetworkName` stay as they were. Nothing is printed while loading;
// `verifyNnue` (nnue/nnue.h) reports a missing network when one is needed.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "nnue/architecture.h"

// Where the third error line of verifyNnue sends the user for the default net.
constexpr const char* kNetworkDownloadAddress = "https://networks.torvane.org/api/nn/";

// At most this much of a file's description is kept; the rest is skipped.
constexpr uint64_t kKeptDescriptionBytes = 1024;

// The blocks in use. Both are null until a network file has been read
// successfully, then both point to 64-byte aligned blocks; they are released
// when replaced and at process exit.
struct NetworkBlocks {
  TransformerParameters* transformer = nullptr;
  LayerStackParameters* layers = nullptr;

  NetworkBlocks() = default;
  NetworkBlocks(const NetworkBlocks&) = delete;
  NetworkBlocks& operator=(const NetworkBlocks&) = delete;
  ~NetworkBlocks();
};

extern NetworkBlocks networkBlocks;

// The "EvalFile" value whose file's parameters are in the blocks; "None" at
// process start. Changes only after a successful load.
extern std::string loadedNetworkName;

// Whether any network file has been read; keeps an "EvalFile" of "None" from
// passing as loaded before the first load.
extern bool networkLoaded;

// Reads the named file (relative to the working directory) into fresh blocks
// and puts them in use; true on success. On failure nothing changes. A name
// that is not a regular file (a FIFO, a device, a directory) fails at once,
// without being opened.
bool loadNetwork(const std::string& fileName);

// Readers of the file's sections, in file order. Each returns false as soon as
// the stream fails or a checked value does not match. readLayerParameters
// also derives the layer stack's int16 spans from the weights it read.
bool readNetworkStream(std::istream& in, TransformerParameters& transformer, LayerStackParameters& layers);
bool readNetworkHeader(std::istream& in, uint32_t& networkHash, std::string& description);
bool readTransformerParameters(std::istream& in, TransformerParameters& transformer);
bool readLayerParameters(LayerStackParameters& layers, std::istream& in);
int32_t readInt32Le(std::istream& in);
uint32_t readUint32Le(std::istream& in);

// Zeroed, 64-byte aligned blocks, or null when memory runs out. Released with
// releaseBlock.
TransformerParameters* allocateTransformer();
LayerStackParameters* allocateLayers();
void releaseBlock(void* block);
