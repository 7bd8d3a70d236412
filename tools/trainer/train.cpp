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
// What is learnt. The evaluate entry turns the network output n into
// v = n * 5 / 4 + 28 for the side to move; the loss is the squared distance
// between sigmoid(v / K) and lambda * sigmoid(score / K) + (1 - lambda) * r,
// where score is the record's search score and r the game's result (1, 1/2,
// 0) from the side to move's view. Every step runs the exact integer forward
// pass of the engine on the freshly quantised masters (so the training and
// validation losses are those of the network the file will hold) and
// propagates the error back through it with straight-through gradients: a
// rounding passes the gradient unchanged, a clamp passes it only inside its
// range. Adam updates the masters; the king-specific transformer rows only
// when a position of the step uses them, and with a smaller step than the
// shared rows, so that they learn only what the shared rows cannot (with a
// few million positions they would otherwise learn the games by heart).
//
// Output: a progress bar on the error stream, one line per epoch with the
// training and validation losses, and the network file after every epoch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/trainer/quantised_network.h"
#include "tools/trainer/training_data.h"

namespace {

struct Settings {
  std::vector<std::string> inputs;
  std::string out;
  int epochs = 8;
  size_t batch = 4096;
  double lr = 0.003;
  double lrEnd = -1.0;
  double lambda = 0.75;
  double kingRowsLr = 0.1;
  bool mirror = true;
  double k = 250.0;
  int threads = 8;
  int validationPercent = 2;
  uint64_t maxMemoryMb = 8000;
  uint64_t seed = 1;
};

constexpr double kAdamBeta1 = 0.9;
constexpr double kAdamBeta2 = 0.999;
constexpr double kAdamEpsilon = 1e-8;
constexpr size_t kRow = FloatNetwork::kRow;
constexpr int kWarmUpSteps = 200;

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Runs body(t) for t in [0, threads) on that many threads and waits.
void parallelFor(int threads, const std::function<void(int)>& body) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(body, t);
  body(0);
  for (std::thread& th : pool) th.join();
}

// The evaluate entry's value of a raw network output, as a real number
// (the training loss) or exactly (the validation loss).
double evaluationOf(double networkOutput) { return networkOutput * 5.0 / 4.0 + 28.0; }
int evaluationOf(int networkOutput) { return networkOutput * 5 / 4 + 28; }

double targetOf(const TrainingRecord& r, const Settings& s) {
  const double whiteResult = r.result / 2.0;
  const double result = r.sideToMove == WHITE ? whiteResult : 1.0 - whiteResult;
  return s.lambda * sigmoid(r.score / s.k) + (1.0 - s.lambda) * result;
}

class Trainer {
 public:
  explicit Trainer(const Settings& s)
      : s(s), threads(s.threads), transformerMoment1(net.transformer.size(), 0.0f),
        transformerMoment2(net.transformer.size(), 0.0f), transformerGradient(net.transformer.size(), 0.0f),
        touched(size_t(kFeatureCount), 0), denseMoment1(FloatNetwork::kDenseSize, 0.0f),
        denseMoment2(FloatNetwork::kDenseSize, 0.0f), features(s.batch),
        sumGradients(s.batch * COLOR_NB * kRow, 0.0f) {
    initialiseNetwork(net, s.seed);
    for (int t = 0; t < threads; ++t) {
      denseGradients.emplace_back(FloatNetwork::kDenseSize, 0.0f);
      touchedRows.emplace_back();
    }
    quantiseAll();
  }

  // One step over records [first, first + count) of `order`; returns the
  // summed loss.
  double step(const std::vector<TrainingRecord>& records, const std::vector<uint32_t>& order, size_t first,
              size_t count, double lr) {
    std::vector<double> losses(size_t(threads), 0.0);
    parallelFor(threads, [&](int t) {
      losses[size_t(t)] = forwardBackward(records, order, first, count, t);
    });
    parallelFor(threads, [&](int t) { accumulateTransformer(count, t); });
    ++stepCount;
    const double scale = 1.0 / double(count);
    parallelFor(threads, [&](int t) { updateParameters(lr, scale, t); });
    clipDenseParameters(net);
    quantiseAll();
    double loss = 0.0;
    for (double l : losses) loss += l;
    return loss;
  }

