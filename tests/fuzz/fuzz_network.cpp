// Fuzz target: network files.
//
// The first byte of an input chooses its form:
//   - even: the rest of the input is a whole network file, written to a file
//     and loaded through loadNetwork as "EvalFile" would load it;
//   - odd: the input edits a valid network image in memory: byte 1 is the
//     description length, byte 2 cuts the image short (1..127: by 2^(n mod 25)
//     bytes) or lengthens it (128..255: by n - 127 bytes), and every following
//     group of five bytes changes one byte (a region byte: the header and
//     transformer hash, the layer-stack section, or anywhere; three bytes of
//     offset within it, little-endian; the new value). The image is read by
//     readNetworkStream from memory.
// A load must succeed exactly when the file is still a valid network, never
// read past its data, and a network it accepts must evaluate positions and
// moves without a fault.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "eval/context.h"
#include "eval/evaluate.h"
#include "fuzz_support.h"
#include "nnue/architecture.h"
#include "nnue/network.h"

namespace {

// Reads a block of memory as a seekable stream, as the loader reads a file.
class MemoryInput : public std::streambuf {
 public:
  MemoryInput(const char* data, size_t size) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    return seekpos(pos_type(base + off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    if (off_type(pos) < 0 || off_type(pos) > egptr() - eback())
      return pos_type(off_type(-1));
    setg(eback(), eback() + off_type(pos), egptr());
    return pos;
  }
};

void putUint32(std::vector<char>& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    image[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// A valid network file with a description of `length` zero bytes and all
// parameters zero.
std::vector<char> validImage(uint32_t length) {
  std::vector<char> image(size_t(kNetworkFileBytesWithoutDescription + length), 0);
  putUint32(image, 0, kNetworkVersion);
  putUint32(image, 4, kNetworkHash);
  putUint32(image, 8, length);
  putUint32(image, size_t(kHeaderBytes + length), kTransformerHash);
  putUint32(image, size_t(kHeaderBytes + length + kTransformerSectionBytes), kLayerStackHash);
  return image;
}

// Evaluates a few positions and the moves from them with the network now in
// use: the accumulator is built from scratch and updated incrementally.
void evaluateWithTheNetwork() {
  static EvalContext context;
  const bool wasEnabled = networkEnabled;
  networkEnabled = true;
  for (const char* fen : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                          "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"}) {
    BoardState root;
    Board board;
    board.setFromFen(fen, false, &root, &context);
    evaluate(board);
    for (const ScoredMove& m : LegalMoveList(board)) {
      BoardState next;
      board.makeMoveComputingCheck(m.move, next);
      evaluate(board);
      board.unmakeMove(m.move);
    }
  }
  networkEnabled = wasEnabled;
}

std::vector<char> editedImage(const uint8_t* data, size_t size) {
  const uint32_t length = size > 1 ? data[1] : 0;
  std::vector<char> image = validImage(length);
  const size_t layerStart = size_t(kHeaderBytes + length + kTransformerSectionBytes);

  for (size_t at = 3; at + 5 <= size; at += 5) {
    const uint32_t offset = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]) << 16;
    size_t target;
    switch (data[at] % 3) {
      case 0: target = offset % (kHeaderBytes + length + 4); break;
      case 1: target = layerStart + offset % kLayerStackSectionBytes; break;
      default: target = offset % image.size(); break;
    }
    image[target] = char(data[at + 4]);
  }

  const uint8_t resize = size > 2 ? data[2] : 0;
  if (resize >= 1 && resize <= 127)
    image.resize(image.size() - std::min(image.size(), size_t(1) << (resize % 25)));
  else if (resize >= 128)
    image.resize(image.size() + (resize - 127u), 0);
  return image;
}

uint32_t uint32At(const char* bytes, uint64_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | uint8_t(bytes[at + uint64_t(i)]);
  return v;
}

// The format's rules, checked on the bytes themselves: the version, the
// network hash, a description of the announced length, the two section
// hashes where that length puts them, and nothing after the last section.
bool isValidNetworkFile(const char* bytes, size_t size) {
  if (size < kHeaderBytes)
    return false;
  const uint64_t length = uint32At(bytes, 8);
  if (size != kNetworkFileBytesWithoutDescription + length)
    return false;
  return uint32At(bytes, 0) == kNetworkVersion && uint32At(bytes, 4) == kNetworkHash &&
         uint32At(bytes, kHeaderBytes + length) == kTransformerHash &&
         uint32At(bytes, kHeaderBytes + length + kTransformerSectionBytes) == kLayerStackHash;
}

void expectVerdict(bool loaded, bool valid) {
  if (loaded != valid) {
    std::fprintf(stderr, "fuzz_network: the loader %s a file that is %s\n", loaded ? "accepted" : "refused",
                 valid ? "valid" : "not valid");
    std::abort();
  }
}

void loadEditedImage(const uint8_t* data, size_t size) {
  const std::vector<char> image = editedImage(data, size);
  static TransformerParameters* transformer = allocateTransformer();
  static LayerStackParameters* layers = allocateLayers();
  MemoryInput buffer(image.data(), image.size());
  std::istream in(&buffer);
  const bool loaded = readNetworkStream(in, *transformer, *layers);
  expectVerdict(loaded, isValidNetworkFile(image.data(), image.size()));
  if (!loaded)
    return;

  // Put the blocks in use for the evaluation, then take them back.
  std::swap(networkBlocks.transformer, transformer);
  std::swap(networkBlocks.layers, layers);
  const bool wasLoaded = networkLoaded;
  networkLoaded = true;
  evaluateWithTheNetwork();
  networkLoaded = wasLoaded;
  std::swap(networkBlocks.transformer, transformer);
  std::swap(networkBlocks.layers, layers);
}

std::string scratchFile;

void loadFromFile(const uint8_t* data, size_t size) {
  {
    std::ofstream out(scratchFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const bool loaded = loadNetwork(scratchFile);
  expectVerdict(loaded, isValidNetworkFile(reinterpret_cast<const char*>(data), size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startQuietEngine();
  char name[] = "/tmp/torvane-fuzz-network-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0)
    std::abort();
  close(fd);
  scratchFile = name;
  std::atexit([] { unlink(scratchFile.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if (data[0] % 2 == 0)
    loadFromFile(data + 1, size - 1);
  else
    loadEditedImage(data, size);
  return 0;
}
