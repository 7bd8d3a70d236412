// Discovery of the table files, the catalogue, and how the engine treats
// files it cannot use.
#include "tablebases/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>

#include "tablebase_test_support.h"

namespace {

std::string found(const std::string& paths) {
  CapturedStream out(std::cout);
  initTablebases(paths);
  return out.str();
}

class TablebaseCatalogTest : public ::testing::Test {
 protected:
  void TearDown() override { loadTables("<empty>"); }
};

TEST(TablebasePaths, SplitAtSemicolonsAndColons) {
  const struct {
    const char* paths;
    std::vector<std::string> directories;
  } cases[] = {
      { "/tb", { "/tb" } },
      { "/a;/b", { "/a", "/b" } },
      { "/a:/b", { "/a", "/b" } },
      { "/a;;/b", { "/a", "", "/b" } },  // an empty piece between two separators counts
      { "/a:/b;/c", { "/a", "/b", "/c" } },
      { "/a;", { "/a" } },  // a separator at the very end adds none
      { ";/a", { "", "/a" } },
      { "", {} },
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitTablebasePaths(c.paths), c.directories) << c.paths;
}

TEST(TablebaseMaterials, EnumerationCoversUpToSevenPiecesInOrder) {
  const std::vector<std::vector<PieceType>> lists = tablebaseMaterialLists();
  ASSERT_EQ(lists.size(), 1511u);
  int bySize[8] = {};
  std::set<std::string> names;
  for (const auto& list : lists) {
    ++bySize[list.size()];
    names.insert(materialFileName(list));
  }
  EXPECT_EQ(names.size(), lists.size());
  EXPECT_EQ(bySize[3], 5);
  EXPECT_EQ(bySize[4], 30);
  EXPECT_EQ(bySize[5], 110);
  EXPECT_EQ(bySize[6], 365);
  EXPECT_EQ(bySize[7], 1001);
  const char* firstNames[] = { "KPvK", "KPPvK", "KPvKP", "KPPvKP", "KPPvKN" };
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(materialFileName(lists[i]), firstNames[i]);
  EXPECT_EQ(materialFileName({ KING, ROOK, PAWN, KING, ROOK }), "KRPvKR");
}

// The 3022 keys of all combinations fit, each found again under both keys;
// symmetric material takes one slot.
TEST(TablebaseMaterials, EveryKeyOfEveryCombinationFitsTheCatalogue) {
  std::unique_ptr<TablebaseCatalog> catalog(new TablebaseCatalog());
  std::deque<WdlTable> wdl;
  std::deque<DtzTable> dtz;
  size_t entries = 0;
  for (const auto& list : tablebaseMaterialLists()) {
    WdlTable& w = wdl.emplace_back();
    ASSERT_TRUE(describeMaterial(w, materialFileName(list)));
    DtzTable& d = dtz.emplace_back();
    copyMaterial(d, w);
    ASSERT_TRUE(catalogInsert(*catalog, w.key, &w, &d)) << w.name;
    ASSERT_TRUE(catalogInsert(*catalog, w.key2, &w, &d)) << w.name;
    entries += w.key == w.key2 ? 1 : 2;
  }
  size_t filled = 0;
  for (const CatalogSlot& s : catalog->slots)
    filled += s.wdl != nullptr;
  EXPECT_EQ(filled, entries);
  EXPECT_EQ(catalog->slots[TablebaseCatalog::kHomeSlots].wdl, nullptr);
  for (const WdlTable& w : wdl) {
    for (Key k : { w.key, w.key2 }) {
      const CatalogSlot* s = catalog->find(k);
      ASSERT_NE(s, nullptr) << w.name;
      EXPECT_EQ(s->wdl, &w) << w.name;
    }
  }
}

// An entry that would need the guard slot after the last home slot is
// refused (catalogAdd then ends the process): the guard must stay empty for
// every lookup to end.
TEST(TablebaseCatalogSlots, InsertionNeverFillsTheGuardSlot) {
  std::unique_ptr<TablebaseCatalog> catalog(new TablebaseCatalog());
  WdlTable w[2];
  DtzTable d[2];
  const Key lastHome = TablebaseCatalog::kHomeSlots - 1;
  const Key a = lastHome, b = (Key(1) << 32) + lastHome;
  ASSERT_TRUE(catalogInsert(*catalog, a, &w[0], &d[0]));
  EXPECT_TRUE(catalogInsert(*catalog, a, &w[1], &d[1])) << "the same key replaces its entry";
  EXPECT_FALSE(catalogInsert(*catalog, b, &w[0], &d[0]));
  EXPECT_EQ(catalog->slots[TablebaseCatalog::kHomeSlots].wdl, nullptr);
  EXPECT_EQ(catalog->find(a)->wdl, &w[1]);
  EXPECT_EQ(catalog->find(b), nullptr);
}

TEST(TablebaseMaterials, RecordsDescribeTheirMaterial) {
  WdlTable t;
  ASSERT_TRUE(describeMaterial(t, "KRPvKR"));
  EXPECT_EQ(t.pieceCount, 5);
  EXPECT_TRUE(t.hasPawns);
  EXPECT_TRUE(t.hasUniquePieces);
  EXPECT_NE(t.key, t.key2);
  BoardState st;
  Board b;
  ASSERT_TRUE(b.setFromFen("8/8/8/8/3kr3/8/3PR3/3K4 w - - 0 1", false, &st, nullptr));
  EXPECT_EQ(t.key, b.materialKey());
  b.flipColours();
  EXPECT_EQ(t.key2, b.materialKey());

  const struct {
    const char* name;
    int lead, other;
  } pawns[] = { { "KPvKPP", 1, 2 }, { "KPPvKP", 1, 2 }, { "KPPvKPP", 2, 2 }, { "KPvK", 1, 0 }, { "KRvKP", 1, 0 } };
  for (const auto& c : pawns) {
    ASSERT_TRUE(describeMaterial(t, c.name));
    EXPECT_EQ(t.pawnCount[0], c.lead) << c.name;
    EXPECT_EQ(t.pawnCount[1], c.other) << c.name;
  }
  ASSERT_TRUE(describeMaterial(t, "KNNvK"));
  EXPECT_FALSE(t.hasUniquePieces);
  ASSERT_TRUE(describeMaterial(t, "KRvKR"));
  EXPECT_EQ(t.key, t.key2);
  for (const char* bad : { "", "KvQ", "QvK", "KQvKX", "KQQQQQQvK", "KQvKvK" })
    EXPECT_FALSE(describeMaterial(t, bad)) << bad;
}

TEST_F(TablebaseCatalogTest, EmptyPathFindsNothingAndSaysNothing) {
  for (const char* paths : { "<empty>", "" }) {
    EXPECT_EQ(found(paths), "") << paths;
    EXPECT_EQ(maxTablebasePieces, 0);
  }
  // Only the exact default reads as no path; another spelling is a directory.
  EXPECT_EQ(found("<EMPTY>"), "info string Found 0 tablebases\n");
}

TEST_F(TablebaseCatalogTest, FindsTheTestSetAndCountsEachTableOnce) {
  EXPECT_EQ(found(testTablesDirectory()), "info string Found 35 tablebases\n");
  EXPECT_EQ(maxTablebasePieces, 4);
  // The same directory twice, by either separator, finds the same tables.
  EXPECT_EQ(found(testTablesDirectory() + ";" + testTablesDirectory()), "info string Found 35 tablebases\n");
  EXPECT_EQ(found("/nonexistent:" + testTablesDirectory()), "info string Found 35 tablebases\n");
  EXPECT_EQ(found("/nonexistent"), "info string Found 0 tablebases\n");
  EXPECT_EQ(maxTablebasePieces, 0);
}

// Only the WDL file registers a combination; without its DTZ twin the WDL
// probes work and the DTZ probes fail.
TEST_F(TablebaseCatalogTest, MissingDtzFileFailsOnlyDtzProbes) {
  ScratchTables tables;
  tables.copy("KQvK.rtbw");
  EXPECT_EQ(found(tables.directory), "info string Found 1 tablebases\n");
  EXPECT_EQ(maxTablebasePieces, 3);
  CapturedStream errors(std::cerr);
  const ProbeResult r = probeFen("8/8/8/4k3/8/8/2Q5/K7 w - - 0 1");
  EXPECT_EQ(r.wdl, WdlWin);
  EXPECT_EQ(r.wdlState, ProbeSuccess);
  EXPECT_EQ(r.dtzState, ProbeFailed);
  EXPECT_EQ(r.dtz, 0);
  EXPECT_EQ(errors.str(), "");
}

// Files the engine cannot use are reported once on the error stream and
// leave their table unusable; the engine carries on.
TEST_F(TablebaseCatalogTest, UnusableFilesAreReportedOnceAndTheirProbesFail) {
  const std::vector<uint8_t> wdl = readBytes(testTablesDirectory() + "/KQvK.rtbw");
  const std::vector<uint8_t> dtz = readBytes(testTablesDirectory() + "/KQvK.rtbz");
  std::vector<uint8_t> shortFile(wdl.begin(), wdl.begin() + 64);
  std::vector<uint8_t> damagedHeader = wdl;
  damagedHeader[13] = 40;  // a block size of 2^40 bytes
  const struct {
    std::vector<uint8_t> wdl, dtz;
    bool wdlWorks, dtzWorks;
    std::string message;
  } cases[] = {
      { shortFile, dtz, false, false, "Corrupt tablebase file %s/KQvK.rtbw\n" },
      { wdl, wdl, true, false, "Corrupted table in file %s/KQvK.rtbz\n" },  // the other kind's magic
      { damagedHeader, dtz, false, false, "Corrupted table in file %s/KQvK.rtbw\n" },
  };
  for (const auto& c : cases) {
    ScratchTables tables;
    tables.write("KQvK.rtbw", c.wdl);
    tables.write("KQvK.rtbz", c.dtz);
    loadTables(tables.directory);
    CapturedStream errors(std::cerr);
    for (int i = 0; i < 3; ++i) {
      const ProbeResult r = probeFen("8/8/8/4k3/8/8/2Q5/K7 w - - 0 1");
      EXPECT_EQ(r.wdlState != ProbeFailed, c.wdlWorks) << c.message;
      EXPECT_EQ(r.wdl, c.wdlWorks ? WdlWin : WdlDraw) << c.message;
      EXPECT_EQ(r.dtzState != ProbeFailed, c.dtzWorks) << c.message;
    }
    std::string message = c.message;
    message.replace(message.find("%s"), 2, tables.directory);
    EXPECT_EQ(errors.str(), message);
  }
}

// A name that is not a regular file counts as absent, silently: the file of
// a later directory is used, or none. (Opened, a FIFO would wait for a writer
// and a directory would stand in for the real file and fail its probes.)
TEST_F(TablebaseCatalogTest, NamesThatAreNotRegularFilesCountAsAbsent) {
  const char* fen = "8/8/8/4k3/8/8/2Q5/K7 w - - 0 1";
  BoardState st;
  Board b;
  ASSERT_TRUE(b.setFromFen(fen, false, &st, nullptr));
  const struct {
    bool fifo;  // else a directory
    std::string name;
    bool laterFolderHoldsTheTables;
  } cases[] = {
      { true, "KQvK.rtbw", true },   { true, "KQvK.rtbw", false },  { true, "KQvK.rtbz", true },
      { true, "KQvK.rtbz", false },  { false, "KQvK.rtbw", true },  { false, "KQvK.rtbw", false },
      { false, "KQvK.rtbz", true },  { false, "KQvK.rtbz", false },
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.fifo ? "FIFO " : "directory ") + c.name +
                             (c.laterFolderHoldsTheTables ? " before the real files" : " alone");
    ScratchTables first, later;
    const bool wdlName = c.name == "KQvK.rtbw";
    if (!wdlName)
      first.copy("KQvK.rtbw");
    ASSERT_TRUE(c.fifo ? first.makeFifo(c.name) : first.makeDirectory(c.name)) << what;
    if (c.laterFolderHoldsTheTables) {
      later.copy("KQvK.rtbw");
      later.copy("KQvK.rtbz");
    }
    const bool registered = !wdlName || c.laterFolderHoldsTheTables;
    EXPECT_EQ(found(first.directory + ";" + later.directory),
              registered ? "info string Found 1 tablebases\n" : "info string Found 0 tablebases\n")
        << what;

    CapturedStream errors(std::cerr);
    const ProbeResult r = probeFen(fen);
    EXPECT_EQ(r.wdlState != ProbeFailed, registered) << what;
    EXPECT_EQ(r.wdl, registered ? WdlWin : WdlDraw) << what;
    EXPECT_EQ(r.dtzState != ProbeFailed, c.laterFolderHoldsTheTables) << what;
    EXPECT_EQ(errors.str(), "") << what;
    if (registered) {
      const CatalogSlot* slot = tablebaseCatalog.find(b.materialKey());
      ASSERT_NE(slot, nullptr) << what;
      EXPECT_EQ(slot->wdl->path, (wdlName ? later : first).directory + "/KQvK.rtbw") << what;
      if (c.laterFolderHoldsTheTables) {
        EXPECT_EQ(slot->dtz->path, later.directory + "/KQvK.rtbz") << what;
      }
    }
  }
}

