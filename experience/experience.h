// Persisted learning: the experience table of search results by position and
// move, and the experience files it is loaded from and saved to.
//
// Files, all in the working directory: "experience.bin" (the experience file);
// "experience_new.bin" (what a save writes before it renames it over
// "experience.bin"; a copy left behind is merged at the next load); and the
// numbered files experience0.bin, experience1.bin, ... from other runs, merged
// up to the first missing number. A file is a bare sequence of 24-byte
// little-endian records (`ExperienceRecord`); a record with key 0 ends it, and
// an incomplete record at its end is dropped. Only regular files are read:
// anything else of those names (a FIFO, a directory, a device) counts as
// absent.
//
// Files are read record by record, so memory grows with the records read,
// never with the size of a file; a file too large for the memory ends its
// load with a message on the error stream (the records read so far stay).
//
// No experience is ever lost: merged inputs are removed only once the merged
// "experience.bin" has been written completely, flushed to the disk and
// renamed into place. A save that fails leaves every file as it was. Several
// engines may learn in one folder: every save writes a temporary file of its
// own, and, holding the lock file "experience.lock" (which exists only during
// a save), first merges into the table what "experience.bin" holds by then,
// so the last save keeps the records of the others. A save killed part-way
// leaves its temporary file behind; the next save in the folder removes those
// of processes that no longer run.
//
// Threads: the table and the mode have no lock. They change only while no
// search runs (on the command thread after the main search thread went idle,
// or on the main search thread before it wakes the helpers and after they
// have stopped); during a search every search thread only reads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"

enum class LearningMode : int { Off = 1, Standard = 2, Self = 3 };

// Off from start-up until "Persisted learning" is set to something else.
extern LearningMode learningMode;

// One record of an experience file, and of the game flow's queue.
struct ExperienceRecord {
  Key key;          // position key; 0 ends a file
  int32_t depth;    // depth of the search that produced it
  int32_t score;    // the move's value for the side to move
  int32_t move;     // a Move
  int32_t performance;  // always written as 100; kept, not used
};
static_assert(sizeof(ExperienceRecord) == 24, "an experience record is 24 bytes on every build");

constexpr int kExperiencePerformance = 100;

// What the table holds for one move of a position.
struct ExperienceEntry {
  int move;
  int depth;
  int score;
  int performance;
};

// What the table holds for one position: a copy of the entry that counts as
// best, and one entry per move in the order the moves first arrived.
struct PositionExperience {
  Key key;
  ExperienceEntry best;
  std::vector<ExperienceEntry> entries;
};

// The table of positions, found by key in one probe sequence of an
// open-addressing index. A bit per key in a filter small enough to stay in
// the cache turns most lookups of absent positions away before they touch
// the index. Positions are kept (and saved) in the order they first arrived.
class ExperienceTable {
 public:
  // Inserts or merges one record under the rules of `learningMode`: in Self
  // mode the newest score of a move counts and the best entry is the highest
  // score; otherwise a deeper search (then a score not lower) replaces an
  // entry and becomes the best. A record with key 0 is ignored: it could not
  // be saved without ending the file. Should memory run out, std::bad_alloc
  // leaves `add` with the table as it was before the record (the file loader
  // catches it).
  void add(const ExperienceRecord& r);

  // The experience of a position, or null. Called at every full-width node.
  const PositionExperience* find(Key key) const {
    if (slots.empty() || !(filter[filterBit(key) / 64] >> (filterBit(key) % 64) & 1))
      return nullptr;
    for (size_t i = size_t(key) & slotMask;; i = (i + 1) & slotMask) {
      const Slot& s = slots[i];
      if (s.key == 0)
        return nullptr;
      if (s.key == key)
        return &positions[s.index];
    }
  }

  // The stored score of the record's key and move, else the record's own.
  int storedMoveValue(const ExperienceRecord& r) const;
  // Whether the table holds an entry for this position and move.
  bool holds(Key key, int move) const;

