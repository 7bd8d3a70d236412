// Training positions: the record that tools/datagen writes and the trainer
// reads, and the HalfKP features of a record.
//
// Record format: 32 bytes, little-endian, no file header.
//   offset  0  u64    occupied squares (bit n = square n, a1 = 0, h8 = 63)
//   offset  8  u8[16] piece codes of the occupied squares in ascending square
//                     order, two per byte, the first in the low nibble
//                     (white 1-6, black 9-14: pawn, knight, bishop, rook,
//                     queen, king)
//   offset 24  i16    search score, internal units, from the side to move's view
//   offset 26  u8     side to move (0 white, 1 black)
//   offset 27  u8     game result from white's view (0 loss, 1 draw, 2 win)
//   offset 28  u32    game number within the file that holds the record
//
// Pure functions, plain records and a file reader that keeps nothing; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "nnue/architecture.h"

struct TrainingRecord {
  uint64_t occupied;
  uint8_t pieces[16];
  int16_t score;
  uint8_t sideToMove;
  uint8_t result;
  uint32_t game;
};
static_assert(sizeof(TrainingRecord) == 32, "a training record is 32 bytes");

// The splitmix64 mixer: seeds datagen's games and splits the trainer's
// records into training and validation games.
inline uint64_t splitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The result byte, from white's view.
enum GameResult : uint8_t { kBlackWins = 0, kDraw = 1, kWhiteWins = 2 };

// The board's placement and side to move with the score and game number; the
// result is filled in when the game is over.
TrainingRecord packTrainingRecord(const Board& b, Value score, uint32_t game);

// The active HalfKP features of a position per perspective (white 0, black 1).
struct PositionFeatures {
  uint32_t index[COLOR_NB][kMaxActiveFeatures];
  int count[COLOR_NB] = { 0, 0 };
  Color sideToMove = WHITE;
};

// The record's placement and side to move as a FEN, without castling rights
// or en-passant square (a record keeps neither).
std::string trainingRecordFen(const TrainingRecord& r);

// The features of a record, or with `mirrored` those of the position with
// files a and h exchanged (the same position for the network to learn, as
// records keep no castling rights). False for a record that does not describe
// a position with one king a side and at most 30 other pieces.
bool decodeFeatures(const TrainingRecord& r, PositionFeatures& f, bool mirrored = false);

// Whether game `game` of the file at `fileIndex` in the list of
// trainingDataFiles (below) is held out
// for validation (about `percent` per cent of the games).
inline bool isValidationGame(size_t fileIndex, uint32_t game, int percent) {
  return splitMix64(uint64_t(fileIndex) << 32 | game) % 100 < uint64_t(percent);
}

// Whether a record is one that datagen writes: one king a side and at most 30
// other pieces with valid piece codes, zero codes past the last occupied
// square, side to move 0 or 1, result 0 to 2. What decodeFeatures accepts,
// and the result byte and padding besides.
bool isTrainingRecord(const TrainingRecord& r);

// The checksum of whole records as they lie in a file, continued from `h`
// (start at 0): lets a rebuilt data set be compared with the recorded one.
uint64_t recordChecksum(const TrainingRecord* records, size_t count, uint64_t h);

// A game of a record file: its number, and its records with their checksum.
// A worker file's first game ties it to the run that wrote it.
struct GameKey {
  uint32_t game = 0;
  uint64_t records = 0;
  uint64_t checksum = 0;  // recordChecksum of the game's records
  bool operator==(const GameKey& o) const {
    return game == o.game && records == o.records && checksum == o.checksum;
  }
};