size_t openDescriptors() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                              std::filesystem::directory_iterator()));
}

// A table file is open only from the moment it is found to its mapping (or
// its rejection): no descriptor stays open once the catalogue is built, once
// every table is mapped, or once unusable files have been refused.
TEST_F(TablebaseCatalogTest, NoTableFileStaysOpen) {
  const size_t before = openDescriptors();
  loadTables(testTablesDirectory() + ";" + testTablesDirectory());
  EXPECT_EQ(openDescriptors(), before) << "after discovery";
  for (const CatalogSlot& s : tablebaseCatalog.slots)
    if (s.wdl) {
      EXPECT_NE(ensureWdlMapped(*s.wdl), nullptr) << s.wdl->name;
      EXPECT_NE(ensureDtzMapped(*s.dtz), nullptr) << s.dtz->name;
    }
  EXPECT_EQ(openDescriptors(), before) << "after mapping every table";

  ScratchTables tables;
  const std::vector<uint8_t> wdl = readBytes(testTablesDirectory() + "/KQvK.rtbw");
  tables.write("KQvK.rtbw", std::vector<uint8_t>(wdl.begin(), wdl.begin() + 64));  // of the wrong size
  tables.write("KQvK.rtbz", wdl);  // of the other kind
  loadTables(tables.directory);
  {
    CapturedStream errors(std::cerr);
    for (const CatalogSlot& s : tablebaseCatalog.slots)
      if (s.wdl) {
        EXPECT_EQ(ensureWdlMapped(*s.wdl), nullptr);
        EXPECT_EQ(ensureDtzMapped(*s.dtz), nullptr);
      }
  }
  EXPECT_EQ(openDescriptors(), before) << "after refusing the files";
}

