// The network trainer: quantisation-aware training of the engine's HalfKP
// 2 x 256 - 32 - 32 - 1 network on datagen's records, on the processor's cores.
//
// Usage: train --out FILE [options] DATA...
//   DATA               record files, or folders whose *.bin files are read
//   --out FILE         the network file, rewritten after every epoch
//   --epochs N         passes over the training positions (default 8)
//   --batch N          positions per step (default 4096)
//   --lr X             Adam step size after a short warm-up (default 0.003);
//                      it falls along a cosine to --lr-end (default lr / 20)
//   --king-rows-lr X   the king-specific rows' share of that step size
//                      (default 0.1; 0 trains the shared rows alone)
//   --lambda X         weight of the search score against the game result in
//                      the target (default 0.75)
//   --k X              internal units per sigmoid unit (default 250)
//   --mirror 0|1       mirror half the positions of every step (default 1)
//   --threads N        worker threads (default 8)
//   --validation N     per cent of the games held out (default 2)
//   --max-memory-mb N  refuse to start beyond this estimate (default 8000)
//   --seed N           initial weights and shuffling (default 1)
//
// Checkpoints. After every epoch the trainer also writes FILE.checkpoint (the
// masters, their Adam moments and the step count); `--resume` goes on from it
// after the last finished epoch, and a run resumed with the same thread count
// writes the same networks as one never interrupted. A checkpoint of other
// settings or other data is refused. `--keep-epochs` keeps each epoch's
// network as FILE-epochN beside FILE.
//
// What is learnt, and how: tools/trainer/trainer.h.
//
// Output: a progress bar on the error stream, one line per epoch with the
// training and validation losses, and the network file after every epoch.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/trainer/trainer.h"
#include "tools/trainer/training_data.h"

namespace {

struct Settings {
  std::vector<std::string> inputs;
  std::string out;
  TrainerSettings trainer;
  int epochs = 8;
  double lr = 0.003;
  double lrEnd = -1.0;
  int validationPercent = 2;
  uint64_t maxMemoryMb = 8000;
  bool resume = false;
  bool keepEpochs = false;
};

constexpr int kWarmUpSteps = 200;

bool parseNumber(const std::string& text, double& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

bool parseArguments(int argc, char* argv[], Settings& s) {
  TrainerSettings& t = s.trainer;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      s.inputs.push_back(arg);
      continue;
    }
    if (arg == "--resume" || arg == "--keep-epochs") {
      (arg == "--resume" ? s.resume : s.keepEpochs) = true;
      continue;
    }
    if (i + 1 >= argc)
      return false;
    const std::string text = argv[++i];
    if (arg == "--out") {
      s.out = text;
      continue;
    }
    double v = 0;
    if (!parseNumber(text, v))
      return false;
    if (arg == "--epochs") s.epochs = std::max(1, int(v));
    else if (arg == "--batch") t.batch = size_t(std::clamp(v, 1.0, 1048576.0));
    else if (arg == "--lr") s.lr = v;
    else if (arg == "--lr-end") s.lrEnd = v;
    else if (arg == "--lambda") t.lambda = std::clamp(v, 0.0, 1.0);
    else if (arg == "--king-rows-lr") t.kingRowsLr = std::max(0.0, v);
    else if (arg == "--mirror") t.mirror = v != 0;
    else if (arg == "--k") t.k = std::max(1.0, v);
    else if (arg == "--threads") t.threads = std::clamp(int(v), 1, 256);
    else if (arg == "--validation") s.validationPercent = std::clamp(int(v), 0, 50);
    else if (arg == "--max-memory-mb") s.maxMemoryMb = uint64_t(std::max(1.0, v));
    else if (arg == "--seed") t.seed = uint64_t(v);
    else return false;
  }
  if (s.lrEnd < 0)
    s.lrEnd = s.lr / 20;
  return !s.out.empty() && !s.inputs.empty();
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
  return h;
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

}  // namespace

