// One tablebase table in memory: the record of a material combination, the
// sections parsed from its mapped file, and the decoding of a stored value.
//
// The file layout (header, section headers, value maps, sparse index, block
// lengths, compressed blocks) is the published Syzygy format. Parsing checks
// every part of a file against the file's real size: a file that would send
// a read outside it, a shift past 63 bits, an unbounded walk or a division
// by zero is refused whole. Decoding checks what cannot be settled once for
// all (the block walk, each decoded symbol, the value-map entry) and reports
// a failure instead of reading outside the file.
//
// Threads: a table is parsed once, under the mapping mutex of its kind
// (catalog.h), before its ready flag is set; decodeValue only reads the
// section and the mapped file, so any number of threads decode at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"
#include "platform/file_map.h"
#include "tablebases/encoding.h"

enum TableKind : int { WdlKind = 0, DtzKind = 1 };

constexpr uint32_t kWdlMagic = 0x5D23E871;
constexpr uint32_t kDtzMagic = 0xA50C66D7;

// Little- and big-endian reads that give the same result on any host.
inline uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t readBe64(const uint8_t* p) { return uint64_t(readBe32(p)) << 32 | readBe32(p + 4); }

// Section flags.
enum SectionFlag : uint8_t {
  kStoresBlackToMove = 1,  // DTZ: the side to move stored
  kHasValueMap = 2,        // DTZ
  kWinInPlies = 4,         // DTZ
  kLossInPlies = 8,        // DTZ
  kWideValueMap = 16,      // DTZ: value-map entries of 16 bits
  kSingleValue = 128
};

// Code lengths above this cannot be decoded with the 64-bit bit buffer
// (after every refill more than 32 bits are available).
constexpr int kMaxSymbolLength = 32;

// A stored value that could not be decoded: the table's data is damaged.
constexpr int kUndecodable = -1;

// One side to move and leading file of a table. Addresses into the file are
// kept as offsets from its first byte, each checked against its size.
struct TableSection {
  uint8_t flags = 0;
  uint8_t maxSymLen = 0;
  uint8_t minSymLen = 0;  // for a single-value section: the value itself
  uint32_t numBlocks = 0;
  uint64_t blockSize = 0;  // bytes per block, a power of two
  uint64_t span = 0;       // positions between two sparse index entries, a power of two
  uint64_t lowestSym = 0;  // u16 per code length: its lowest symbol
  uint64_t pairs = 0;      // 3-byte pair record per symbol
  uint64_t blockLength = 0;  // u16 per block: its positions minus 1
  uint32_t blockLengthCount = 0;
  uint64_t sparseIndex = 0;  // 6 bytes per entry: u32 block, u16 offset
  uint64_t sparseIndexCount = 0;
  uint64_t data = 0;  // the first block
  uint64_t base64[kMaxSymbolLength] = {};  // per code length, its lowest code left-aligned
  std::vector<uint8_t> symLen;  // per symbol, the number of values it stands for minus 1
  Piece pieces[kMaxTablePieces] = {};
  GroupLayout layout = {};
  uint16_t valueMapIndex[4] = {};  // DTZ: first entry of the win, loss, cursed and blessed maps

  // The mapped file.
  const uint8_t* file = nullptr;
  uint64_t fileSize = 0;

  uint64_t size() const { return layout.groupIndex[groupCount(layout)]; }
};

// The record of one material combination and kind. The material fields
// describe the combination with the side named first in the file name as
// white (`key`) and with the colours swapped (`key2`, equal for symmetric
// material).
template <TableKind K>
struct TablebaseTable {
  static constexpr int kSides = K == WdlKind ? 2 : 1;

  // Set with release once the table is mapped and parsed or has failed to;
  // read with acquire before any other field.
  std::atomic<bool> ready{false};
  const uint8_t* mappedBase = nullptr;  // null: not mapped, or unusable
  FileMapping mapping;
  Key key = 0;
  Key key2 = 0;
  int pieceCount = 0;
  bool hasPawns = false;
  bool hasUniquePieces = false;
  uint8_t pawnCount[2] = {};  // [0] the leading colour's pawns, [1] the other colour's
  uint64_t valueMap = 0;      // DTZ: offset of the value maps in the file
  TableSection sections[kSides][4];

  std::string name;                   // the file name without extension, e.g. "KRPvKR"
  std::string path;                   // the file mapped, for messages
  uint8_t pieceTotals[PIECE_NB] = {};  // pieces per code, with `key`'s colours
  // Set once a decode finds the data damaged; the table then answers no probe.
  std::atomic<bool> damaged{false};
};

using WdlTable = TablebaseTable<WdlKind>;
using DtzTable = TablebaseTable<DtzKind>;

// Fills the material fields from a file name such as "KRPvKR" (without
// extension). False for a name that is no material of two kings and at most
// kMaxTablePieces pieces. Needs the position keys (initBoardKeys).
template <TableKind K>
bool describeMaterial(TablebaseTable<K>& table, const std::string& name);

// Copies the material fields of a WDL record into its DTZ twin.
void copyMaterial(DtzTable& dtz, const WdlTable& wdl);

// Parses a mapped file (`file` points at its magic number) into the table's
// sections; false when the file does not hold a table of the material. The
// section addresses refer into `file`, which must outlive the table's use.
template <TableKind K>
bool parseTable(TablebaseTable<K>& table, const uint8_t* file, uint64_t size);

// The stored value at a position index (below the section's size), or
// kUndecodable.
int decodeValue(const TableSection& section, uint64_t index);

// A DTZ section's stored value turned into plies (before the final + 1 of
// the probe): through the value map of the result `wdl` (-2 loss .. 2 win,
// not 0) when the section has maps, then doubled where the section counts
// in moves. kUndecodable when the map entry lies outside the file.
int dtzStoredDistance(const DtzTable& table, const TableSection& section, int wdl, int stored);
