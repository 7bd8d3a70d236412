// The network trainer: quantisation-aware training of the engine's HalfKP
// 2 x 256 - 32 - 32 - 1 network on datagen's records, on the processor's cores.
//
// Usage: train --out FILE [options] DATA... (`train --help` lists the
// options; kHelpText below). Numbers are read as every tool reads them
// (tools/trainer/numbers.h), the command line as every tool reads it
// (tools/trainer/arguments.h).
//
// What it reads. A folder's files are the worker files datagen writes there
// (worker-NN.bin, within the worker count of its record); every other *.bin
// file of it is passed over and named. Each file is read once: one reached
// twice (named twice, through a link, as a folder's file and by its own
// name) is refused before any work, naming both ways it was given. Every
// file is checked: one that cannot be opened is named with the reason, one
// that is not training data (bytes that are mostly not positions) or whose
// games go backwards (two runs' games mixed) is refused by name, and so is a
// worker file whose first game is not the one its folder's record names
// (another folder's or seed's file, two swapped, or a first game cut short);
// records that are no position, and a torn last record, are left out,
// counted and reported, and an empty file is named. A folder written by
// datagen holds its record (datagen.recipe); one written by a datagen that
// kept none is read all the same, with a note; a record that cannot be read
// as one is refused, as datagen refuses it.
//
// What it writes. The network, its checkpoint and its recipe (and each
// epoch's network with --keep-epochs) are written as one set after every
// epoch (tools/trainer/file_writes.h): each whole, through a temporary file
// of its own, under its staged name (FILE.staged, ...), and only then all
// put in place, the recipe last; so on disk the network, its checkpoint and
// its recipe always describe one run and one epoch, and a run that is killed
// or finds the disk full before an epoch is written whole leaves the files
// as they were (a first epoch never reached leaves the earlier run's). A
// run holds FILE.lock for as long as it lives: a second train on the same
// --out is refused. It first puts right what a killed run on the --out left:
// a set staged whole is put in place (a kill in the instant between two of
// its renames), one staged in part removed, and the temporary files of
// writes cut short removed. Before any work the trainer checks that each
// file can be written there (without changing anything) and that none of
// them is one of the files it reads, by name or as the same file under
// another name (a hard or symbolic link): the run is refused rather than
// overwrite its data.
//
// The recipe. Before the first epoch the trainer prints how the network is
// made: the commit and build, the command and every setting, the data in
// order with each folder's datagen record and each file's record count and
// checksum; with each epoch's losses, that is the recipe written beside the
// network as FILE.recipe.
//
// Checkpoints. FILE.checkpoint holds the masters, their Adam moments and the
// step count; `--resume` goes on from it after the last finished epoch, and
// a run resumed with the same thread count writes the same networks as one
// never interrupted. A checkpoint that cannot be used is refused with the
// reason: one that cannot be opened or read, that is no checkpoint, cut
// short or too long, of other settings or other data, whose epoch count or
// step count is no finished epoch of this run, or whose values are not all
// finite numbers. `--keep-epochs` keeps each epoch's network as FILE-epochN
// beside FILE.
//
// What is learnt, and how: tools/trainer/trainer.h.
//
// Output: a progress bar on the error stream, one line per epoch with the
// training and validation losses, and the files after every epoch.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tools/trainer/arguments.h"
#include "tools/trainer/build_info.h"
#include "tools/trainer/numbers.h"
#include "tools/trainer/recipe.h"
#include "tools/trainer/test_hooks.h"
#include "tools/trainer/trainer.h"
#include "tools/trainer/training_data.h"