  // Mean loss of the exact integer network over `records`.
  double validationLoss(const std::vector<TrainingRecord>& records) const {
    if (records.empty())
      return 0.0;
    std::vector<double> losses(size_t(threads), 0.0);
    parallelFor(threads, [&](int t) {
      ForwardTrace trace;
      PositionFeatures f;
      for (size_t i = size_t(t); i < records.size(); i += size_t(threads)) {
        if (!decodeFeatures(records[i], f))
          continue;
        const int v = evaluationOf(int(quantisedForward(q, f, trace)));
        const double d = sigmoid(v / s.k) - targetOf(records[i], s);
        losses[size_t(t)] += d * d;
      }
    });
    double loss = 0.0;
    for (double l : losses) loss += l;
    return loss / double(records.size());
  }

  const QuantisedNetwork& quantised() const { return q; }

 private:
  void quantiseAll() {
    parallelFor(threads, [&](int t) {
      const size_t rows = size_t(kFeatureCount);
      quantiseTransformerRows(net, q, rows * size_t(t) / size_t(threads), rows * size_t(t + 1) / size_t(threads));
    });
    quantiseLayers(net, q);
  }

  // Forward and backward through the layer stack for thread t's share of the
  // batch: dense gradients into the thread's own buffer, the gradient of each
  // position's transformer sums into sumGradients.
  double forwardBackward(const std::vector<TrainingRecord>& records, const std::vector<uint32_t>& order,
                         size_t first, size_t count, int t) {
    std::vector<float>& g = denseGradients[size_t(t)];
    const LayerStackParameters& l = q.layers;
    ForwardTrace trace;
    double loss = 0.0;
    const size_t begin = count * size_t(t) / size_t(threads), end = count * size_t(t + 1) / size_t(threads);
    for (size_t i = begin; i < end; ++i) {
      const TrainingRecord& r = records[order[first + i]];
      PositionFeatures& f = features[i];
      float* sumGradient = &sumGradients[i * COLOR_NB * kRow];
      // Half the positions of a step, chosen afresh every step, are mirrored.
      const bool mirrored = s.mirror && (splitMix64(stepCount << 32 ^ (first + i)) & 1);
      if (!decodeFeatures(r, f, mirrored)) {
        f.count[WHITE] = f.count[BLACK] = 0;
        std::fill(sumGradient, sumGradient + COLOR_NB * kRow, 0.0f);
        continue;
      }
      quantisedForward(q, f, trace);
      const double v = evaluationOf(trace.outputSum / double(kOutputDivisor));
      const double p = sigmoid(v / s.k);
      const double d = p - targetOf(r, s);
      loss += d * d;
      // d loss / d output sum.
      const float gy = float(2.0 * d * p * (1.0 - p) / s.k * 5.0 / 4.0 / kOutputDivisor);

      // Output layer.
      float gHidden2[kHidden2Dimensions];
      g[FloatNetwork::kOutputBiasOffset] += gy * kOutputBiasScale;
      for (int n = 0; n < kHidden2Dimensions; ++n) {
        g[FloatNetwork::kOutputWeightOffset + n] += gy * kOutputWeightScale * trace.hidden2[n];
        gHidden2[n] = gy * l.outputWeights[n];
      }
      // Hidden layer 2: the clamp passes the gradient inside its range only.
      float gHidden1[kHidden1Dimensions] = {};
      for (int n = 0; n < kHidden2Dimensions; ++n) {
        const int32_t shifted = trace.hidden2Sums[n] >> kHiddenShift;
        if (shifted < 0 || shifted >= kActivationMax)
          continue;
        const float gs = gHidden2[n] / float(1 << kHiddenShift);
        g[FloatNetwork::kHidden2BiasOffset + n] += gs * kHiddenBiasScale;
        float* gw = &g[FloatNetwork::kHidden2WeightOffset + size_t(n) * kHidden1Dimensions];
        for (int m = 0; m < kHidden1Dimensions; ++m) {
          gw[m] += gs * kHiddenWeightScale * trace.hidden1[m];
          gHidden1[m] += gs * l.hidden2Weights[n][m];
        }
      }
      // Hidden layer 1.
      float gInputs[kInputDimensions] = {};
      for (int n = 0; n < kHidden1Dimensions; ++n) {
        const int32_t shifted = trace.hidden1Sums[n] >> kHiddenShift;
        if (shifted < 0 || shifted >= kActivationMax || gHidden1[n] == 0.0f)
          continue;
        const float gs = gHidden1[n] / float(1 << kHiddenShift);
        g[FloatNetwork::kHidden1BiasOffset + n] += gs * kHiddenBiasScale;
        float* gw = &g[FloatNetwork::kHidden1WeightOffset + size_t(n) * kInputDimensions];
        const int8_t* w = l.hidden1Weights[n];
        for (int k = 0; k < kInputDimensions; ++k) {
          gw[k] += gs * kHiddenWeightScale * trace.inputs[k];
          gInputs[k] += gs * w[k];
        }
      }
      // The input clamp, then the transformer sums of both perspectives.
      const Color us = f.sideToMove;
      float* gBias = &g[FloatNetwork::kTransformerBiasOffset];
      for (int half = 0; half < 2; ++half) {
        const Color p = half == 0 ? us : ~us;
        float* out = sumGradient + size_t(p) * kRow;
        for (size_t j = 0; j < kRow; ++j) {
          const int16_t sum = trace.sums[p][j];
          out[j] = sum > 0 && sum < kActivationMax ? gInputs[size_t(half) * kRow + j] * kTransformerScale : 0.0f;
          gBias[j] += out[j];
        }
      }
    }
    return loss;
  }

