// What a run of the tools was made from, written beside what it made, so that
// it can be made again: datagen's record of its folder (DIR/datagen.recipe:
// the settings that decide the folder's games, and one line per run with its
// commit, build and command), and the helpers with which the trainer writes
// the recipe of a network beside it (FILE.recipe).
//
// Plain values and file functions that keep nothing; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/types.h"
#include "tools/trainer/file_writes.h"
#include "tools/trainer/training_data.h"

// The settings that decide which games a datagen folder holds. Game g of
// worker w is seeded from (seed, w, g), and the worker count decides which
// worker plays which games, so it belongs here; the number of positions only
// says where the workers stop, and a resume may raise it.
struct DatagenSettings {
  int64_t nodes = 5000;
  int64_t openingNodes = 1000;
  Value openingWindow = 100;
  int randomPlies = 8;
  int randomMoves = 1;
  Value winScore = 2000;
  uint64_t seed = 1;
  int workers = 1;
  std::string evalFile;      // as given; empty: the classical evaluation
  std::string evalFileHash;  // fileContentHash of that file; empty without one
};

// The settings as datagen arguments, every one given: "--nodes 5000 ...".
std::string datagenArguments(const DatagenSettings& s);

// What differs between a folder's settings and the given ones, one text per
// setting ("--nodes: 2500 in the folder, 5000 given"); empty when nothing
// does. Two network files of the same content are the same setting.
std::vector<std::string> settingDifferences(const DatagenSettings& recorded, const DatagenSettings& given);

constexpr const char* kDatagenRecordName = "datagen.recipe";
// The folder's lock file: a run holds it locked for as long as any of its
// processes lives, so that a second run on the folder is refused.
constexpr const char* kDatagenLockName = "datagen.lock";

struct DatagenRecord {
  DatagenSettings settings;
  // "run ..." and "note ..." lines, oldest first.
  std::vector<std::string> history;
  // The first game of each worker's file, by worker, recorded before the
  // worker writes it ("first-game worker W game G records N checksum C"
  // lines): a resume and the trainer refuse a worker file that begins with
  // another game. A folder begun by a datagen that kept none has none.
  std::map<int, GameKey> firstGames;
};

std::string datagenRecordText(const DatagenRecord& record);
// False, with the first line that is wrong in `error`, for a text that is
// not such a record.
bool parseDatagenRecord(const std::string& text, DatagenRecord& record, std::string& error);

enum class RecordRead { kAbsent, kRead, kDamaged };
// The record of folder `dir`; its text as it lies in `text` when there is one.
RecordRead readDatagenRecord(const std::string& dir, DatagenRecord& record, std::string& text, std::string& error);
// Written through writeFileReplacing; false, with the reason in `error`
// ("cannot write DIR/datagen.recipe: No space left on device"), when it
// cannot be.
bool writeDatagenRecord(const std::string& dir, const DatagenRecord& record, std::string& error);

// 16 hex digits of a 64-bit hash of a whole file's content (FNV-1a). False,
// with the reason naming the file in `error`, when it cannot be read ("no
// file PATH", "PATH is a folder").
bool fileContentHash(const std::string& path, std::string& hash, std::string& error);

// `text` with its control characters written out (a CR as \r, a tab as \t,
// others as \x01), for a message or a recipe: never printed raw.
std::string printableText(const std::string& text);

// The command line as one line, arguments with blanks or quotes quoted.
std::string commandLine(int argc, char* argv[]);

// The time now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcTimestamp();