namespace {

constexpr int kDefaultWarmUpSteps = 200;

struct Settings {
  std::vector<std::string> inputs;
  std::string out;
  TrainerSettings trainer;
  int epochs = 8;
  double lr = 0.003;
  double lrEnd = -1.0;
  int warmUp = kDefaultWarmUpSteps;
  int validationPercent = 2;
  uint64_t maxMemoryMb = 8000;
  bool resume = false;
  bool keepEpochs = false;
};

// The ranges of the real settings (K's is in trainer.h): a step size beyond 1
// trains nothing a network can use.
constexpr RealRange kLrRange = { 0.0, false, 1.0 };
constexpr RealRange kLrEndRange = { 0.0, true, 1.0 };
constexpr RealRange kKingRowsLrRange = { 0.0, true, 10.0 };
constexpr RealRange kLambdaRange = { 0.0, true, 1.0 };

// The help text of `train --help`.
constexpr const char* kHelpText =
    "usage: train --out FILE [options] DATA...\n"
    "Trains the engine's HalfKP network (2 x 256 - 32 - 32 - 1) on datagen's records.\n"
    "  DATA               record files, or folders written by datagen (their worker files);\n"
    "                     the order decides which games are held out; each file once\n"
    "  --out FILE         the network; FILE.checkpoint and FILE.recipe beside it, all three\n"
    "                     replaced together after every epoch\n"
    "  --epochs N         passes over the training positions (default 8; 1 to 100000)\n"
    "  --batch N          positions per step (default 4096; 1 to 1048576)\n"
    "  --lr X             Adam step size after the warm-up (default 0.003; above 0, at most 1);\n"
    "                     it falls along a cosine to --lr-end\n"
    "  --lr-end X         the last step size (default lr / 20; at most --lr)\n"
    "  --warm-up N        steps over which the step size rises to --lr (default 200)\n"
    "  --king-rows-lr X   the king-specific rows' share of the step size (default 0.1; 0 to 10)\n"
    "  --lambda X         weight of the search score against the game result (default 0.75;\n"
    "                     0 to 1)\n"
    "  --k X              internal units per sigmoid unit (default 250; 1 to 10000)\n"
    "  --mirror 0|1       mirror half the positions of every step (default 1)\n"
    "  --threads N        worker threads (default 8; 1 to 256)\n"
    "  --validation N     per cent of the games held out (default 2; 0 to 50)\n"
    "  --max-memory-mb N  refuse to start beyond this memory estimate (default 8000)\n"
    "  --seed N           initial weights and shuffling (default 1)\n"
    "  --resume           go on from FILE.checkpoint after its last finished epoch\n"
    "  --keep-epochs      keep each epoch's network as FILE-epochN beside FILE\n"
    "  --help             this text\n"
    "Numbers are decimal, without blanks, signs or hex.\n";

// False, with what is wrong in `error`, for arguments the trainer cannot run.
ArgumentsRead parseArguments(int argc, char* argv[], Settings& s, std::string& error) {
  TrainerSettings& t = s.trainer;
  std::string lrEndText;
  const std::vector<ToolOption> options = {
    textOption("--out", s.out),
    flagOption("--resume", s.resume),
    flagOption("--keep-epochs", s.keepEpochs),
    wholeOption("--epochs", 1, kMostEpochs, [&](uint64_t n) { s.epochs = int(n); }),
    wholeOption("--batch", 1, 1048576, [&](uint64_t n) { t.batch = size_t(n); }),
    realOption("--lr", kLrRange, [&](double v, const std::string&) { s.lr = v; }),
    realOption("--lr-end", kLrEndRange, [&](double v, const std::string& text) { s.lrEnd = v, lrEndText = text; }),
    wholeOption("--warm-up", 1, 1000000000, [&](uint64_t n) { s.warmUp = int(n); }),
    realOption("--lambda", kLambdaRange, [&](double v, const std::string&) { t.lambda = v; }),
    realOption("--king-rows-lr", kKingRowsLrRange, [&](double v, const std::string&) { t.kingRowsLr = v; }),
    wholeOption("--mirror", 0, 1, [&](uint64_t n) { t.mirror = n != 0; }),
    realOption("--k", kKRange, [&](double v, const std::string&) { t.k = v; }),
    wholeOption("--threads", 1, 256, [&](uint64_t n) { t.threads = int(n); }),
    wholeOption("--validation", 0, 50, [&](uint64_t n) { s.validationPercent = int(n); }),
    wholeOption("--max-memory-mb", 1, UINT64_MAX, [&](uint64_t n) { s.maxMemoryMb = n; }),
    wholeOption("--seed", 0, UINT64_MAX, [&](uint64_t n) { t.seed = n; }),
  };
  const ArgumentsRead read = readCommandLine(argc, argv, options, &s.inputs, error);
  if (read != ArgumentsRead::kRun)
    return read;
  // The step size falls to --lr-end: it cannot rise.
  if (s.lrEnd < 0)
    s.lrEnd = s.lr / 20;
  if (s.lrEnd > s.lr)
    error = "--lr-end " + lrEndText + ": must be at most --lr " + shortestReal(s.lr);
  else if (s.out.empty())
    error = "no --out FILE";
  else if (s.inputs.empty())
    error = "no DATA to train on";
  return error.empty() ? ArgumentsRead::kRun : ArgumentsRead::kWrong;
}

// What a checkpoint must match to be resumed: every setting that shapes the
// run (the thread count does not) and the size of the data.
uint64_t runFingerprint(const Settings& s, size_t trainCount, size_t validationCount) {
  const TrainerSettings& t = s.trainer;
  uint64_t h = 0;
  auto mix = [&](uint64_t v) { h = splitMix64(h ^ v); };
  auto mixReal = [&](double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    mix(bits);
  };
  mix(uint64_t(s.epochs));
  mix(t.batch);
  mixReal(s.lr);
  mixReal(s.lrEnd);
  mixReal(t.lambda);
  mixReal(t.kingRowsLr);
  mixReal(t.k);
  mix(t.mirror);
  mix(t.seed);
  mix(uint64_t(s.validationPercent));
  mix(trainCount);
  mix(validationCount);
  // Only when it is not the default, so that checkpoints of runs made before
  // the warm-up could be set stay resumable.
  if (s.warmUp != kDefaultWarmUpSteps)
    mix(uint64_t(s.warmUp));
  return h;
}

// Every setting as the trainer runs with it, defaults included.
std::string settingsText(const Settings& s) {
  const TrainerSettings& t = s.trainer;
  std::ostringstream text;
  text << "--epochs " << s.epochs << " --batch " << t.batch << " --lr " << shortestReal(s.lr) << " --lr-end "
       << shortestReal(s.lrEnd) << " --warm-up " << s.warmUp << " --king-rows-lr " << shortestReal(t.kingRowsLr)
       << " --lambda " << shortestReal(t.lambda) << " --k " << shortestReal(t.k) << " --mirror " << (t.mirror ? 1 : 0)
       << " --threads " << t.threads << " --validation " << s.validationPercent << " --seed " << t.seed;
  return text.str();
}

// FILE-epochN, with FILE's extension kept at the end.
std::string epochFile(const std::string& out, int epoch) {
  const std::filesystem::path p(out);
  std::filesystem::path named = p;
  named.replace_filename(p.stem().string() + "-epoch" + std::to_string(epoch) + p.extension().string());
  return named.string();
}

void printProgress(int epoch, int epochs, size_t done, size_t total, double loss, double rate) {
  constexpr int kWidth = 30;
  const int filled = int(double(kWidth) * double(done) / double(std::max<size_t>(total, 1)));
  std::fprintf(stderr, "\repoch %d/%d [%s%s] %5.1f%%  loss %.6f  %.0f pos/s   ", epoch, epochs,
               std::string(size_t(filled), '#').c_str(), std::string(size_t(kWidth - filled), '.').c_str(),
               100.0 * double(done) / double(std::max<size_t>(total, 1)), loss, rate);
  std::fflush(stderr);
}

// The lines of a datagen record, indented under an input of the recipe.
std::string indentedRecord(const std::string& dir) {
  DatagenRecord record;
  std::string text, error;
  switch (readDatagenRecord(dir, record, text, error)) {
    case RecordRead::kAbsent:
      return "  no datagen record in " + dir + ": written by a datagen that kept none (its settings are unknown)\n";
    case RecordRead::kDamaged:
      return "  the datagen record is damaged: " + error + "\n";
    case RecordRead::kRead:
      break;
  }
  std::string indented, line;
  std::istringstream in(text);
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#')
      indented += "  " + printableText(line) + "\n";
  return indented;
}

// The "epoch ..." lines of an earlier recipe of this network, for the epochs
// that a resumed run does not train again.
std::string earlierEpochLines(const std::string& recipePath, uint32_t epochsDone) {
  std::vector<unsigned char> bytes;
  if (!readWholeFile(recipePath, bytes))
    return "";
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string lines, line;
  // "epoch N: ...", N read as every number of the tools is.
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    uint64_t epoch = 0;
    if (line.rfind("epoch ", 0) == 0 && colon != std::string::npos &&
        readWholeNumber(line.substr(6, colon - 6), 1, epochsDone, epoch) == NumberRead::kRead)
      lines += line + "\n";
  }
  return lines;
}

