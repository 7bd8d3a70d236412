/*
 * Packs positions into records, turns records back into network features or FENs, and finds,
 * checks and reads the files that hold them. listTrainingInputs resolves the given paths into
 * files and the first games recorded for them; checkTrainingInputs and readInputFile work on its
 * result. Records of successive files are appended to one vector, and a file refused for its
 * contents has its records cut off again. Piece codes lie in the order in which popLsb yields the
 * occupied squares, so a reader that needs the squares must walk them in that order.
 */
#include "tools/trainer/training_data.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "board/bitboard.h"
#include "nnue/features.h"
#include "tools/trainer/record_file.h"
#include "tools/trainer/recipe.h"
#include "tools/trainer/worker_files.h"

// The board does not tell the game's outcome, so the result is a draw until a caller sets another.
// The record starts zeroed because isTrainingRecord demands zero codes after the last piece. The
// score must fit 16 bits.
TrainingRecord packTrainingRecord(const Board& b, Value score, uint32_t game) {
  TrainingRecord r{};
  r.occupied = b.pieces();
  Bitboard occupied = b.pieces();
  for (int i = 0; occupied; ++i) {
    const Square s = popLsb(occupied);
    // Two pieces share a byte, the earlier in the low half: pieces 0 and 1 go to byte 0, piece 2
    // to the low half of byte 1.
    r.pieces[i / 2] |= uint8_t(b.pieceOn(s) << (4 * (i % 2)));
  }
  r.score = int16_t(score);
  r.sideToMove = uint8_t(b.sideToMove);
  r.result = kDraw;
  r.game = game;
  return r;
}

// Writes to `f` only after all checks have passed, so on false it keeps its old contents. The
// piece count is tested first because it bounds the local arrays and the reads of r.pieces.
bool decodeFeatures(const TrainingRecord& r, PositionFeatures& f, bool mirrored) {
  if (popcount(r.occupied) > 32 || r.sideToMove > 1)
    return false;
  Piece pieces[32];
  Square squares[32];
  int n = 0;
  Square king[COLOR_NB] = { SQ_NONE, SQ_NONE };
  for (Bitboard occupied = r.occupied; occupied; ++n) {
    // The xor reverses the squares within each group of eight: 1 becomes 6, 12 becomes 11. The
    // piece code is still found by n, the place in the unmirrored order.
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
  // A second pass, because a feature's index depends on the perspective's king, which may come
  // late in the square order. Kings give no feature, so a perspective has at most 30.
  for (Color p : { WHITE, BLACK }) {
    f.count[p] = 0;
    for (int i = 0; i < n; ++i)
      if (typeOf(pieces[i]) != KING)
        f.index[p][f.count[p]++] = featureIndex(p, king[p], pieces[i], squares[i]);
  }
  return true;
}

// Stricter than decodeFeatures: it also checks the result and requires unused piece codes to be
// zero. With 5 pieces, codes 5 to 31 must be 0.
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

// Each word is mixed into the running value, so the order of records counts. Passing the result of
// one call as `h` of the next gives the same checksum as a single call over both blocks.
uint64_t recordChecksum(const TrainingRecord* records, size_t count, uint64_t h) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t words[sizeof(TrainingRecord) / 8];
    std::memcpy(words, &records[i], sizeof(words));
    for (uint64_t w : words) h = splitMix64(h ^ w);
  }
  return h;
}

