// The tablebase catalogue: the files found under "SyzygyPath", one WDL and
// one DTZ record per material combination, found by material key, and the
// one-time mapping of a record's file.
//
// Threads: initTablebases runs on the command thread while no search runs
// (its callers wait for the main search thread first) and is the only writer
// of the catalogue and the record collections. Probes on any thread look
// tables up without locks and map a table on its first use under the mutex
// of its kind (ensureMapped).
//
// Bad table files never end the process. Only regular files are used: a
// name that is missing, unreadable, or a directory, FIFO, device or socket
// counts as absent, silently, and the next directory's file of that name is
// used instead (without a ".rtbw" the combination is not registered; without
// a ".rtbz" its DTZ probes fail). A file of the wrong size, unmappable, of
// the other kind or damaged is reported once on the error stream and makes
// its table unusable (its probes fail) until the next initTablebases.
//
// The one fatal condition is a full catalogue: "TB hash table size too low!"
// on the error stream and exit code 1. No input leads there: the combinations
// are a fixed list whose 3022 keys all fit (a test checks it), so reaching it
// means a broken build, and a catalogue missing tables would be worse than
// stopping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablebases/table.h"

// The "SyzygyPath" value of the last initTablebases: directories separated
// by ';' or, as usual for Unix path lists, ':'.
extern std::string tablebasePaths;

// A tablebase file found in the directories of `tablebasePaths`, and kept
// open from there on: the file mapped is the one that was found, through
// the one open that found it. Used by one thread at a time.
class TBFile {
 public:
  // Opens the first regular file of that name among the directories, in
  // the order written (other kinds of file are passed over unopened, and an
  // unreadable one too); stays closed when none holds one.
  explicit TBFile(const std::string& name);
  ~TBFile() { close(); }
  TBFile(const TBFile&) = delete;
  TBFile& operator=(const TBFile&) = delete;

  bool isOpen() const { return descriptor >= 0; }
  void close();

  // Hands the open file to `mapping`, maps it read-only and returns the
  // address just after its magic number, or null: when no file was found or
  // it was handed on already (silently), or it has a size the format never
  // has, cannot be mapped, or carries the other kind's magic number (each
  // reported on the error stream).
  const uint8_t* mapView(TableKind kind, FileMapping& mapping);

  std::string path;  // the last path tried

 private:
  int descriptor = -1;
  uint64_t size = 0;
};

// The directories of a "SyzygyPath" value in the order written: split at
// every ';' and ':'; an empty piece before a separator counts, a separator
// at the very end adds none.
std::vector<std::string> splitTablebasePaths(const std::string& paths);

struct CatalogSlot {
  Key key = 0;
  WdlTable* wdl = nullptr;
  DtzTable* dtz = nullptr;
};

// Open addressing from the home slot key & 0xFFF; the last slot is never
// filled, so every lookup ends at an empty slot at the latest. Every table is
// entered under both of its keys.
struct TablebaseCatalog {
  static constexpr int kHomeSlots = 4096;
  CatalogSlot slots[kHomeSlots + 1];

  // The slot of `key`, or null.
  const CatalogSlot* find(Key key) const {
    for (const CatalogSlot* s = &slots[key & (kHomeSlots - 1)]; s->wdl; ++s)
      if (s->key == key)
        return s;
    return nullptr;
  }
};

// Puts one entry in, in Robin Hood order (a same-key entry is replaced).
// False when the probing sequence runs past the last home slot.
bool catalogInsert(TablebaseCatalog& catalog, Key key, WdlTable* wdl, DtzTable* dtz);

extern TablebaseCatalog tablebaseCatalog;

// The material combinations of up to seven pieces, in the order they are
// looked for: each a list of piece types, the first side's king and pieces
// by falling type, then the second side's ("KPvK" is KING PAWN KING).
std::vector<std::vector<PieceType>> tablebaseMaterialLists();
// The file name without extension of such a list, e.g. "KRPvKR".
std::string materialFileName(const std::vector<PieceType>& list);

// Registers one combination if its ".rtbw" file exists in a directory;
// ends the process when the catalogue is full (see above).
void catalogAdd(const std::vector<PieceType>& list);

// The table's mapped base after mapping and parsing it on first use (under
// the mutex of its kind), or null when it is unusable.
const uint8_t* ensureWdlMapped(WdlTable& table);
const uint8_t* ensureDtzMapped(DtzTable& table);