// A file the run writes, with what it is.
struct Output {
  std::string path;
  std::string what;
};

// The set of files an epoch replaces together, in their order: each epoch's
// network with --keep-epochs, the network, its checkpoint, and its recipe
// last (the set's mark: see FileSetReplacement).
std::vector<Output> fileSetOf(const Settings& s) {
  std::vector<Output> set;
  if (s.keepEpochs)
    for (int epoch = 1; epoch <= s.epochs; ++epoch)
      set.push_back({ epochFile(s.out, epoch), "the network of epoch " + std::to_string(epoch) });
  set.push_back({ s.out, "the network" });
  set.push_back({ s.out + ".checkpoint", "its checkpoint" });
  set.push_back({ s.out + ".recipe", "its recipe" });
  return set;
}

std::string lockNameOf(const Settings& s) { return s.out + ".lock"; }

// Every file the run writes: the set, the staged copies of its files, and
// the run's lock (which goes when the run ends).
std::vector<Output> outputsOf(const Settings& s) {
  std::vector<Output> outputs;
  for (const Output& file : fileSetOf(s)) {
    outputs.push_back(file);
    outputs.push_back({ stagedName(file.path), "the staged copy of " + file.what });
  }
  outputs.push_back({ lockNameOf(s), "its lock" });
  return outputs;
}

