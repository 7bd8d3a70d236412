// Fuzz target of the tablebase decoder: any bytes, taken as one table file of
// the standard 3- and 4-piece set, are parsed and, when the parser accepts
// them, decoded at a spread of indices of every section. Nothing may read
// outside the bytes, shift past 63 bits, loop without end or divide by zero.
//
// Input: one selector byte (bit 0 the kind, 0 WDL and 1 DTZ; the rest picks
// the material from the list below), then the file from its magic number on.
// The seed corpus holds real files behind their selector bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/bitboard.h"
#include "board/keys.h"
#include "tablebases/encoding.h"
#include "tablebases/table.h"

namespace {

const char* const kMaterials[] = {
    "KBBvK", "KBNvK", "KBPvK", "KBvK",  "KBvKB", "KBvKN", "KBvKP", "KNNvK", "KNPvK", "KNvK",  "KNvKN", "KNvKP",
    "KPPvK", "KPvK",  "KPvKP", "KQBvK", "KQNvK", "KQPvK", "KQQvK", "KQRvK", "KQvK",  "KQvKB", "KQvKN", "KQvKP",
    "KQvKQ", "KQvKR", "KRBvK", "KRNvK", "KRPvK", "KRRvK", "KRvK",  "KRvKB", "KRvKN", "KRvKP", "KRvKR",
};
constexpr size_t kMaterialCount = sizeof(kMaterials) / sizeof(kMaterials[0]);

template <TableKind K>
void parseAndDecode(const char* name, const uint8_t* file, size_t size, uint64_t seed) {
  TablebaseTable<K> t;
  if (!describeMaterial(t, name) || !parseTable(t, file, size))
    return;
  const int sides = K == WdlKind && t.key != t.key2 ? 2 : 1;
  for (int side = 0; side < sides; ++side)
    for (int f = 0; f < (t.hasPawns ? 4 : 1); ++f) {
      const TableSection& s = t.sections[side][f];
      const uint64_t positions = s.size();
      for (int i = 0; i < 64; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const uint64_t index = i == 0 ? 0 : i == 1 ? positions - 1 : (seed >> 11) % (positions + 1);
        const int v = decodeValue(s, index);
        if constexpr (K == DtzKind)
          if (v >= 0)
            for (int wdl : { -2, -1, 1, 2 })
              dtzStoredDistance(t, s, wdl, v);
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  initBitboards();
  initBoardKeys();
  initEncodingTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const char* name = kMaterials[(data[0] >> 1) % kMaterialCount];
  // A copy of exactly the file's bytes, so that any read past them is caught.
  const std::vector<uint8_t> file(data + 1, data + size);
  uint64_t seed = 0;
  for (size_t i = 0; i < size && i < 64; ++i)
    seed = seed * 131 + data[i];
  if (data[0] & 1)
    parseAndDecode<DtzKind>(name, file.data(), file.size(), seed);
  else
    parseAndDecode<WdlKind>(name, file.data(), file.size(), seed);
  return 0;
}
