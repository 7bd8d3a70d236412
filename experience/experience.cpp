#include "experience/experience.h"

#include <algorithm>
#include <iostream>
#include <new>

#include "platform/files.h"
#include "protocol/options.h"

LearningMode learningMode = LearningMode::Off;
ExperienceTable experienceTable;

const char* const kExperienceFile = "experience.bin";
const char* const kExperienceNewFile = "experience_new.bin";
const char* const kExperienceLockFile = "experience.lock";

namespace {

constexpr size_t kRecordBytes = sizeof(ExperienceRecord);
constexpr size_t kFirstSlotCount = 1024;
// Eight filter bits or more per position (the index is at most half full):
// about one lookup of an absent position in nine gets past the filter.
constexpr size_t kFilterBitsPerSlot = 4;

// Files are read and written in blocks of whole records, 64 KiB or a little less.
constexpr size_t kRecordsPerBlock = 2730;

// The deeper search counts, and at equal depth the newer result unless it is worse.
bool outranks(int depth, int score, const ExperienceEntry& e) {
  return depth > e.depth || (depth == e.depth && score >= e.score);
}

uint64_t readLittleEndian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

void writeLittleEndian(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8)
    p[i] = static_cast<unsigned char>(v & 0xFF);
}

ExperienceRecord decodeRecord(const unsigned char* p) {
  ExperienceRecord r;
  r.key = readLittleEndian(p, 8);
  r.depth = int32_t(uint32_t(readLittleEndian(p + 8, 4)));
  r.score = int32_t(uint32_t(readLittleEndian(p + 12, 4)));
  r.move = int32_t(uint32_t(readLittleEndian(p + 16, 4)));
  r.performance = int32_t(uint32_t(readLittleEndian(p + 20, 4)));
  return r;
}