  // The transformer rows: thread t owns the rows whose index is t modulo the
  // thread count; the shared rows collect into the thread's dense gradient.
  void accumulateTransformer(size_t count, int t) {
    std::vector<float>& g = denseGradients[size_t(t)];
    std::vector<uint32_t>& rows = touchedRows[size_t(t)];
    for (size_t i = 0; i < count; ++i) {
      const PositionFeatures& f = features[i];
      for (Color p : { WHITE, BLACK }) {
        const float* gradient = &sumGradients[(i * COLOR_NB + size_t(p)) * kRow];
        for (int k = 0; k < f.count[p]; ++k) {
          const uint32_t row = f.index[p][k];
          if (int(row % uint32_t(threads)) != t)
            continue;
          if (!touched[row]) {
            touched[row] = 1;
            rows.push_back(row);
          }
          float* out = &transformerGradient[size_t(row) * kRow];
          float* shared = g.data() + FloatNetwork::kFactorOffset + size_t(row % FloatNetwork::kFactorRows) * kRow;
          for (size_t j = 0; j < kRow; ++j) {
            out[j] += gradient[j];
            shared[j] += gradient[j];
          }
        }
      }
    }
  }

  void adam(float* w, float* m1, float* m2, float* gradient, size_t n, double lr, double scale) const {
    const double correction1 = 1.0 - std::pow(kAdamBeta1, double(stepCount));
    const double correction2 = 1.0 - std::pow(kAdamBeta2, double(stepCount));
    const float stepSize = float(lr * std::sqrt(correction2) / correction1);
    for (size_t i = 0; i < n; ++i) {
      const float gi = float(gradient[i] * scale);
      m1[i] = float(kAdamBeta1) * m1[i] + float(1.0 - kAdamBeta1) * gi;
      m2[i] = float(kAdamBeta2) * m2[i] + float(1.0 - kAdamBeta2) * gi * gi;
      w[i] -= stepSize * m1[i] / (std::sqrt(m2[i]) + float(kAdamEpsilon));
      gradient[i] = 0.0f;
    }
  }

  void updateParameters(double lr, double scale, int t) {
    // The dense block: thread t sums its slice over all threads' gradients.
    const size_t n = FloatNetwork::kDenseSize;
    const size_t begin = n * size_t(t) / size_t(threads), end = n * size_t(t + 1) / size_t(threads);
    std::vector<float>& total = denseGradients[0];
    for (int other = 1; other < threads; ++other) {
      std::vector<float>& g = denseGradients[size_t(other)];
      for (size_t i = begin; i < end; ++i) {
        total[i] += g[i];
        g[i] = 0.0f;
      }
    }
    adam(&net.dense[begin], &denseMoment1[begin], &denseMoment2[begin], &total[begin], end - begin, lr, scale);
    // The king-specific rows this thread collected.
    for (uint32_t row : touchedRows[size_t(t)]) {
      const size_t at = size_t(row) * kRow;
      adam(&net.transformer[at], &transformerMoment1[at], &transformerMoment2[at], &transformerGradient[at], kRow,
           lr * s.kingRowsLr, scale);
      touched[row] = 0;
    }
    touchedRows[size_t(t)].clear();
  }

  const Settings& s;
  const int threads;
  FloatNetwork net;
  QuantisedNetwork q;
  std::vector<float> transformerMoment1, transformerMoment2, transformerGradient;
  std::vector<uint8_t> touched;
  std::vector<float> denseMoment1, denseMoment2;
  std::vector<std::vector<float>> denseGradients;
  std::vector<std::vector<uint32_t>> touchedRows;
  std::vector<PositionFeatures> features;
  std::vector<float> sumGradients;
  uint64_t stepCount = 0;
};