// What reading one record file found.
struct TrainingFileCheck {
  enum Status { kRead, kCannotOpen, kCannotRead, kNotTrainingData, kGamesOutOfOrder };
  Status status = kRead;
  uint64_t records = 0;         // whole records that are positions (appended)
  uint64_t badRecords = 0;      // whole records that are not (left out)
  uint64_t firstBadRecord = 0;  // the index in the file of the first of those
  uint64_t tornBytes = 0;       // a last record cut short by an interrupted write (left out)
  uint64_t checksum = 0;        // recordChecksum of all the file's whole records
  bool empty = false;           // no byte at all
  uint64_t games = 0;           // runs of positions of one game
  GameKey firstGame;            // the positions of the first game, from the file's start
  std::string message;          // for the failures: what is wrong, naming the file
};

// Appends the records of one file that are positions, counting the others,
// through the tools' one record reader (tools/trainer/record_file.h). A file
// is not training data (nothing is appended) when it holds bytes but not one
// whole record, or when more than half of its records are not positions:
// random bytes, text or a network file, not a damaged data file. A file whose
// game numbers go backwards is not one run's games in order (two runs wrote
// into it): nothing is appended either, so that mixed data is never trained
// on. A name that cannot be opened is named with the reason ("a folder", "a
// symbolic link loop").
TrainingFileCheck readTrainingFile(const std::string& path, std::vector<TrainingRecord>& records);

// One DATA argument of the trainer or eval_loss: a record file, or a folder
// written by datagen, whose worker files are read in name order: the names
// datagen gives them (tools/trainer/worker_files.h), and of those only the
// ones within the worker count of the folder's record when it has one.
// Every other *.bin file of the folder is passed over and named, so that
// datagen and the trainer agree on which files a folder holds. A worker
// file named on its own (DIR/worker-03.bin) is tied to its folder's record
// as a folder's files are.
struct TrainingInput {
  std::string path;
  bool folder = false;
  std::vector<std::string> files;
  // The *.bin files of a folder passed over, each as "PATH: why".
  std::vector<std::string> passedOver;
  // For each file whose folder's record names its worker's first game: that
  // game (records 0: none named).
  std::vector<GameKey> recordedFirstGames;
  // What is wrong with the datagen record of the folder that describes the
  // input (recordFolderOf), when it has one that cannot be read as one.
  std::string damagedRecord;
};
std::vector<TrainingInput> listTrainingInputs(const std::vector<std::string>& inputs);

// Whether the file at `file` of `input`, as read into `check`, is the worker
// file its folder's record names: false, with why in `why`, when it holds a
// first game that is not the one datagen recorded for that worker (another
// folder's or seed's file, two files swapped, or that game cut short).
bool fileBelongsToInput(const TrainingInput& input, size_t file, const TrainingFileCheck& check, std::string& why);

// What train and eval_loss alike say of their DATA before reading it: a
// line for every file passed over; and false, with why in `error`, for a
// folder that holds no worker file, a datagen record that cannot be read as
// one (datagen refuses that folder too), and a file reached twice (named
// twice, through a link, or as a folder's file and by its own name): a file
// is read once, as its place in the list decides which of its games are
// held out.
bool checkTrainingInputs(const std::vector<TrainingInput>& inputs, std::vector<std::string>& notes,
                         std::string& error);

// `path` made absolute and normal ("./a/../b.bin" in /w: "/w/b.bin"): two
// names of one file found as such without asking the file system.
std::string absoluteName(const std::string& path);

// Reads file `file` of `input` as train and eval_loss alike read it:
// readTrainingFile, and the file's tie to its folder (fileBelongsToInput).
// False, with why in `error`, for a file they refuse; `notes` gets a line
// for what was left out or is worth naming (an empty file).
bool readInputFile(const TrainingInput& input, size_t file, std::vector<TrainingRecord>& records,
                   TrainingFileCheck& check, std::vector<std::string>& notes, std::string& error);

// The folder whose datagen record describes a DATA argument: the folder
// itself, or the one that holds the file ("." for a file named without one).
std::string recordFolderOf(const TrainingInput& input);

// The record files of `inputs`, in the order the inputs list them. A file's
// index in this list decides which of its games are held out.
std::vector<std::string> trainingDataFiles(const std::vector<std::string>& inputs);