// The files of a set that an earlier run on this --out may have left staged,
// in the set's order: the epochs' networks whose staged copies lie beside
// the network (of whatever epoch: the earlier run's --epochs is not known),
// then the network, its checkpoint and its recipe.
std::vector<std::string> earlierFileSet(const Settings& s) {
  const std::filesystem::path out(s.out);
  const std::string stem = out.stem().string() + "-epoch", extension = out.extension().string() + ".staged";
  std::vector<std::pair<uint64_t, std::string>> epochs;
  std::error_code ec;
  const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : ".";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    uint64_t epoch = 0;
    if (name.size() > stem.size() + extension.size() && name.rfind(stem, 0) == 0 &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
        readWholeNumber(name.substr(stem.size(), name.size() - stem.size() - extension.size()), 1, INT_MAX, epoch) ==
            NumberRead::kRead &&
        std::filesystem::path(epochFile(s.out, int(epoch))).filename().string() + ".staged" == name)
      epochs.emplace_back(epoch, epochFile(s.out, int(epoch)));
  }
  std::sort(epochs.begin(), epochs.end());
  std::vector<std::string> set;
  for (const auto& epoch : epochs) set.push_back(epoch.second);
  for (const std::string& file : { s.out, s.out + ".checkpoint", s.out + ".recipe" }) set.push_back(file);
  return set;
}

