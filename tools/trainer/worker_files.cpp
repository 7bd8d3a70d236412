/*
 * Maps worker indexes to file names and back, lists a folder's record files by that mapping, and
 * works out how far an interrupted worker file can be kept. inspectWorkerFile scans a file and
 * reports where its last game starts; cutWorkerFile then truncates to that point, so the
 * inspection has to come first and must still match the file. foreignFirstGame separately compares
 * a file's first game with the recorded one.
 */
#include "tools/trainer/worker_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/trainer/numbers.h"
#include "tools/trainer/record_file.h"

namespace {

const std::string kPrefix = "worker-", kSuffix = ".bin";

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The files of `dir` whose name passes `keep`, in name order.
template <typename Keep>
std::vector<std::string> filesOf(const std::string& dir, Keep keep) {
  std::vector<std::string> found;
  std::error_code ec;
  // A folder that cannot be opened yields the end iterator, so the list comes back empty, as for a
  // folder without matches.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (keep(entry.path().filename().string()))
      found.push_back(entry.path().string());
  // Directory order is unspecified. The sort compares text, not indexes: worker-100.bin comes
  // before worker-11.bin.
  std::sort(found.begin(), found.end());
  return found;
}

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", (unsigned long long)v);
  return text;
}

std::string gameText(const GameKey& k) {
  return "game " + std::to_string(k.game) + ", " + std::to_string(k.records) + " records, checksum " +
         hex(k.checksum);
}

}  // namespace

std::string workerFilePath(const std::string& dir, int worker) {
  char name[32];
  std::snprintf(name, sizeof(name), "worker-%02d.bin", worker);
  return (std::filesystem::path(dir) / name).string();
}

int workerIndexOfName(const std::string& name) {
  // The length test leaves at least one character between prefix and suffix, so the substr length
  // below cannot wrap around.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 || !endsWith(name, kSuffix))
    return -1;
  const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Accepts just what %02d prints: "07" and "123" pass, "7" is too short and "007" has a needless
  // zero.
  if (digits.size() < 2 || digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 2 && digits[0] == '0'))
    return -1;
  // Beyond any worker count datagen takes, yet a worker file name.
  uint64_t index = 0;
  return readWholeNumber(digits, 0, INT_MAX, index) == NumberRead::kRead ? int(index) : INT_MAX;
}

std::vector<std::string> workerFilesFrom(const std::string& dir, int first) {
  // `first` must not be negative: other names have index -1 and would pass the test.
  return filesOf(dir, [&](const std::string& name) { return workerIndexOfName(name) >= first; });
}

std::vector<std::string> workerFilesBelow(const std::string& dir, int end) {
  return filesOf(dir, [&](const std::string& name) {
    const int index = workerIndexOfName(name);
    return index >= 0 && index < end;
  });
}

std::vector<std::string> otherRecordFiles(const std::string& dir) {
  return filesOf(dir, [](const std::string& name) { return endsWith(name, kSuffix) && workerIndexOfName(name) < 0; });
}

WorkerFileResume inspectWorkerFile(const std::string& path) {
  WorkerFileResume r;
  const RecordScan scan = scanRecordFile(path, nullptr);
  // A refusal leaves `keep` at 0, so cutting by a refused result would empty the file; check the
  // status before cutWorkerFile.
  auto refuse = [&](WorkerFileResume::Status status, uint64_t at, const std::string& message) {
    r.status = status;
    r.at = at;
    r.message = message;
    return r;
  };
  switch (scan.status) {
    case RecordScan::kAbsent: return r;
    case RecordScan::kCannotOpen:
    case RecordScan::kCannotRead: return refuse(WorkerFileResume::kCannotRead, 0, scan.message);
    case RecordScan::kRead: break;
  }
  const bool bad = scan.badRecords > 0;
  // When both faults occur, the one nearer the start is reported: a bad record 12 before a
  // backward record 40 gives record 12, byte 384.
  if (bad && (!scan.gamesBackwards || scan.firstBadRecord < scan.firstBackwardRecord))
    return refuse(WorkerFileResume::kNotTrainingData, scan.firstBadRecord,
                  path + ": record " + std::to_string(scan.firstBadRecord) + " (byte " +
                      std::to_string(scan.firstBadRecord * sizeof(TrainingRecord)) + ") is not a position");
  if (scan.gamesBackwards)
    return refuse(WorkerFileResume::kGamesOutOfOrder, scan.firstBackwardRecord,
                  path + ": record " + std::to_string(scan.firstBackwardRecord) + " is of game " +
                      std::to_string(scan.backwardGame) + ", after game " + std::to_string(scan.gameBefore) +
                      ": not one worker's games in order");
  r.records = scan.records;
  r.tornBytes = scan.tornBytes;
  r.games = scan.games;
  r.fileFirstGame = scan.firstGame;
  // Games of 80, 95 and 60 records give keep 175, a cut at byte 5600; the third game is played
  // again. With a single game, keep is 0.
  r.keep = scan.records > 0 ? scan.lastGameStart : 0;
  r.firstGame = scan.records > 0 ? scan.lastGame : 0;
  return r;
}

std::string foreignFirstGame(const std::string& path, int worker, const GameKey& recorded, const GameKey& found,
                             uint64_t games, bool forResume) {
  if (games == 0 || found == recorded)
    return "";
  // Checksums over different record counts cannot match, so only number and length are compared. A
  // second game would mean the first was written whole, hence the test for one game.
  if (games == 1 && found.game == recorded.game && found.records < recorded.records) {
    // The resume keeps nothing of a one-game file, so these records are replaced whatever they
    // hold.
    if (forResume)
      return "";
    return path + " holds only " + std::to_string(found.records) + " of the " + std::to_string(recorded.records) +
           " records of the first game that the folder's record names for worker " + std::to_string(worker) +
           " (game " + std::to_string(recorded.game) +
           "): a first game cut short (datagen killed as it wrote it: run it again to resume the folder), or "
           "another worker file cut";
  }
  return path + " is not the file of worker " + std::to_string(worker) + " of this folder's run: its first game (" +
         gameText(found) + ") is not the one the folder's record names (" + gameText(recorded) +
         "); another folder's or seed's worker file, or two worker files swapped?";
}

bool workerFileWritable(const std::string& path, std::string& why) {
  // "r+b" neither creates nor truncates; "wb" would empty the file and "ab" would create a missing
  // one.
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

bool cutWorkerFile(const std::string& path, const WorkerFileResume& resume) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return true;
  // Torn bytes lie past the kept records and go with them. resize_file can also lengthen a file
  // with zeros, so `resume` must describe its present contents.
  std::filesystem::resize_file(path, resume.keep * sizeof(TrainingRecord), ec);
  return !ec;
}