int main(int argc, char* argv[]) {
  Settings s;
  if (!parseArguments(argc, argv, s)) {
    std::fprintf(stderr,
                 "usage: train --out FILE [--epochs N] [--batch N] [--lr X] [--lr-end X] [--king-rows-lr X]\n"
                 "             [--lambda X] [--k X] [--mirror 0|1] [--threads N] [--validation PERCENT]\n"
                 "             [--max-memory-mb N] [--seed N] [--resume] [--keep-epochs] DATA...\n");
    return 2;
  }
  const TrainerSettings& ts = s.trainer;

  // Records, split by game into training and validation positions.
  const std::vector<std::string> files = trainingDataFiles(s.inputs);
  uint64_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    bytes += std::filesystem::file_size(f, ec);
  }
  constexpr uint64_t kRow = FloatNetwork::kRow;
  const uint64_t networkBytes = uint64_t(kFeatureCount) * kRow * 4 * 4 + uint64_t(kFeatureCount) * kRow * 2;
  const uint64_t batchBytes = uint64_t(ts.batch) * (COLOR_NB * kRow * 4 + sizeof(PositionFeatures));
  const uint64_t estimateMb = (bytes * 2 + networkBytes + batchBytes) >> 20;
  if (estimateMb > s.maxMemoryMb) {
    std::fprintf(stderr, "train: about %llu MB needed, more than --max-memory-mb %llu\n",
                 (unsigned long long)estimateMb, (unsigned long long)s.maxMemoryMb);
    return 1;
  }
  std::vector<TrainingRecord> train, validation;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<TrainingRecord> records;
    std::string error;
    if (!readTrainingFiles({ files[i] }, records, error)) {
      std::fprintf(stderr, "train: %s\n", error.c_str());
      return 1;
    }
    for (const TrainingRecord& r : records) {
      (isValidationGame(i, r.game, s.validationPercent) ? validation : train).push_back(r);
    }
  }
  if (train.empty()) {
    std::fprintf(stderr, "train: no training positions\n");
    return 1;
  }
  std::fprintf(stderr, "train: %zu files, %zu training and %zu validation positions, %d threads\n", files.size(),
               train.size(), validation.size(), ts.threads);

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
    if (!trainer.loadCheckpoint(checkpoint, fingerprint, epochsDone)) {
      std::fprintf(stderr, "train: no checkpoint of this run in %s\n", checkpoint.c_str());
      return 1;
    }
    std::fprintf(stderr, "train: resuming after epoch %u\n", epochsDone);
  } else
    std::fprintf(stderr, "train: initial validation loss %.6f\n", trainer.validationLoss(validation).target);

  std::vector<uint32_t> order(train.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  auto shuffleFor = [&](int epoch) {
    std::mt19937_64 rng(splitMix64(ts.seed * 1000003 + uint64_t(epoch)));
    std::shuffle(order.begin(), order.end(), rng);
  };
  // Each epoch shuffles the previous epoch's order: replay the finished ones.
  for (int epoch = 1; epoch <= int(epochsDone); ++epoch) shuffleFor(epoch);

  const size_t stepsPerEpoch = (train.size() + ts.batch - 1) / ts.batch;
  const size_t totalSteps = stepsPerEpoch * size_t(s.epochs);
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
      // A short warm-up keeps the first large steps from driving every
      // clamped unit out of its range for good.
      const double warmUp = std::min(1.0, double(stepIndex + 1) / double(kWarmUpSteps));
      const double lr = warmUp * (s.lrEnd + 0.5 * (s.lr - s.lrEnd) * (1.0 + std::cos(M_PI * progress)));
      lossSum += trainer.step(train, order, first, count, lr);
      done += count;
      const double now = seconds();
      if (now - lastPrint > 0.5 || done == train.size()) {
        printProgress(epoch, s.epochs, done, train.size(), lossSum / double(done),
                      double(done) / std::max(1e-9, now - epochStart));
        lastPrint = now;
      }
    }
    const Losses v = trainer.validationLoss(validation);
    std::fprintf(stderr, "\nepoch %d: training loss %.6f  validation loss %.6f (score %.6f, result %.6f)  %.0fs\n",
                 epoch, lossSum / double(train.size()), v.target, v.score, v.result, seconds());
    char description[256];
    std::snprintf(description, sizeof(description),
                  "Torvane network trained by tools/trainer: %zu positions, epoch %d of %d, lambda %.2f, K %.0f",
                  train.size(), epoch, s.epochs, ts.lambda, ts.k);
    const QuantisedNetwork& q = trainer.quantised();
    for (const std::string& file : { s.out, s.keepEpochs ? epochFile(s.out, epoch) : std::string() })
      if (!file.empty() && !writeNetworkFile(q, description, file)) {
        std::fprintf(stderr, "train: cannot write %s\n", file.c_str());
        return 1;
      }
    if (!trainer.saveCheckpoint(checkpoint, fingerprint, uint32_t(epoch))) {
      std::fprintf(stderr, "train: cannot write %s\n", checkpoint.c_str());
      return 1;
    }
  }
  return 0;
}
