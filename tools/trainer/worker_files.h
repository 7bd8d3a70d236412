// datagen's worker files: DIR/worker-WW.bin, one per worker process, each the
// records of that worker's games in game order, appended one whole game at a
// time (all of a game's records in one write). What a resume finds in one,
// and the cut that makes it resumable: a torn last record and the last game
// written (it may be incomplete) go, and that game is played again, so the
// file ends up as an uninterrupted run writes it. The folder's record
// (tools/trainer/recipe.h) keeps each worker file's first game, which ties
// the file to the run that wrote it.
//
// Functions of the files alone; any thread, one caller per file at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/trainer/training_data.h"

// "worker-WW.bin" in `dir`: the index with at least two digits.
std::string workerFilePath(const std::string& dir, int worker);

// The worker index of a file name as workerFilePath gives it ("worker-07.bin",
// "worker-123.bin"), or -1 for any other name ("worker-7.bin",
// "worker-007.bin", "other.bin").
int workerIndexOfName(const std::string& name);

// The worker files in `dir` (names as workerFilePath gives them) whose index
// is at least `first`, and those below `end`, in name order.
std::vector<std::string> workerFilesFrom(const std::string& dir, int first);
std::vector<std::string> workerFilesBelow(const std::string& dir, int end);

// The *.bin files in `dir` that are not named as datagen names its worker
// files ("worker-1.bin", "worker-000.bin", "more.bin"), in name order:
// neither datagen nor the trainer reads them.
std::vector<std::string> otherRecordFiles(const std::string& dir);

struct WorkerFileResume {
  enum Status {
    kResumable,        // absent, empty or datagen's records: play on from firstGame
    kNotTrainingData,  // record `at` is not a position
    kGamesOutOfOrder,  // record `at` belongs to an earlier game than the one before it
    kCannotRead,       // a name that is no readable regular file (a folder, a link loop)
  };
  Status status = kResumable;
  uint64_t records = 0;    // whole records in the file
  uint64_t tornBytes = 0;  // bytes of a last record cut short
  uint64_t keep = 0;       // the records before the last game: what the resume keeps
  uint32_t firstGame = 0;  // the game to play first: the last one written, again
  uint64_t games = 0;      // games in the file
  GameKey fileFirstGame;   // the file's first game (whole only when another follows)
  uint64_t at = 0;
  std::string message;     // for the refusals: what is wrong, naming the file
};

// Reads the whole file and changes nothing.
WorkerFileResume inspectWorkerFile(const std::string& path);

// What is wrong when a worker file's first game (`found`, of a file of
// `games` games) is not the one recorded for its worker, naming the file;
// empty when it is, and for a file that holds no game. A file of that one
// game with fewer of its records (a worker killed as it wrote its first
// game) is the worker's for datagen's resume (`forResume`), which plays
// that game again from its number, and not for a reader, which would read a
// first game cut short (whether it is the recorded game's beginning cannot
// be told).
std::string foreignFirstGame(const std::string& path, int worker, const GameKey& recorded, const GameKey& found,
                             uint64_t games, bool forResume);

// Whether an existing worker file can be opened for appending (nothing is
// created or changed); false, with why in `why`.
bool workerFileWritable(const std::string& path, std::string& why);

// Cuts a resumable file to its kept records (nothing to do for an absent
// one). False when the file cannot be cut.
bool cutWorkerFile(const std::string& path, const WorkerFileResume& resume);