// Appends to `records`, which may already hold other files; the counts in the result are of this
// file alone.
TrainingFileCheck readTrainingFile(const std::string& path, std::vector<TrainingRecord>& records) {
  TrainingFileCheck check;
  auto fail = [&](TrainingFileCheck::Status status, const std::string& message) {
    check.status = status;
    check.message = message;
    return check;
  };
  const size_t start = records.size();
  const RecordScan scan = scanRecordFile(path, &records);
  check.records = records.size() - start;
  check.badRecords = scan.badRecords;
  check.firstBadRecord = scan.firstBadRecord;
  check.tornBytes = scan.tornBytes;
  check.checksum = scan.checksum;
  check.empty = scan.bytes == 0;
  check.games = scan.games;
  check.firstGame = scan.firstGame;
  switch (scan.status) {
    case RecordScan::kRead: break;
    case RecordScan::kAbsent:
    case RecordScan::kCannotOpen: return fail(TrainingFileCheck::kCannotOpen, scan.message);
    case RecordScan::kCannotRead: return fail(TrainingFileCheck::kCannotRead, scan.message);
  }
  auto refuse = [&](TrainingFileCheck::Status status, const std::string& message) {
    // Cuts back to the earlier files' records, so a refused file leaves nothing behind.
    records.resize(start);
    check.records = 0;
    return fail(status, message);
  };
  // Refused when more than half of the records are bad: 5 of 10 still pass, 6 do not. A file of 20
  // bytes holds no whole record and is refused too, while one of 0 bytes passes and is marked
  // empty.
  if ((scan.records == 0 && scan.bytes > 0) || scan.badRecords * 2 > scan.records)
    return refuse(TrainingFileCheck::kNotTrainingData,
                  path + " is not training data: " +
                      (scan.records == 0 ? std::to_string(scan.bytes) + " bytes, not one whole 32-byte record"
                                         : std::to_string(scan.badRecords) + " of its " +
                                               std::to_string(scan.records) + " records are no position"));
  if (scan.gamesBackwards)
    return refuse(TrainingFileCheck::kGamesOutOfOrder,
                  path + ": record " + std::to_string(scan.firstBackwardRecord) + " is of game " +
                      std::to_string(scan.backwardGame) + ", after game " + std::to_string(scan.gameBefore) +
                      ": not one run's games in order (two runs wrote into it?)");
  return check;
}

namespace {

// The worker's first game that the record names for the file at `path`
// (records 0: none).
GameKey recordedFirstGame(const DatagenRecord& record, const std::string& path) {
  const auto named = record.firstGames.find(workerIndexOfName(std::filesystem::path(path).filename().string()));
  return named == record.firstGames.end() ? GameKey{} : named->second;
}

// "D/worker-00.bin (input 2, of the folder D)": how a file was given.
std::string wayGiven(const TrainingInput& input, size_t number, const std::string& file) {
  return file + " (input " + std::to_string(number) + (input.folder ? ", of the folder " + input.path : "") + ")";
}

}  // namespace

std::vector<TrainingInput> listTrainingInputs(const std::vector<std::string>& inputs) {
  std::vector<TrainingInput> listed;
  for (const std::string& input : inputs) {
    TrainingInput in;
    in.path = input;
    std::error_code ec;
    // With an error code, is_directory returns false for a path that does not exist. Such a path
    // is listed as a single file, and its absence comes out when it is opened.
    in.folder = std::filesystem::is_directory(input, ec);
    DatagenRecord record;
    std::string text, error;
    const RecordRead read = readDatagenRecord(recordFolderOf(in), record, text, error);
    // Only noted here; checkTrainingInputs turns it into an error.
    if (read == RecordRead::kDamaged)
      in.damagedRecord = error;
    const bool recorded = read == RecordRead::kRead;
    if (!in.folder) {
      in.files.push_back(input);
      in.recordedFirstGames.push_back(recordedFirstGame(record, input));
      listed.push_back(in);
      continue;
    }
    // The folder's worker count, when its record says it.
    const int workers = recorded ? record.settings.workers : INT_MAX;
    in.files = workerFilesBelow(input, workers);
    // Kept parallel to in.files: fileBelongsToInput looks up both by the same index.
    for (const std::string& file : in.files) in.recordedFirstGames.push_back(recordedFirstGame(record, file));
    for (const std::string& beyond : recorded ? workerFilesFrom(input, workers) : std::vector<std::string>())
      in.passedOver.push_back(beyond + ": beyond the folder's " + std::to_string(workers) + " workers (" +
                              kDatagenRecordName + ")");
    for (const std::string& other : otherRecordFiles(input))
      in.passedOver.push_back(other + ": not named as datagen names its worker files (worker-NN.bin)");
    // The names come from two lists; sorting gives the notes one order.
    std::sort(in.passedOver.begin(), in.passedOver.end());
    listed.push_back(in);
  }
  return listed;
}

// A file with no recorded first game is accepted, as there is nothing to compare it with.
// Otherwise an empty `why` means that it belongs.
bool fileBelongsToInput(const TrainingInput& input, size_t file, const TrainingFileCheck& check, std::string& why) {
  if (file >= input.recordedFirstGames.size() || input.recordedFirstGames[file].records == 0)
    return true;
  const std::string& path = input.files[file];
  why = foreignFirstGame(path, workerIndexOfName(std::filesystem::path(path).filename().string()),
                         input.recordedFirstGames[file], check.firstGame, check.games, false);
  return why.empty();
}

