// The one reader of the training tools' binary files: the record files
// (training data and datagen's worker files), the trainer's checkpoints and
// the network files. Every file is opened through the platform's one open of
// a regular file (platform/files.h), read in blocks, and named with the
// reason when it cannot be opened ("cannot open PATH: a symbolic link loop").
//
// Objects are used by one thread at a time; nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/trainer/training_data.h"

class BinaryFileReader {
 public:
  explicit BinaryFileReader(const std::string& path);

  bool isOpen() const { return in.isOpen(); }
  // No name at all (a link to nothing is a name, and is not absent).
  bool absent() const { return in.absent(); }
  // When not open: "cannot open PATH: " and the reason.
  std::string openFailure() const;
  // The file's size when it was opened.
  uint64_t size() const { return in.size(); }

  // Exactly `size` bytes into `data`. False when the file ends first (what
  // was there is in `data`, counted by `lastRead`) or a read fails (`failed`).
  bool read(void* data, size_t size);
  size_t lastRead() const { return lastCount; }
  // Passes over `size` bytes; false as `read` is.
  bool skip(uint64_t size);
  // Whether the whole file has been read (false after a read error).
  bool atEnd();
  bool failed() const { return readError; }

 private:
  bool fill();

  const std::string path;
  InputFile in;
  std::vector<unsigned char> buffer;
  size_t at = 0, end = 0;
  size_t lastCount = 0;
  bool readError = false;
};

// What reading a file of training records found, record by record.
struct RecordScan {
  enum Status { kRead, kAbsent, kCannotOpen, kCannotRead };
  Status status = kRead;
  std::string message;          // for the failures: what is wrong, naming the file
  uint64_t bytes = 0;
  uint64_t records = 0;         // whole records
  uint64_t tornBytes = 0;       // a last record cut short
  uint64_t checksum = 0;        // recordChecksum of all the whole records
  uint64_t badRecords = 0;      // whole records that are no position
  uint64_t firstBadRecord = 0;  // the index of the first of those
  // The first position whose game comes before the game of the position
  // before it (records that are no position are passed over): the file is
  // not one run's games in order.
  bool gamesBackwards = false;
  uint64_t firstBackwardRecord = 0;
  uint32_t backwardGame = 0, gameBefore = 0;
  uint64_t games = 0;           // runs of records of one game
  GameKey firstGame;            // the records of the first game, from the file's start
  uint64_t lastGameStart = 0;   // the index of the first record of the last game
  uint32_t lastGame = 0;
};

// Reads the whole record file at `path`, appending its positions to
// `positions` when given. A missing name is kAbsent; nothing is appended on
// a failure.
RecordScan scanRecordFile(const std::string& path, std::vector<TrainingRecord>* positions);
