#include "tools/trainer/training_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "board/bitboard.h"
#include "nnue/features.h"
#include "platform/regular_file.h"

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

bool isTrainingRecord(const TrainingRecord& r) {
  const int n = popcount(r.occupied);
  if (n > 32 || r.sideToMove > 1 || r.result > kWhiteWins)
    return false;
  int kings[COLOR_NB] = { 0, 0 };
  for (int i = 0; i < 32; ++i) {
    const int code = (r.pieces[i / 2] >> (4 * (i % 2))) & 15;
    if (i >= n) {
      if (code != 0)
        return false;
      continue;
    }
    const Piece pc = Piece(code);
    if (typeOf(pc) == NO_PIECE_TYPE || typeOf(pc) > KING)
      return false;
    if (typeOf(pc) == KING)
      ++kings[colorOf(pc)];
  }
  return kings[WHITE] == 1 && kings[BLACK] == 1;
}

uint64_t recordChecksum(const TrainingRecord* records, size_t count, uint64_t h) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t words[sizeof(TrainingRecord) / 8];
    std::memcpy(words, &records[i], sizeof(words));
    for (uint64_t w : words) h = splitMix64(h ^ w);
  }
  return h;
}

TrainingFileCheck readTrainingFile(const std::string& path, std::vector<TrainingRecord>& records) {
  TrainingFileCheck check;
  auto fail = [&](TrainingFileCheck::Status status, const std::string& message) {
    check.status = status;
    check.message = message;
    return check;
  };
  if (!isRegularFile(path)) {
    std::error_code ec;
    return fail(TrainingFileCheck::kCannotOpen, std::filesystem::exists(path, ec)
                                                    ? "cannot read " + path + ": not a regular file"
                                                    : "cannot open " + path + ": no such file");
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return fail(TrainingFileCheck::kCannotOpen, "cannot open " + path + ": " + std::strerror(errno));
  const size_t start = records.size();
  uint64_t whole = 0, bytes = 0;
  TrainingRecord chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
    bytes += got;
    const size_t n = got / sizeof(TrainingRecord);
    check.checksum = recordChecksum(chunk, n, check.checksum);
    for (size_t i = 0; i < n; ++i, ++whole) {
      if (isTrainingRecord(chunk[i]))
        records.push_back(chunk[i]);
      else if (check.badRecords++ == 0)
        check.firstBadRecord = whole;
    }
    // Only the file's end can leave part of a record.
    if (got % sizeof(TrainingRecord) != 0)
      break;
  }
  const bool failed = std::ferror(f) || std::fgetc(f) != EOF;
  std::fclose(f);
  if (failed) {
    records.resize(start);
    return fail(TrainingFileCheck::kCannotRead, "cannot read " + path);
  }
  check.tornBytes = bytes % sizeof(TrainingRecord);
  check.records = records.size() - start;
  if ((whole == 0 && bytes > 0) || check.badRecords * 2 > whole) {
    records.resize(start);
    check.records = 0;
    return fail(TrainingFileCheck::kNotTrainingData,
                path + " is not training data: " +
                    (whole == 0 ? std::to_string(bytes) + " bytes, not one whole 32-byte record"
                                : std::to_string(check.badRecords) + " of its " + std::to_string(whole) +
                                      " records are no position"));
  }
  return check;
}

std::vector<TrainingInput> listTrainingInputs(const std::vector<std::string>& inputs) {
  std::vector<TrainingInput> listed;
  for (const std::string& input : inputs) {
    TrainingInput in;
    in.path = input;
    std::error_code ec;
    in.folder = std::filesystem::is_directory(input, ec);
    if (in.folder) {
      for (const auto& entry : std::filesystem::directory_iterator(input, ec))
        if (entry.path().extension() == ".bin")
          in.files.push_back(entry.path().string());
      std::sort(in.files.begin(), in.files.end());
    } else
      in.files.push_back(input);
    listed.push_back(in);
  }
  return listed;
}

std::vector<std::string> trainingDataFiles(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const TrainingInput& in : listTrainingInputs(inputs))
    files.insert(files.end(), in.files.begin(), in.files.end());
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