void encodeRecord(const ExperienceRecord& r, unsigned char* p) {
  writeLittleEndian(p, r.key, 8);
  writeLittleEndian(p + 8, uint32_t(r.depth), 4);
  writeLittleEndian(p + 12, uint32_t(r.score), 4);
  writeLittleEndian(p + 16, uint32_t(r.move), 4);
  writeLittleEndian(p + 20, uint32_t(r.performance), 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

void ExperienceTable::add(const ExperienceRecord& r) {
  if (r.key == 0)
    return;
  const ExperienceEntry incoming{r.move, r.depth, r.score, r.performance};

  PositionExperience* p = findMutable(r.key);
  if (!p) {
    if (2 * (positions.size() + 1) > slots.size())
      grow();
    positions.push_back(PositionExperience{r.key, incoming, {incoming}});
    insertSlot(r.key, uint32_t(positions.size() - 1));
    return;
  }

  const bool self = learningMode == LearningMode::Self;
  auto known = std::find_if(p->entries.begin(), p->entries.end(),
                            [&](const ExperienceEntry& e) { return e.move == r.move; });

  // A new move for the position.
  if (known == p->entries.end()) {
    p->entries.push_back(incoming);
    if (self ? r.score > p->best.score : outranks(r.depth, r.score, p->best))
      p->best = incoming;
    return;
  }

  // A move already known: Self mode takes the newest result, and the best
  // entry follows its own move even when that got worse.
  ExperienceEntry& e = *known;
  if (self) {
    e.depth = r.depth;
    e.score = r.score;
    e.performance = r.performance;
    if (e.score > p->best.score || e.move == p->best.move)
      p->best = e;
    return;
  }
  if (outranks(e.depth, e.score, incoming))
    return;
  e.depth = r.depth;
  e.score = r.score;
  e.performance = r.performance;
  if (outranks(r.depth, r.score, p->best))
    p->best = e;
}

int ExperienceTable::storedMoveValue(const ExperienceRecord& r) const {
  if (const PositionExperience* p = find(r.key))
    for (const ExperienceEntry& e : p->entries)
      if (e.move == r.move)
        return e.score;
  return r.score;
}

bool ExperienceTable::holds(Key key, int move) const {
  if (const PositionExperience* p = find(key))
    for (const ExperienceEntry& e : p->entries)
      if (e.move == move)
        return true;
  return false;
}

void ExperienceTable::clear() {
  std::vector<PositionExperience>().swap(positions);
  std::vector<Slot>().swap(slots);
  slotMask = 0;
  std::vector<uint64_t>().swap(filter);
  filterMask = 0;
}

void ExperienceTable::insertSlot(Key key, uint32_t index) {
  size_t i = size_t(key) & slotMask;
  while (slots[i].key != 0)
    i = (i + 1) & slotMask;
  slots[i].key = key;
  slots[i].index = index;
  filter[filterBit(key) / 64] |= uint64_t(1) << (filterBit(key) % 64);
}

void ExperienceTable::grow() { rebuildSlots(slots.empty() ? kFirstSlotCount : 2 * slots.size()); }

void ExperienceTable::reserve(size_t count) {
  size_t needed = slots.empty() ? kFirstSlotCount : slots.size();
  while (needed < 2 * count)
    needed *= 2;
  if (needed > slots.size())
    rebuildSlots(needed);
}

void ExperienceTable::rebuildSlots(size_t count) {
  // Both allocations come first: when one fails, the table is untouched.
  std::vector<Slot> previous(count);
  std::vector<uint64_t> previousFilter(count * kFilterBitsPerSlot / 64, 0);
  slots.swap(previous);
  filter.swap(previousFilter);
  slotMask = count - 1;
  filterMask = count * kFilterBitsPerSlot - 1;
  // In the order of the old index, so that the new one fills nearly in order
  // too (the slot of a key is its low bits).
  for (const Slot& s : previous)
    if (s.key != 0)
      insertSlot(s.key, s.index);
}

std::vector<ExperienceRecord> experienceRecords(const ExperienceTable& table) {
  std::vector<ExperienceRecord> records;
  for (const PositionExperience& p : table.allPositions())
    for (const ExperienceEntry& e : p.entries)
      records.push_back(ExperienceRecord{p.key, e.depth, e.score, e.move, e.performance});
  return records;
}

// ---------------------------------------------------------------------------
// Files

std::string numberedExperienceFile(int n) { return "experience" + std::to_string(n) + ".bin"; }

void readLearningMode() {
  if (optionTable.equals("Persisted learning", "Off"))
    learningMode = LearningMode::Off;
  else if (optionTable.equals("Persisted learning", "Standard"))
    learningMode = LearningMode::Standard;
  else
    learningMode = LearningMode::Self;
}

namespace {

// How the records of a file enter the table.
enum class FileMerge {
  Load,          // all of them, the index sized for every record read
  All,           // all of them
  NewMovesOnly,  // those whose move the table holds no entry for, in its position
};

// Adds the records of a file up to the first with key 0.
ExperienceLoad readExperienceFile(const std::string& name, FileMerge merge) {
  InputFile in(name);
  if (!in.isOpen())
    return ExperienceLoad::Absent;
  unsigned char block[kRecordsPerBlock * kRecordBytes];
  const size_t startSize = experienceTable.size();
  size_t read = 0;
  try {
    while (true) {
      const ssize_t n = in.read(block, sizeof block);
      if (n < 0)
        return ExperienceLoad::ReadError;
      // An incomplete last record (a write cut short) is dropped.
      const size_t count = size_t(n) / kRecordBytes;
      // Room for the records read, never for the size of the file.
      if (merge == FileMerge::Load)
        experienceTable.reserve(startSize + read + count);
      for (size_t i = 0; i < count; ++i, ++read) {
        const ExperienceRecord r = decodeRecord(block + i * kRecordBytes);
        if (r.key == 0)
          return ExperienceLoad::Complete;
        if (merge != FileMerge::NewMovesOnly || !experienceTable.holds(r.key, r.move))
          experienceTable.add(r);
      }
      if (size_t(n) < sizeof block)
        return ExperienceLoad::Complete;
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "Not enough memory for the experience file " << name << ": only its first " << read
              << " records were loaded." << std::endl;
    return ExperienceLoad::OutOfMemory;
  }
}

bool writeTable(ReplacementFile& out) {
  unsigned char block[kRecordsPerBlock * kRecordBytes];
  size_t used = 0;
  for (const PositionExperience& p : experienceTable.allPositions())
    for (const ExperienceEntry& e : p.entries) {
      encodeRecord(ExperienceRecord{p.key, e.depth, e.score, e.move, e.performance}, block + used);
      used += kRecordBytes;
      if (used == sizeof block) {
        if (!out.write(block, used))
          return false;
        used = 0;
      }
    }
  return out.write(block, used);
}

// Another engine's save ends within the wait (its lock goes with its process);
// one that takes longer is not waited for. A lock name taken by something
// else (a FIFO, a directory) cannot be used. A folder where no lock file can
// be made is not said: the save cannot be written there either.
void lockExperienceFiles(FileLock& lock, std::chrono::milliseconds wait) {
  const LockResult result = lock.acquire(kExperienceLockFile, wait);
  if (result == LockResult::Busy)
    std::cerr << "The experience lock " << kExperienceLockFile << " was held for more than " << wait.count()
              << " ms; saving the experience without it." << std::endl;
  else if (result == LockResult::NotRegular)
    std::cerr << "The experience lock " << kExperienceLockFile
              << " is not a regular file; saving the experience without it." << std::endl;
}

// The save proper, under the lock when it could be had.
bool mergeAndSave() {
  if (experienceTable.empty())
    return true;
  // The temporary files of saves that were killed part-way (under the lock,
  // when held, so that no save of another container is under way).
  removeAbandonedReplacementFiles(kExperienceNewFile);
  // What another engine learning in this folder saved since we loaded it. In
  // Self mode the table's own results of a move are the newer ones.
  const ExperienceLoad onDisk = readExperienceFile(
      kExperienceFile, learningMode == LearningMode::Self ? FileMerge::NewMovesOnly : FileMerge::All);
  if (onDisk == ExperienceLoad::ReadError || onDisk == ExperienceLoad::OutOfMemory) {
    // Writing now would drop the records of the file that were not read.
    if (onDisk == ExperienceLoad::OutOfMemory)
      std::cerr << "The experience was not saved, so that " << kExperienceFile << " keeps all its records."
                << std::endl;
    return false;
  }
  ReplacementFile out(kExperienceNewFile);
  if (!writeTable(out) || !out.commit(kExperienceNewFile))
    return false;
  // Should this rename fail, the complete "experience_new.bin" is merged at
  // the next load.
  return replaceFile(kExperienceNewFile, kExperienceFile);
}

}  // namespace

ExperienceLoad loadExperienceFile(const std::string& name) { return readExperienceFile(name, FileMerge::Load); }

bool loadNumberedExperienceFiles(std::vector<std::string>& loaded) {
  bool any = false;
  // A gap in the numbers ends the merge; later files wait until it is filled.
  // So does a file that could not be read in full: it stays for the next load.
  for (int n = 0;; ++n) {
    const std::string name = numberedExperienceFile(n);
    if (loadExperienceFile(name) != ExperienceLoad::Complete)
      return any;
    loaded.push_back(name);
    any = true;
  }
}

bool saveExperience(std::chrono::milliseconds lockWait) {
  if (experienceTable.empty())
    return true;
  FileLock lock;
  lockExperienceFiles(lock, lockWait);
  return mergeAndSave();
}

void initExperience() {
  readLearningMode();

  // Setting the option again merges the files into what the table holds.
  loadExperienceFile(kExperienceFile);
  std::vector<std::string> merged;
  if (loadExperienceFile(kExperienceNewFile) == ExperienceLoad::Complete)
    merged.push_back(kExperienceNewFile);
  loadNumberedExperienceFiles(merged);
  if (merged.empty())
    return;

  // The inputs go only once their records are safely in "experience.bin";
  // after a failed save they stay for the next load, and the table keeps the
  // merge for this session.
  FileLock lock;
  lockExperienceFiles(lock, kExperienceLockWait);
  if (!mergeAndSave())
    return;
  for (const std::string& name : merged)
    removeFile(name);
  lock.release();
  experienceTable.clear();
  loadExperienceFile(kExperienceFile);
}