bool parseNumber(const std::string& text, double& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

bool parseArguments(int argc, char* argv[], Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      s.inputs.push_back(arg);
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
    else if (arg == "--batch") s.batch = size_t(std::clamp(v, 1.0, 1048576.0));
    else if (arg == "--lr") s.lr = v;
    else if (arg == "--lr-end") s.lrEnd = v;
    else if (arg == "--lambda") s.lambda = std::clamp(v, 0.0, 1.0);
    else if (arg == "--king-rows-lr") s.kingRowsLr = std::max(0.0, v);
    else if (arg == "--mirror") s.mirror = v != 0;
    else if (arg == "--k") s.k = std::max(1.0, v);
    else if (arg == "--threads") s.threads = std::clamp(int(v), 1, 256);
    else if (arg == "--validation") s.validationPercent = std::clamp(int(v), 0, 50);
    else if (arg == "--max-memory-mb") s.maxMemoryMb = uint64_t(std::max(1.0, v));
    else if (arg == "--seed") s.seed = uint64_t(v);
    else return false;
  }
  if (s.lrEnd < 0)
    s.lrEnd = s.lr / 20;
  return !s.out.empty() && !s.inputs.empty();
}

std::vector<std::string> dataFiles(const std::vector<std::string>& inputs) {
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
                 "             [--max-memory-mb N] [--seed N] DATA...\n");
    return 2;
  }

  // Records, split by game into training and validation positions.
  const std::vector<std::string> files = dataFiles(s.inputs);
  uint64_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    bytes += std::filesystem::file_size(f, ec);
  }
  const uint64_t networkBytes = uint64_t(kFeatureCount) * kRow * 4 * 4 + uint64_t(kFeatureCount) * kRow * 2;
  const uint64_t batchBytes = uint64_t(s.batch) * (COLOR_NB * kRow * 4 + sizeof(PositionFeatures));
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
      const bool held = splitMix64(uint64_t(i) << 32 | r.game) % 100 < uint64_t(s.validationPercent);
      (held ? validation : train).push_back(r);
    }
  }
  if (train.empty()) {
    std::fprintf(stderr, "train: no training positions\n");
    return 1;
  }
  std::fprintf(stderr, "train: %zu files, %zu training and %zu validation positions, %d threads\n", files.size(),
               train.size(), validation.size(), s.threads);

  // For reference: how well the search score alone predicts the target.
  double scoreLoss = 0.0;
  for (const TrainingRecord& r : validation) {
    const double d = sigmoid(r.score / s.k) - targetOf(r, s);
    scoreLoss += d * d;
  }
  if (!validation.empty())
    std::fprintf(stderr, "train: validation loss of the search score itself %.6f\n",
                 scoreLoss / double(validation.size()));

  Trainer trainer(s);
  std::fprintf(stderr, "train: initial validation loss %.6f\n", trainer.validationLoss(validation));

  std::vector<uint32_t> order(train.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  const size_t stepsPerEpoch = (train.size() + s.batch - 1) / s.batch;
  const size_t totalSteps = stepsPerEpoch * size_t(s.epochs);
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  size_t stepIndex = 0;
  for (int epoch = 1; epoch <= s.epochs; ++epoch) {
    std::mt19937_64 rng(splitMix64(s.seed * 1000003 + uint64_t(epoch)));
    std::shuffle(order.begin(), order.end(), rng);
    const double epochStart = seconds();
    double lossSum = 0.0;
    size_t done = 0;
    double lastPrint = -1.0;
    for (size_t first = 0; first < train.size(); first += s.batch, ++stepIndex) {
      const size_t count = std::min(s.batch, train.size() - first);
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
    const double validationLoss = trainer.validationLoss(validation);
    std::fprintf(stderr, "\nepoch %d: training loss %.6f  validation loss %.6f  %.0fs\n", epoch,
                 lossSum / double(train.size()), validationLoss, seconds());
    char description[256];
    std::snprintf(description, sizeof(description),
                  "Torvane network trained by tools/trainer: %zu positions, epoch %d of %d, lambda %.2f, K %.0f",
                  train.size(), epoch, s.epochs, s.lambda, s.k);
    if (!writeNetworkFile(trainer.quantised(), description, s.out)) {
      std::fprintf(stderr, "train: cannot write %s\n", s.out.c_str());
      return 1;
    }
  }
  return 0;
}
