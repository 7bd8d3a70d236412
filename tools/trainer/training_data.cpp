#include "tools/trainer/training_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "board/bitboard.h"
#include "nnue/features.h"

TrainingRecord packTrainingRecord(const Board& b, Value score, uint32_t game) {
  TrainingRecord r{};
  r.occupied = b.pieces();
  Bitboard occupied = b.pieces();
  for (int i = 0; occupied; ++i) {
    const Square s = popLsb(occupied);
    r.pieces[i / 2] |= uint8_t(b.pieceOn(s) << (4 * (i % 2)));
  }
  r.score = int16_t(score);
  r.sideToMove = uint8_t(b.sideToMove);
  r.result = kDraw;
  r.game = game;
  return r;
}

bool decodeFeatures(const TrainingRecord& r, PositionFeatures& f, bool mirrored) {
  if (popcount(r.occupied) > 32 || r.sideToMove > 1)
    return false;
  Piece pieces[32];
  Square squares[32];
  int n = 0;
  Square king[COLOR_NB] = { SQ_NONE, SQ_NONE };
  for (Bitboard occupied = r.occupied; occupied; ++n) {
    squares[n] = Square(int(popLsb(occupied)) ^ (mirrored ? 7 : 0));
    pieces[n] = Piece((r.pieces[n / 2] >> (4 * (n % 2))) & 15);
    if (typeOf(pieces[n]) == KING) {
      if (king[colorOf(pieces[n])] != SQ_NONE)
        return false;
      king[colorOf(pieces[n])] = squares[n];
    } else if (typeOf(pieces[n]) == NO_PIECE_TYPE || typeOf(pieces[n]) > KING)
      return false;
  }
  if (king[WHITE] == SQ_NONE || king[BLACK] == SQ_NONE)
    return false;
  f.sideToMove = Color(r.sideToMove);
  for (Color p : { WHITE, BLACK }) {
    f.count[p] = 0;
    for (int i = 0; i < n; ++i)
      if (typeOf(pieces[i]) != KING)
        f.index[p][f.count[p]++] = featureIndex(p, king[p], pieces[i], squares[i]);
  }
  return true;
}

bool readTrainingFiles(const std::vector<std::string>& files, std::vector<TrainingRecord>& records,
                       std::string& error) {
  for (const std::string& name : files) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
      error = "cannot open " + name;
      return false;
    }
    TrainingRecord chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, sizeof(TrainingRecord), 4096, f)) > 0)
      records.insert(records.end(), chunk, chunk + got);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
      error = "cannot read " + name;
      return false;
    }
  }
  return true;
}

std::vector<std::string> trainingDataFiles(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(input, ec))
        if (entry.path().extension() == ".bin")
          found.push_back(entry.path().string());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else
      files.push_back(input);
  }
  return files;
}

std::string trainingRecordFen(const TrainingRecord& r) {
  static const char kLetters[] = ".PNBRQK..pnbrqk";
  std::string squares(64, '.');
  int n = 0;
  for (Bitboard occupied = r.occupied; occupied; ++n)
    squares[size_t(popLsb(occupied))] = kLetters[(r.pieces[n / 2] >> (4 * (n % 2))) & 15];
  return fenOfSquares(squares, r.sideToMove == 0);
}