// What an earlier run on this --out left behind when it was killed, put
// right before anything else: a set it had staged whole is put in place, one
// it had not is removed (its files stay as they were), and the temporary
// files of writes that were cut short are removed. Under the run's lock.
bool putRightWhatAKilledRunLeft(const Settings& s, std::string& error) {
  SetRecovery recovery;
  std::vector<std::string> done;
  if (!recoverFileSet(earlierFileSet(s), recovery, done, error))
    return false;
  std::string names;
  for (const std::string& name : done) names += (names.empty() ? "" : ", ") + name;
  if (recovery == SetRecovery::kCompleted)
    std::fprintf(stderr,
                 "train: a run killed as it put its epoch's files in place had written them whole: put in place "
                 "%s; the network, its checkpoint and its recipe are of one epoch again\n",
                 names.c_str());
  else if (recovery == SetRecovery::kUndone)
    std::fprintf(stderr,
                 "train: removed %s: left by a run killed before its epoch's files were all written (the files it "
                 "was to replace are as they were)\n",
                 names.c_str());
  int removed = 0;
  for (const Output& output : outputsOf(s)) removed += removeAbandonedReplacementFiles(output.path);
  if (removed > 0)
    std::fprintf(stderr, "train: removed %d temporary file(s) of writes cut short by a run that was killed\n",
                 removed);
  return true;
}

// Whether every file the run writes can be written where it goes, before
// any work: a folder of that name, a folder that does not exist or a file
// system that refuses fail here rather than after an epoch. Nothing there
// is truncated, created or followed.
bool checkWritable(const Settings& s, std::string& error) {
  for (const auto& [path, what] : outputsOf(s)) {
    if (path == lockNameOf(s))
      continue;
    std::string why;
    std::error_code ec;
    if (!canReplaceFile(path, why)) {
      error = path == s.out || std::filesystem::is_directory(path, ec) ? why : what + " " + path + ": " + why;
      return false;
    }
  }
  return true;
}

// Whether any file the run writes is one of the files it reads (the data,
// and the datagen records of its folders), by name or as the same file under
// another name (a hard or symbolic link): the run would destroy its input.
// Nor may one stand where a folder of its data has no datagen record yet:
// the tools would take it for that folder's record.
bool checkOutputsAreNoInputs(const Settings& s, const std::vector<TrainingInput>& inputs, std::string& error) {
  struct Read {
    std::string path;
    std::string what;     // "the input D/worker-00.bin"
    bool absent = false;  // a folder's record that is not there yet
  };
  std::vector<Read> read;
  for (const TrainingInput& in : inputs) {
    for (const std::string& file : in.files) read.push_back({ file, "the input " + file });
    const std::string folder = recordFolderOf(in);
    const std::string record = (std::filesystem::path(folder) / kDatagenRecordName).string();
    const std::string whose = in.folder ? folder : folder + ", the folder of the input " + in.path;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(record, ec)))
      read.push_back({ record, "the datagen record of " + whose });
    else
      read.push_back({ record, "where datagen keeps the record of " + whose + " (it has none yet)", true });
  }
  for (const auto& [path, what] : outputsOf(s))
    for (const Read& input : read) {
      std::error_code ec;
      const bool sameName = absoluteName(path) == absoluteName(input.path);
      if (!sameName && !std::filesystem::equivalent(path, input.path, ec))
        continue;
      error = what + " " + path +
              (input.absent ? " would stand " + input.what + ": the tools would take it for that record"
                            : " is " + (sameName ? input.what : "the same file as " + input.what) +
                                  ": it would be overwritten");
      return false;
    }
  return true;
}

