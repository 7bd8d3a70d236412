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
// Pure functions and plain records; any thread.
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

// The record files of `inputs`: files as given, folders as their *.bin files
// in name order.
std::vector<std::string> trainingDataFiles(const std::vector<std::string>& inputs);

// Whether game `game` of the file at `fileIndex` in that list is held out
// for validation (about `percent` per cent of the games).
inline bool isValidationGame(size_t fileIndex, uint32_t game, int percent) {
  return splitMix64(uint64_t(fileIndex) << 32 | game) % 100 < uint64_t(percent);
}

// Appends the whole records of every file (a torn last record is ignored).
// False, with the failing file named in `error`, when one cannot be read.
bool readTrainingFiles(const std::vector<std::string>& files, std::vector<TrainingRecord>& records,
                       std::string& error);
