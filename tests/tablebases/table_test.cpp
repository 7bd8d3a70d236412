// Parsing of the mapped files into sections and decoding of stored values,
// on the real files and on damaged copies of them.
#include "tablebases/table.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "tablebase_test_support.h"

namespace {

std::vector<std::string> testTableNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir(testTablesDirectory().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".rtbw") == 0)
        names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Parses the bytes as the named table of the kind and decodes a spread of
// indices of every section. Returns whether the parse accepted the bytes;
// `undecodable` counts the indices that could not be decoded.
template <TableKind K>
bool parseAndDecode(const std::string& name, const std::vector<uint8_t>& bytes, int samples, int& undecodable) {
  TablebaseTable<K> t;
  EXPECT_TRUE(describeMaterial(t, name));
  undecodable = 0;
  if (!parseTable(t, bytes.data(), bytes.size()))
    return false;
  const int sides = K == WdlKind && t.key != t.key2 ? 2 : 1;
  for (int side = 0; side < sides; ++side)
    for (int f = 0; f < (t.hasPawns ? 4 : 1); ++f) {
      const TableSection& s = t.sections[side][f];
      const uint64_t size = s.size();
      const uint64_t step = std::max<uint64_t>(1, size / uint64_t(samples));
      for (uint64_t i = 0; i < size; i += step) {
        const int v = decodeValue(s, i);
        if (v == kUndecodable)
          ++undecodable;
        else if (K == DtzKind && v >= 0)
          undecodable += dtzStoredDistance(reinterpret_cast<const DtzTable&>(t), s, 2, v) == kUndecodable;
      }
    }
  return true;
}

TEST(TableParsing, EveryFileOfTheTestSetParsesAndDecodes) {
  SKIP_LONG_SWEEP_UNDER_TSAN();
  const std::vector<std::string> names = testTableNames();
  ASSERT_EQ(names.size(), 35u);
  for (const std::string& name : names) {
    int undecodable;
    EXPECT_TRUE(parseAndDecode<WdlKind>(name, readBytes(testTablesDirectory() + "/" + name + ".rtbw"), 20000,
                                        undecodable))
        << name;
    EXPECT_EQ(undecodable, 0) << name;
    EXPECT_TRUE(parseAndDecode<DtzKind>(name, readBytes(testTablesDirectory() + "/" + name + ".rtbz"), 20000,
                                        undecodable))
        << name;
    EXPECT_EQ(undecodable, 0) << name;
  }
}

TEST(TableParsing, SingleValueSectionsNeedNoData) {
  WdlTable t;
  ASSERT_TRUE(describeMaterial(t, "KBvK"));
  const std::vector<uint8_t> bytes = readBytes(testTablesDirectory() + "/KBvK.rtbw");
  ASSERT_TRUE(parseTable(t, bytes.data(), bytes.size()));
  for (const TableSection& s : { t.sections[0][0], t.sections[1][0] }) {
    EXPECT_TRUE(s.flags & kSingleValue);
    for (uint64_t i : { uint64_t(0), uint64_t(12345), s.size() - 1, s.size() * 2 })
      EXPECT_EQ(decodeValue(s, i), 2);
  }
}

// Index tables and section layout of a table with pawns on both sides: two
// order bytes per file, and every file's pieces led by the same pawn.
TEST(TableParsing, PawnsOnBothSidesReadTwoOrderBytesPerFile) {
  WdlTable t;
  ASSERT_TRUE(describeMaterial(t, "KPvKP"));
  const std::vector<uint8_t> bytes = readBytes(testTablesDirectory() + "/KPvKP.rtbw");
  ASSERT_TRUE(parseTable(t, bytes.data(), bytes.size()));
  for (int f = 0; f < 4; ++f) {
    const TableSection& s = t.sections[0][f];
    EXPECT_EQ(typeOf(s.pieces[0]), PAWN);
    EXPECT_EQ(s.pieces[1], ~s.pieces[0]);
    EXPECT_EQ(s.layout.groupLength[0], 1);
    EXPECT_EQ(s.layout.groupLength[1], 1);
    EXPECT_EQ(groupCount(s.layout), 4);
    EXPECT_EQ(s.size(), s.layout.groupIndex[4]);
  }
}

// A damaged file is refused or decodes only what lies inside it: every byte
// of the headers overwritten in turn, and every truncation. The sanitizer
// build checks that nothing is read outside the bytes.
TEST(TableParsing, DamagedCopiesNeverReadOutsideTheFile) {
  SKIP_LONG_SWEEP_UNDER_TSAN();
  const struct {
    const char* name;
    TableKind kind;
  } files[] = { { "KQvK", WdlKind }, { "KPvKP", WdlKind }, { "KPvKP", DtzKind }, { "KRvKR", DtzKind },
                { "KBvKP", DtzKind }, { "KQvKP", DtzKind }, { "KRvKN", WdlKind } };
  for (const auto& f : files) {
    const std::vector<uint8_t> real =
        readBytes(testTablesDirectory() + "/" + f.name + (f.kind == WdlKind ? ".rtbw" : ".rtbz"));
    const size_t header = std::min<size_t>(real.size(), 160);
    int refused = 0, undecodable;
    for (size_t at = 4; at < header; ++at)
      for (uint8_t value : { uint8_t(0x00), uint8_t(0xFF), uint8_t(real[at] ^ 0x10), uint8_t(real[at] + 1) }) {
        std::vector<uint8_t> damaged = real;
        damaged[at] = value;
        const bool parsed = f.kind == WdlKind ? parseAndDecode<WdlKind>(f.name, damaged, 300, undecodable)
                                              : parseAndDecode<DtzKind>(f.name, damaged, 300, undecodable);
        refused += !parsed;
      }
    EXPECT_GT(refused, 0) << f.name;
    for (size_t length = 0; length < real.size(); length += 1 + length / 16) {
      const std::vector<uint8_t> truncated(real.begin(), real.begin() + long(length));
      if (f.kind == WdlKind)
        parseAndDecode<WdlKind>(f.name, truncated, 300, undecodable);
      else
        parseAndDecode<DtzKind>(f.name, truncated, 300, undecodable);
    }
  }
}

