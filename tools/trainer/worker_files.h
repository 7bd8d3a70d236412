// datagen's worker files: DIR/worker-WW.bin, one per worker process, each the
// records of that worker's games in game order, appended one whole game at a
// time (all of a game's records in one write). What a resume finds in one,
// and the cut that makes it resumable: a torn last record and the last game
// written (it may be incomplete) go, and that game is played again, so the
// file ends up as an uninterrupted run writes it.
//
// Functions of the files alone; any thread, one caller per file at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "worker-WW.bin" in `dir`.
std::string workerFilePath(const std::string& dir, int worker);

// The worker files in `dir` whose index is `workers` or more (names
// "worker-NN.bin" only), in name order.
std::vector<std::string> workerFilesFrom(const std::string& dir, int workers);

struct WorkerFileResume {
  enum Status {
    kResumable,        // absent, empty or datagen's records: play on from firstGame
    kNotTrainingData,  // record `at` is not a position
    kGamesOutOfOrder,  // record `at` belongs to an earlier game than the one before it
    kCannotRead,
  };
  Status status = kResumable;
  uint64_t records = 0;    // whole records in the file
  uint64_t tornBytes = 0;  // bytes of a last record cut short
  uint64_t keep = 0;       // the records before the last game: what the resume keeps
  uint32_t firstGame = 0;  // the game to play first: the last one written, again
  uint64_t at = 0;
  std::string message;     // for the refusals: what is wrong, naming the file
};

// Reads the whole file and changes nothing.
WorkerFileResume inspectWorkerFile(const std::string& path);

// Cuts a resumable file to its kept records (nothing to do for an absent
// one). False when the file cannot be cut.
bool cutWorkerFile(const std::string& path, const WorkerFileResume& resume);