TEST_F(TablebaseCatalogTest, ReinitialisingDropsEveryMapping) {
  const char* fen = "8/8/8/4k3/8/8/2Q5/K7 w - - 0 1";
  BoardState st;
  Board b;
  ASSERT_TRUE(b.setFromFen(fen, false, &st, nullptr));
  loadTables(testTablesDirectory());
  ASSERT_EQ(probeFen(fen).wdl, WdlWin);
  ASSERT_NE(tablebaseCatalog.find(b.materialKey())->wdl->mappedBase, nullptr);

  loadTables(testTablesDirectory());
  const CatalogSlot* slot = tablebaseCatalog.find(b.materialKey());
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->wdl->ready.load());
  EXPECT_EQ(slot->wdl->mappedBase, nullptr);
  EXPECT_EQ(probeFen(fen).wdl, WdlWin);
  EXPECT_TRUE(slot->wdl->ready.load());
  EXPECT_NE(slot->wdl->mappedBase, nullptr);
}

TEST_F(TablebaseCatalogTest, SymmetricMaterialTakesOneSlot) {
  loadTables(testTablesDirectory());
  const struct {
    const char* name;
    int slots;
  } cases[] = { { "KRvKR", 1 }, { "KRvKN", 2 }, { "KPvKP", 1 }, { "KQvK", 2 } };
  for (const auto& c : cases) {
    int slots = 0;
    for (const CatalogSlot& s : tablebaseCatalog.slots)
      slots += s.wdl && s.wdl->name == c.name;
    EXPECT_EQ(slots, c.slots) << c.name;
  }
}

}  // namespace
