/*
 * Finds which endgame tables are on disk and maps each one when it is first needed. initTablebases
 * goes through the material lists, and catalogAdd enters a WDL and a DTZ record for every list
 * whose .rtbw file exists. ensureWdlMapped and ensureDtzMapped later open, check and parse the
 * file behind a record, searching tablebasePaths again. initTablebases destroys the records, so it
 * must not run while another thread may still use one.
 */
#include "tablebases/catalog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

#include "platform/output.h"
#include "platform/regular_file.h"
#include "tablebases/tablebases.h"

std::string tablebasePaths;
int maxTablebasePieces = 0;
TablebaseCatalog tablebaseCatalog;

namespace {

// The records; a deque never moves an element once created, so the
// catalogue's pointers stay valid until the next initTablebases.
std::deque<WdlTable> wdlTables;
std::deque<DtzTable> dtzTables;

// One mutex per kind guards the mapping of every table of that kind.
template <TableKind K>
std::mutex& mappingMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Either separator ends a directory, so "a;b:c" gives three. A trailing separator adds nothing,
// while two in a row give an empty entry.
std::vector<std::string> splitTablebasePaths(const std::string& paths) {
  std::vector<std::string> directories;
  size_t start = 0;
  while (start < paths.size()) {
    const size_t end = paths.find_first_of(";:", start);
    if (end == std::string::npos) {
      directories.push_back(paths.substr(start));
      break;
    }
    directories.push_back(paths.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

TBFile::TBFile(const std::string& name) {
  for (const std::string& directory : splitTablebasePaths(tablebasePaths)) {
    path = directory + "/" + name;
    // Anything but a regular file counts as absent: opening a FIFO would
    // wait for a writer, and a directory opens but holds no table.
    int error = 0;
    descriptor = openRegularFileForReading(path, error, size);
    if (descriptor >= 0)
      return;
  }
}

void TBFile::close() {
  if (descriptor >= 0)
    ::close(descriptor);
  descriptor = -1;
}

const uint8_t* TBFile::mapView(TableKind kind, FileMapping& mapping) {
  if (descriptor < 0)
    return nullptr;
  // The mapping takes over the descriptor, so the member is reset and close() will not close it a
  // second time. Each failure from here on goes through mapping.close() instead.
  mapping.adopt(descriptor, size);
  descriptor = -1;
  // Every file of the format is 16 bytes past a multiple of 64.
  if (mapping.fileSize() % 64 != 16) {
    std::cerr << "Corrupt tablebase file " << path << std::endl;
    mapping.close();
    return nullptr;
  }
  if (!mapping.fitsAddressSpace()) {
    std::cerr << "CreateFileMapping() failed" << std::endl;
    mapping.close();
    return nullptr;
  }
  if (!mapping.map()) {
    std::cerr << "MapViewOfFile() failed, name = " << path << ", error = " << mapping.errorCode() << std::endl;
    mapping.close();
    return nullptr;
  }
  if (readLe32(mapping.data()) != (kind == WdlKind ? kWdlMagic : kDtzMagic)) {
    std::cerr << "Corrupted table in file " << path << std::endl;
    mapping.close();
    return nullptr;
  }
  return mapping.data() + 4;
}

// Probes upwards from the key's home slot without wrapping round. A null wdl marks a free slot,
// and an equal key is replaced. On false the entry left over may be a displaced one, so the
// catalogue has already changed.
bool catalogInsert(TablebaseCatalog& catalog, Key key, WdlTable* wdl, DtzTable* dtz) {
  CatalogSlot entry{ key, wdl, dtz };
  int home = int(key & (TablebaseCatalog::kHomeSlots - 1));
  for (int i = home; i < TablebaseCatalog::kHomeSlots; ++i) {
    CatalogSlot& slot = catalog.slots[i];
    if (!slot.wdl || slot.key == entry.key) {
      slot = entry;
      return true;
    }
    // The entry further from its home keeps the slot.
    const int residentHome = int(slot.key & (TablebaseCatalog::kHomeSlots - 1));
    // An entry with home 5 that reaches slot 7 and finds a resident with home 6 takes the slot,
    // and the resident moves on to slot 8.
    if (residentHome > home) {
      std::swap(slot, entry);
      home = residentHome;
    }
  }
  return false;
}

// Lists each material once, with at most 7 pieces. Within a side the types never increase, so KQR
// appears but not KRQ. The first side has at least as many pieces as the second, and on equal
// counts the loop limits keep out mirrored pairs.
std::vector<std::vector<PieceType>> tablebaseMaterialLists() {
  std::vector<std::vector<PieceType>> lists;
  auto add = [&](std::initializer_list<PieceType> pieces) { lists.emplace_back(pieces); };
  const PieceType K = KING;
  for (PieceType p1 = PAWN; p1 <= QUEEN; ++p1) {
    add({ K, p1, K });
    for (PieceType p2 = PAWN; p2 <= p1; ++p2) {
      add({ K, p1, p2, K });
      add({ K, p1, K, p2 });
      for (PieceType p3 = PAWN; p3 <= QUEEN; ++p3)
        add({ K, p1, p2, K, p3 });
      for (PieceType p3 = PAWN; p3 <= p2; ++p3) {
        add({ K, p1, p2, p3, K });
        for (PieceType p4 = PAWN; p4 <= p3; ++p4) {
          add({ K, p1, p2, p3, p4, K });
          for (PieceType p5 = PAWN; p5 <= p4; ++p5)
            add({ K, p1, p2, p3, p4, p5, K });
          for (PieceType p5 = PAWN; p5 <= QUEEN; ++p5)
            add({ K, p1, p2, p3, p4, K, p5 });
        }
        for (PieceType p4 = PAWN; p4 <= QUEEN; ++p4) {
          add({ K, p1, p2, p3, K, p4 });
          for (PieceType p5 = PAWN; p5 <= p4; ++p5)
            add({ K, p1, p2, p3, K, p4, p5 });
        }
      }
      // When p3 equals p1 the second pieces decide: KQNvKQP is listed, but its mirror image
      // KQPvKQN is not.
      for (PieceType p3 = PAWN; p3 <= p1; ++p3)
        for (PieceType p4 = PAWN; p4 <= (p3 == p1 ? p2 : p3); ++p4)
          add({ K, p1, p2, K, p3, p4 });
    }
  }
  return lists;
}

std::string materialFileName(const std::vector<PieceType>& list) {
  std::string name;
  for (size_t i = 0; i < list.size(); ++i) {
    // The second king opens the other side, so { K, Q, K, P } gives KQvKP.
    if (i > 0 && list[i] == KING)
      name += 'v';
    name += " PNBRQK"[list[i]];
  }
  return name;
}

void catalogAdd(const std::vector<PieceType>& list) {
  const std::string name = materialFileName(list);
  TBFile file(name + ".rtbw");
  if (!file.isOpen())
    return;
  // The file was opened only to see that it exists. The DTZ record is made without looking for its
  // own file, whose absence shows only when ensureDtzMapped tries to map it.
  file.close();

  maxTablebasePieces = std::max(maxTablebasePieces, int(list.size()));
  WdlTable& wdl = wdlTables.emplace_back();
  describeMaterial(wdl, name);
  DtzTable& dtz = dtzTables.emplace_back();
  copyMaterial(dtz, wdl);
  if (!catalogInsert(tablebaseCatalog, wdl.key, &wdl, &dtz) || !catalogInsert(tablebaseCatalog, wdl.key2, &wdl, &dtz)) {
    std::cerr << "TB hash table size too low!" << std::endl;
    std::exit(1);
  }
}

void initTablebases(const std::string& paths) {
  std::fill(std::begin(tablebaseCatalog.slots), std::end(tablebaseCatalog.slots), CatalogSlot());
  wdlTables.clear();
  dtzTables.clear();
  maxTablebasePieces = 0;
  tablebasePaths = paths;
  if (paths.empty() || paths == "<empty>")
    return;

  initEncodingTables();
  for (const std::vector<PieceType>& list : tablebaseMaterialLists())
    catalogAdd(list);
  std::cout << syncOut << "info string Found " << wdlTables.size() << " tablebases" << std::endl << syncEnd;
}

namespace {

template <TableKind K>
const uint8_t* ensureMapped(TablebaseTable<K>& table) {
  // Acquire pairs with the release store below, so a thread that sees ready also sees the parsed
  // table. The second check, under the mutex, keeps a thread that waited from mapping it again.
  if (table.ready.load(std::memory_order_acquire))
    return table.mappedBase;
  std::lock_guard<std::mutex> lock(mappingMutex<K>());
  if (table.ready.load(std::memory_order_relaxed))
    return table.mappedBase;

  TBFile file(table.name + (K == WdlKind ? ".rtbw" : ".rtbz"));
  table.path = file.path;
  if (file.mapView(K, table.mapping)) {
    if (parseTable(table, table.mapping.data(), table.mapping.fileSize()))
      table.mappedBase = table.mapping.data();
    else {
      std::cerr << "Corrupted table in file " << file.path << std::endl;
      table.mapping.close();
    }
  }
  // Set after a failure too, so a missing or corrupt file is tried once and not at every call.
  table.ready.store(true, std::memory_order_release);
  return table.mappedBase;
}

}  // namespace

const uint8_t* ensureWdlMapped(WdlTable& table) { return ensureMapped(table); }
const uint8_t* ensureDtzMapped(DtzTable& table) { return ensureMapped(table); }