bool checkTrainingInputs(const std::vector<TrainingInput>& inputs, std::vector<std::string>& notes,
                         std::string& error) {
  for (const TrainingInput& in : inputs) {
    for (const std::string& passed : in.passedOver) notes.push_back("passed over " + passed);
    if (!in.damagedRecord.empty()) {
      error = in.damagedRecord + ": not a datagen record, so " + in.path +
              " cannot be checked against it (datagen refuses the folder too)";
      return false;
    }
    if (in.folder && in.files.empty()) {
      error = in.path + " holds no .bin record files of datagen's (worker-NN.bin)";
      return false;
    }
  }
  // Each file once: by its name, and as the same file under another name.
  std::map<std::string, std::string> byName;
  // Device and inode identify a file reached by another name, such as a link, which the comparison
  // of names misses.
  std::map<std::pair<dev_t, ino_t>, std::string> byFile;
  for (size_t i = 0; i < inputs.size(); ++i)
    for (const std::string& file : inputs[i].files) {
      const std::string way = wayGiven(inputs[i], i + 1, file);
      struct stat info;
      const bool found = ::stat(file.c_str(), &info) == 0;
      const auto [named, newName] = byName.emplace(absoluteName(file), way);
      // emplace keeps the earlier entry and returns it, so the message can name both ways the file
      // was given. A file that stat cannot find is compared by name only. Giving the folder D and
      // then D/worker-00.bin is refused as inputs 1 and 2 being one file.
      const auto [same, newFile] =
          found ? byFile.emplace(std::make_pair(info.st_dev, info.st_ino), way) : std::make_pair(byFile.end(), true);
      if (!newName || !newFile) {
        error = (!newName ? named->second : same->second) + " and " + way +
                " are one file: each file is read once, as its place in the list decides which of its games are "
                "held out";
        return false;
      }
    }
  return true;
}

// Works on the text alone, so "a/../b.bin" and "b.bin" agree but links are not followed. If no
// absolute path can be made, the given one is normalised instead.
std::string absoluteName(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

bool readInputFile(const TrainingInput& input, size_t file, std::vector<TrainingRecord>& records,
                   TrainingFileCheck& check, std::vector<std::string>& notes, std::string& error) {
  const std::string& path = input.files[file];
  const size_t start = records.size();
  check = readTrainingFile(path, records);
  if (check.status != TrainingFileCheck::kRead) {
    error = check.message;
    return false;
  }
  // Follows the reading because it needs the first game and the games that the scan found. On
  // refusal the records just appended are removed, and `error` holds the reason.
  if (!fileBelongsToInput(input, file, check, error)) {
    records.resize(start);
    return false;
  }
  if (check.empty)
    notes.push_back(path + " is empty: no records");
  // Bad or torn records do not fail the file; they are reported in `notes`, which is reached only
  // once the file is accepted.
  if (check.badRecords > 0)
    notes.push_back(path + ": " + std::to_string(check.badRecords) + " records are no position (the first is record " +
                    std::to_string(check.firstBadRecord) + "), left out");
  if (check.tornBytes > 0)
    notes.push_back(path + ": a torn last record (" + std::to_string(check.tornBytes) + " bytes), left out");
  return true;
}

// "D/x.bin" gives "D", and a bare "x.bin" has no parent path and gives ".".
std::string recordFolderOf(const TrainingInput& input) {
  if (input.folder)
    return input.path;
  const std::string parent = std::filesystem::path(input.path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Lists without checking: damaged records and repeated files are not reported here.
std::vector<std::string> trainingDataFiles(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const TrainingInput& in : listTrainingInputs(inputs))
    files.insert(files.end(), in.files.begin(), in.files.end());
  return files;
}

std::string trainingRecordFen(const TrainingRecord& r) {
  // Indexed by the 4-bit piece code: 1 to 6 are White's pieces, 9 to 14 Black's. Code 15 reads the
  // string's terminating zero, which is still inside the array.
  static const char kLetters[] = ".PNBRQK..pnbrqk";
  std::string squares(64, '.');
  int n = 0;
  // The record must have at most 32 occupied squares, as r.pieces holds no more codes.
  for (Bitboard occupied = r.occupied; occupied; ++n)
    squares[size_t(popLsb(occupied))] = kLetters[(r.pieces[n / 2] >> (4 * (n % 2))) & 15];
  return fenOfSquares(squares, r.sideToMove == 0);
}
