#include "tools/trainer/worker_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/regular_file.h"
#include "tools/trainer/training_data.h"

std::string workerFilePath(const std::string& dir, int worker) {
  char name[32];
  std::snprintf(name, sizeof(name), "worker-%02d.bin", worker);
  return (std::filesystem::path(dir) / name).string();
}

std::vector<std::string> workerFilesFrom(const std::string& dir, int workers) {
  static const std::string kPrefix = "worker-", kSuffix = ".bin";
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (digits.size() > 9 || std::stoi(digits) >= workers)
      found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

WorkerFileResume inspectWorkerFile(const std::string& path) {
  WorkerFileResume r;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return r;
  auto refuse = [&](WorkerFileResume::Status status, const std::string& message) {
    r.status = status;
    r.message = message;
    return r;
  };
  if (!isRegularFile(path))
    return refuse(WorkerFileResume::kCannotRead, "cannot read " + path + ": not a regular file");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return refuse(WorkerFileResume::kCannotRead, "cannot open " + path + ": " + std::strerror(errno));
  TrainingRecord chunk[4096];
  uint64_t bytes = 0;
  uint32_t lastGame = 0;
  size_t got = 0;
  bool refused = false;
  while (!refused && (got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
    bytes += got;
    for (size_t i = 0; i < got / sizeof(TrainingRecord); ++i, ++r.records) {
      const TrainingRecord& rec = chunk[i];
      if (!isTrainingRecord(rec)) {
        r.at = r.records;
        refuse(WorkerFileResume::kNotTrainingData,
               path + ": record " + std::to_string(r.records) + " (byte " +
                   std::to_string(r.records * sizeof(TrainingRecord)) + ") is not a position");
        refused = true;
        break;
      }
      if (r.records > 0 && rec.game < lastGame) {
        r.at = r.records;
        refuse(WorkerFileResume::kGamesOutOfOrder,
               path + ": record " + std::to_string(r.records) + " is of game " + std::to_string(rec.game) +
                   ", after game " + std::to_string(lastGame) + ": not one worker's games in order");
        refused = true;
        break;
      }
      if (r.records == 0 || rec.game != lastGame)
        r.keep = r.records;  // the records before this game
      lastGame = rec.game;
    }
    if (got % sizeof(TrainingRecord) != 0)
      break;
  }
  const bool failed = !refused && std::ferror(f);
  std::fclose(f);
  if (refused)
    return r;
  if (failed)
    return refuse(WorkerFileResume::kCannotRead, "cannot read " + path);
  r.tornBytes = bytes % sizeof(TrainingRecord);
  r.firstGame = r.records > 0 ? lastGame : 0;
  if (r.records == 0)
    r.keep = 0;
  return r;
}

bool cutWorkerFile(const std::string& path, const WorkerFileResume& resume) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return true;
  std::filesystem::resize_file(path, resume.keep * sizeof(TrainingRecord), ec);
  return !ec;
}