constexpr const char* kUsage =
    "usage: train --out FILE [--epochs N] [--batch N] [--lr X] [--lr-end X] [--warm-up N] [--king-rows-lr X]\n"
    "             [--lambda X] [--k X] [--mirror 0|1] [--threads N] [--validation PERCENT]\n"
    "             [--max-memory-mb N] [--seed N] [--resume] [--keep-epochs] DATA...\n"
    "       train --help\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Reading records counts pieces, which without the population-count
  // instruction goes through a table that must be filled first.
  initBitboards();
  // A write beyond a file-size limit fails, with its reason, instead of
  // killing the process.
  setUpProcessSignals();
  Settings s;
  std::string error;
  switch (parseArguments(argc, argv, s, error)) {
    case ArgumentsRead::kRun: break;
    case ArgumentsRead::kHelp: std::fputs(kHelpText, stdout); return 0;
    case ArgumentsRead::kWrong: std::fprintf(stderr, "train: %s\n%s", error.c_str(), kUsage); return 2;
  }
  const TrainerSettings& ts = s.trainer;
  if (!checkWritable(s, error)) {
    std::fprintf(stderr, "train: --out %s: %s\n", s.out.c_str(), error.c_str());
    return 1;
  }

  // The data, in the order given; a folder's worker files in name order.
  const std::vector<TrainingInput> inputs = listTrainingInputs(s.inputs);
  std::vector<std::string> notes;
  const bool listed = checkTrainingInputs(inputs, notes, error);
  for (const std::string& note : notes) std::fprintf(stderr, "train: %s\n", note.c_str());
  if (!listed) {
    std::fprintf(stderr, "train: %s\n", error.c_str());
    return 1;
  }
  if (!checkOutputsAreNoInputs(s, inputs, error)) {
    std::fprintf(stderr, "train: --out %s: %s\n", s.out.c_str(), error.c_str());
    return 1;
  }
  // One run at a time on an --out: the lock is held until this process ends.
  const std::string lockPath = lockNameOf(s);
  FileLock lock;
  if (!lockForRun(lock, lockPath,
                  "--out " + s.out + " is being written by another train run (it holds " + lockPath +
                      "); the later run's files would replace the earlier's: nothing was changed",
                  error)) {
    std::fprintf(stderr, "train: %s\n", error.c_str());
    return 1;
  }
  if (!putRightWhatAKilledRunLeft(s, error)) {
    std::fprintf(stderr, "train: --out %s: %s\n", s.out.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::string> files;
  for (const TrainingInput& in : inputs) files.insert(files.end(), in.files.begin(), in.files.end());
  uint64_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(f, ec);
    bytes += ec ? 0 : uint64_t(size);
  }
  constexpr uint64_t kRow = FloatNetwork::kRow;
  // Masters, two moments and the gradient of the transformer in float, and
  // the quantised rows (the checkpoint is written from them as they are).
  const uint64_t networkBytes = uint64_t(kFeatureCount) * kRow * 4 * 4 + uint64_t(kFeatureCount) * kRow * 2;
  const uint64_t batchBytes = uint64_t(ts.batch) * (COLOR_NB * kRow * 4 + sizeof(PositionFeatures));
  const uint64_t estimateMb = (bytes * 2 + networkBytes + batchBytes) >> 20;
  if (estimateMb > s.maxMemoryMb) {
    std::fprintf(stderr, "train: about %llu MB needed, more than --max-memory-mb %llu\n",
                 (unsigned long long)estimateMb, (unsigned long long)s.maxMemoryMb);
    return 1;
  }

  // Records, split by game into training and validation positions.
  std::vector<TrainingRecord> train, validation;
  std::string fileLines;
  uint64_t badRecords = 0;
  size_t i = 0;
  for (const TrainingInput& in : inputs)
    for (size_t j = 0; j < in.files.size(); ++j, ++i) {
      std::vector<TrainingRecord> records;
      TrainingFileCheck check;
      std::vector<std::string> fileNotes;
      const bool read = readInputFile(in, j, records, check, fileNotes, error);
      for (const std::string& note : fileNotes) std::fprintf(stderr, "train: %s\n", note.c_str());
      if (!read) {
        std::fprintf(stderr, "train: %s\n", error.c_str());
        return 1;
      }
      badRecords += check.badRecords;
      char line[64];
      std::snprintf(line, sizeof(line), "%016llx", (unsigned long long)check.checksum);
      fileLines += "file " + std::to_string(i + 1) + " " + files[i] + " records " + std::to_string(check.records) +
                   " bad " + std::to_string(check.badRecords) + " torn-bytes " + std::to_string(check.tornBytes) +
                   " checksum " + line + "\n";
      for (const TrainingRecord& r : records)
        (isValidationGame(i, r.game, s.validationPercent) ? validation : train).push_back(r);
    }
  if (train.empty()) {
    std::fprintf(stderr, "train: no training positions\n");
    return 1;
  }
  std::fprintf(stderr, "train: %zu files, %zu training and %zu validation positions, %d threads\n", files.size(),
               train.size(), validation.size(), ts.threads);
  if (badRecords > 0)
    std::fprintf(stderr, "train: %llu records in all left out as no position\n", (unsigned long long)badRecords);

  const size_t stepsPerEpoch = (train.size() + ts.batch - 1) / ts.batch;
  const size_t totalSteps = stepsPerEpoch * size_t(s.epochs);
  // The step size reaches --lr only after the warm-up: a run that spends a
  // large part of its steps there learns little.
  if (totalSteps < size_t(s.warmUp) * 4)
    std::fprintf(stderr,
                 "train: warning: %zu steps in all (%zu an epoch of batch %zu), and the step size rises over the "
                 "first %d: a run this short learns little (more positions or epochs, a smaller --batch or a "
                 "shorter --warm-up)\n",
                 totalSteps, stepsPerEpoch, ts.batch, s.warmUp);
  if (validation.empty())
    std::fprintf(stderr, "train: note: no validation positions (--validation %d)\n", s.validationPercent);

  // The recipe: printed now, and written beside the network with each
  // epoch's network and checkpoint, with that epoch's line.
  std::error_code ec;
  std::string recipe =
      "# The recipe of a network written by train: the commit and build that trained it, its\n"
      "# settings, and its data in the order given (the order decides which games are held\n"
      "# out) with datagen's record of each folder and each file's records and checksum.\n";
  recipe += "network " + s.out + "\ncommit " + std::string(toolCommit()) + "\nbuild " + toolBuildSetting() +
            "\ndirectory " + std::filesystem::current_path(ec).string() + "\ncommand " + commandLine(argc, argv) +
            "\nsettings " + settingsText(s) + "\n";
  for (size_t i = 0; i < inputs.size(); ++i) {
    const TrainingInput& in = inputs[i];
    recipe += "input " + std::to_string(i + 1) + " " + in.path +
              (in.folder ? " (a folder of " + std::to_string(in.files.size()) + " files)\n" : "\n");
    recipe += indentedRecord(recordFolderOf(in));
  }
  recipe += fileLines;
  recipe += "positions " + std::to_string(train.size()) + " training " + std::to_string(validation.size()) +
            " validation\n";
  std::fprintf(stderr, "%s", recipe.c_str());
  const std::string recipePath = s.out + ".recipe";

  Trainer trainer(ts);
  // For reference: how well the search score alone predicts the target and
  // the result.
  double scoreLoss = 0.0, scoreResultLoss = 0.0;
  for (const TrainingRecord& r : validation) {
    const double score = trainer.scoreTargetOf(r);
    const double d = score - trainer.targetOf(r), dr = score - trainer.resultOf(r);
    scoreLoss += d * d;
    scoreResultLoss += dr * dr;
  }
  if (!validation.empty())
    std::fprintf(stderr, "train: validation loss of the search score itself %.6f (result %.6f)\n",
                 scoreLoss / double(validation.size()), scoreResultLoss / double(validation.size()));

  const std::string checkpoint = s.out + ".checkpoint";
  const uint64_t fingerprint = runFingerprint(s, train.size(), validation.size());
  uint32_t epochsDone = 0;
  if (s.resume) {
    if (!trainer.loadCheckpoint(checkpoint, { fingerprint, uint32_t(s.epochs), stepsPerEpoch }, epochsDone, error)) {
      std::fprintf(stderr, "train: --resume: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "train: resuming after epoch %u\n", epochsDone);
    if (int(epochsDone) == s.epochs) {
      std::fprintf(stderr, "train: every epoch of this run is done (%u of %d): nothing to train or write\n",
                   epochsDone, s.epochs);
      return 0;
    }
    recipe += earlierEpochLines(recipePath, epochsDone);
    recipe += "resumed after epoch " + std::to_string(epochsDone) + " by commit " + toolCommit() + "\n";
  } else if (!validation.empty())
    std::fprintf(stderr, "train: initial validation loss %.6f\n", trainer.validationLoss(validation).target);

  std::vector<uint32_t> order(train.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  auto shuffleFor = [&](int epoch) {
    std::mt19937_64 rng(splitMix64(ts.seed * 1000003 + uint64_t(epoch)));
    std::shuffle(order.begin(), order.end(), rng);
  };
  // Each epoch shuffles the previous epoch's order: replay the finished ones.
  for (int epoch = 1; epoch <= int(epochsDone); ++epoch) shuffleFor(epoch);

  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  size_t stepIndex = stepsPerEpoch * epochsDone;
  for (int epoch = int(epochsDone) + 1; epoch <= s.epochs; ++epoch) {
    shuffleFor(epoch);
    const double epochStart = seconds();
    double lossSum = 0.0;
    size_t done = 0;
    double lastPrint = -1.0;
    for (size_t first = 0; first < train.size(); first += ts.batch, ++stepIndex) {
      const size_t count = std::min(ts.batch, train.size() - first);
      const double progress = double(stepIndex) / double(totalSteps);
      // A warm-up keeps the first large steps from driving every clamped
      // unit out of its range for good.
      const double warmUp = std::min(1.0, double(stepIndex + 1) / double(s.warmUp));
      const double lr = warmUp * (s.lrEnd + 0.5 * (s.lr - s.lrEnd) * (1.0 + std::cos(M_PI * progress)));
      lossSum += trainer.step(train, order, first, count, lr);
      if (first == 0)
        testPoint("epoch " + std::to_string(epoch));
      done += count;
      const double now = seconds();
      if (now - lastPrint > 0.5 || done == train.size()) {
        printProgress(epoch, s.epochs, done, train.size(), lossSum / double(done),
                      double(done) / std::max(1e-9, now - epochStart));
        lastPrint = now;
      }
    }
    char line[256];
    if (validation.empty())
      std::snprintf(line, sizeof(line), "epoch %d: training loss %.6f  no validation positions  %.0fs", epoch,
                    lossSum / double(train.size()), seconds());
    else {
      const Losses v = trainer.validationLoss(validation);
      std::snprintf(line, sizeof(line),
                    "epoch %d: training loss %.6f  validation loss %.6f (score %.6f, result %.6f)  %.0fs", epoch,
                    lossSum / double(train.size()), v.target, v.score, v.result, seconds());
    }
    std::fprintf(stderr, "\n%s\n", line);
    char description[256];
    std::snprintf(description, sizeof(description),
                  "Torvane network trained by tools/trainer: %zu positions, epoch %d of %d, lambda %.2f, K %.0f",
                  train.size(), epoch, s.epochs, ts.lambda, ts.k);
    recipe += line;
    recipe += s.keepEpochs ? "  network " + epochFile(s.out, epoch) + "\n" : "\n";
    // The epoch's files, each written whole before any is put in place, and
    // then put in place together: the recipe never describes another
    // network than the one beside it.
    const std::vector<unsigned char> network = networkFileImage(trainer.quantised(), description);
    const Trainer::CheckpointImage saved = trainer.checkpointImage(fingerprint, uint32_t(epoch));
    FileSetReplacement set;
    const bool written =
        (!s.keepEpochs || set.stage(epochFile(s.out, epoch), { { network.data(), network.size() } }, error)) &&
        set.stage(s.out, { { network.data(), network.size() } }, error) && set.stage(checkpoint, saved.pieces, error) &&
        set.stage(recipePath, { { recipe.data(), recipe.size() } }, error);
    if (!written || !set.commit(error)) {
      std::fprintf(stderr, "train: %s\n", error.c_str());
      if (set.partlyInPlace())
        std::fprintf(stderr, "train: the next train on --out %s puts the rest of epoch %d's files in place\n",
                     s.out.c_str(), epoch);
      else
        std::fprintf(stderr,
                     "train: epoch %d is lost: the network, its checkpoint and its recipe are as they were before "
                     "it\n",
                     epoch);
      return 1;
    }
  }
  return 0;
}