// A hand-made section around a symbol table: the parse refuses what the
// decoder could not walk safely.
class SymbolTable : public ::testing::Test {
 protected:
  // KRvKR has one section; its header starts at byte 10 (after the flags,
  // order and piece bytes and one byte of padding).
  void SetUp() override {
    bytes = readBytes(testTablesDirectory() + "/KRvKR.rtbw");
    ASSERT_GT(bytes.size(), 40u);
    ASSERT_EQ(bytes[10] & kSingleValue, 0);
    ASSERT_TRUE(describeMaterial(table, "KRvKR"));
    ASSERT_TRUE(parseTable(table, bytes.data(), bytes.size()));
    const TableSection& s = table.sections[0][0];
    symbols = uint32_t(s.symLen.size());
    pairs = size_t(s.pairs);
    ASSERT_GT(symbols, 3u);
  }
  bool parses(const std::vector<uint8_t>& b) {
    WdlTable t;
    describeMaterial(t, "KRvKR");
    return parseTable(t, b.data(), b.size());
  }
  // Points the pair of `sym` at two symbols.
  void setPair(std::vector<uint8_t>& b, uint32_t sym, uint32_t left, uint32_t right) const {
    uint8_t* p = &b[pairs + 3 * sym];
    p[0] = uint8_t(left);
    p[1] = uint8_t((left >> 8) | (right << 4));
    p[2] = uint8_t(right >> 4);
  }
  std::vector<uint8_t> withPair(uint32_t sym, uint32_t left, uint32_t right) const {
    std::vector<uint8_t> b = bytes;
    setPair(b, sym, left, right);
    return b;
  }

  std::vector<uint8_t> bytes;
  WdlTable table;
  uint32_t symbols = 0;
  size_t pairs = 0;
};

TEST_F(SymbolTable, CodeLengthsOutsideTheDecodersReachAreRefused) {
  const struct {
    uint8_t maxSymLen, minSymLen;
    bool parses;
  } cases[] = { { 33, 1, false }, { 1, 0, false }, { 2, 3, false } };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = bytes;
    b[10 + 8] = c.maxSymLen;
    b[10 + 9] = c.minSymLen;
    EXPECT_EQ(parses(b), c.parses) << int(c.maxSymLen) << " " << int(c.minSymLen);
  }
}

TEST_F(SymbolTable, PairsMustNameExistingSymbolsWithoutCycles) {
  EXPECT_FALSE(parses(withPair(symbols - 1, symbols, 0))) << "a left half beyond the symbols";
  EXPECT_FALSE(parses(withPair(symbols - 1, 0, symbols + 5))) << "a right half beyond the symbols";
  EXPECT_FALSE(parses(withPair(symbols - 1, symbols - 1, 0))) << "a symbol made of itself";
  std::vector<uint8_t> b = withPair(1, 2, 0);
  setPair(b, 2, 1, 0);
  EXPECT_FALSE(parses(b)) << "two symbols made of each other";
}

TEST_F(SymbolTable, SymbolsStandingForMoreThan256ValuesAreRefused) {
  // Every symbol a leaf but a chain in which each pairs the one before with
  // itself: the values double every step, and the ninth passes 256.
  ASSERT_GE(symbols, 10u);
  std::vector<uint8_t> b = bytes;
  for (uint32_t sym = 0; sym < symbols; ++sym)
    setPair(b, sym, 0, 0xFFF);
  for (uint32_t sym = 1; sym <= 8; ++sym)
    setPair(b, sym, sym - 1, sym - 1);
  EXPECT_TRUE(parses(b)) << "symbol 8 stands for 256 values";
  setPair(b, 9, 8, 8);
  EXPECT_FALSE(parses(b)) << "symbol 9 would stand for 512";
}

TEST_F(SymbolTable, ABlockWalkOutsideTheBlocksIsUndecodable) {
  const TableSection& s = table.sections[0][0];
  std::vector<uint8_t> b = bytes;
  // The first sparse index entry names a block beyond the last one.
  b[size_t(s.sparseIndex)] = 0xFF;
  b[size_t(s.sparseIndex) + 1] = 0xFF;
  WdlTable t;
  describeMaterial(t, "KRvKR");
  ASSERT_TRUE(parseTable(t, b.data(), b.size()));
  EXPECT_EQ(decodeValue(t.sections[0][0], 0), kUndecodable);
  // Backwards from the first block.
  b = bytes;
  b[size_t(s.sparseIndex)] = 0, b[size_t(s.sparseIndex) + 1] = 0, b[size_t(s.sparseIndex) + 2] = 0,
  b[size_t(s.sparseIndex) + 3] = 0, b[size_t(s.sparseIndex) + 4] = 0, b[size_t(s.sparseIndex) + 5] = 0;
  describeMaterial(t, "KRvKR");
  ASSERT_TRUE(parseTable(t, b.data(), b.size()));
  EXPECT_EQ(decodeValue(t.sections[0][0], 0), kUndecodable);
  EXPECT_EQ(decodeValue(t.sections[0][0], t.sections[0][0].size()), kUndecodable) << "index beyond the section";
}

}  // namespace