  // Index room for `count` positions in all, so that a load does not grow
  // the index on the way (std::bad_alloc as `add`, the table unchanged).
  void reserve(size_t count);

  bool empty() const { return positions.empty(); }
  size_t size() const { return positions.size(); }
  void clear();

  // Every position in table order (the order of a saved file).
  const std::vector<PositionExperience>& allPositions() const { return positions; }

 private:
  struct Slot {
    Key key = 0;  // 0: empty
    uint32_t index = 0;
  };

  // The filter is indexed by the key's high bits, the index by its low bits.
  size_t filterBit(Key key) const { return size_t(key >> 32) & filterMask; }

  PositionExperience* findMutable(Key key) { return const_cast<PositionExperience*>(find(key)); }
  void insertSlot(Key key, uint32_t index);
  void grow();
  void rebuildSlots(size_t count);

  std::vector<PositionExperience> positions;
  std::vector<Slot> slots;  // a power of two, at most half full
  size_t slotMask = 0;
  std::vector<uint64_t> filter;  // four bits per slot
  size_t filterMask = 0;
};

extern ExperienceTable experienceTable;

inline const PositionExperience* findExperience(Key key) { return experienceTable.find(key); }
inline int storedMoveValue(const ExperienceRecord& r) { return experienceTable.storedMoveValue(r); }

// The experience file names.
extern const char* const kExperienceFile;     // "experience.bin"
extern const char* const kExperienceNewFile;  // "experience_new.bin"
extern const char* const kExperienceLockFile; // "experience.lock"
std::string numberedExperienceFile(int n);    // "experience<n>.bin"

// Sets `learningMode` from "Persisted learning": "Off" or "Standard" in any
// letter case, anything else Self.
void readLearningMode();

// Sets the mode, then loads "experience.bin" and merges into it
// "experience_new.bin" and the numbered files. When anything was merged, the
// merged table is saved and, once that save is in place, the merged inputs
// are removed and the table is read back from "experience.bin". The save and
// the removals hold the lock file, so no other engine saves in between.
void initExperience();

enum class ExperienceLoad {
  Absent,      // no regular file of that name could be opened; the table is unchanged
  Complete,    // every record up to the end (or the first with key 0) was added
  ReadError,   // reading failed part-way: the records before the failure were added
  OutOfMemory  // the table could not grow: the records before were added (a message says so)
};

// Adds every record of a file to the table: the records up to the first
// with key 0, without an incomplete one at the end.
ExperienceLoad loadExperienceFile(const std::string& name);

// Loads experience0.bin, experience1.bin, ... up to the first that is absent
// or cannot be loaded completely; appends the names loaded completely to
// `loaded`. True when any was.
bool loadNumberedExperienceFiles(std::vector<std::string>& loaded);

// How long a save waits for another engine's save to end before it goes on
// without the lock (saying so on the error stream, as it does when the lock's
// name holds something other than a regular file).
constexpr std::chrono::milliseconds kExperienceLockWait(5000);

// Saves the table: holding the lock file, removes the temporary files that
// saves of ended processes left behind, merges in the records of
// "experience.bin" that the table lacks (in Standard mode through the load's
// rules; in Self mode only the moves the table has no entry for, since its
// own results are the newer ones), then writes the table to a temporary
// file of its own, flushes it, renames it to "experience_new.bin" and that
// over "experience.bin". An empty table writes nothing. False when no new
// "experience.bin" is in place: every existing file is then as it was (when
// "experience.bin" cannot be merged in full, nothing is written, so none of
// its records is lost), apart from a complete "experience_new.bin" that the
// next load merges.
bool saveExperience(std::chrono::milliseconds lockWait = kExperienceLockWait);

// The records of a table, in the order a save writes them.
std::vector<ExperienceRecord> experienceRecords(const ExperienceTable& table);
