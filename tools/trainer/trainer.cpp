/*
 * Trains the float network with Adam and validates and checkpoints it. A step runs in phases, and
 * each phase joins its threads before the next begins: forwardBackward produces dense gradients
 * and the gradients of each position's transformer sums, accumulateTransformer scatters the latter
 * to the rows in use, and updateParameters applies and clears both. The masters are then clipped
 * and quantised again, because the next forward pass reads the quantised copy q and not net. No
 * phase takes a lock, since each thread writes only its own slice, rows or buffer.
 */
#include "tools/trainer/trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "eval/weights.h"
#include "tools/trainer/recipe.h"
#include "tools/trainer/record_file.h"

namespace {

constexpr double kAdamBeta1 = 0.9;
constexpr double kAdamBeta2 = 0.999;
constexpr double kAdamEpsilon = 1e-8;
constexpr size_t kRow = FloatNetwork::kRow;

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Runs body(t) for t in [0, threads) on that many threads and waits.
void parallelFor(int threads, const std::function<void(int)>& body) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(body, t);
  // Share 0 runs on the calling thread, so only threads - 1 are started, and a count of 1 starts
  // none.
  body(0);
  for (std::thread& th : pool) th.join();
}

// The evaluate entry's value of a raw network output, as a real number
// (the training loss) or exactly (the validation loss), by the engine's own
// scale.
double evaluationOf(double networkOutput) {
  return networkOutput * Weights::kNetworkMul / Weights::kNetworkDiv + Weights::kNetworkOffset;
}
// The argument's type picks the version: a step passes a double and keeps the fraction, so that
// the loss has a slope, while validation casts to int and gets the engine's rounding.
int evaluationOf(int networkOutput) { return int(Weights::scaledNetworkValue(networkOutput)); }

// The checkpoint file: this header, then the float arrays in the order of
// checkpointArrays, each as long as the trainer's own.
constexpr uint32_t kCheckpointMagic = 0x54435654;  // "TVCT"
constexpr uint32_t kCheckpointVersion = 1;
// The fields add up to 32 bytes without padding: `reserved` fills the four bytes before the 8-byte
// stepCount, so every byte written has a defined value. The struct is stored as it lies in memory,
// so moving a field changes the format.
struct CheckpointHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t fingerprint;
  uint32_t epochsDone;
  uint32_t reserved;
  uint64_t stepCount;
};

}  // namespace

// The moment vectors take their size from net.transformer, which works because net is declared
// before them in the class; members are initialised in that order. The closing quantiseAll is
// needed because both the first step and a validation before any step read q.
Trainer::Trainer(const TrainerSettings& settings)
    : s(settings), threads(settings.threads), transformerMoment1(net.transformer.size(), 0.0f),
      transformerMoment2(net.transformer.size(), 0.0f), transformerGradient(net.transformer.size(), 0.0f),
      touched(size_t(kFeatureCount), 0), denseMoment1(FloatNetwork::kDenseSize, 0.0f),
      denseMoment2(FloatNetwork::kDenseSize, 0.0f), features(s.batch), sumGradients(s.batch * COLOR_NB * kRow, 0.0f) {
  initialiseNetwork(net, s.seed);
  for (int t = 0; t < threads; ++t) {
    denseGradients.emplace_back(FloatNetwork::kDenseSize, 0.0f);
    touchedRows.emplace_back();
  }
  quantiseAll();
}

double Trainer::scoreTargetOf(const TrainingRecord& r) const { return sigmoid(r.score / s.k); }

double Trainer::resultOf(const TrainingRecord& r) const {
  const double whiteResult = r.result / 2.0;
  return r.sideToMove == WHITE ? whiteResult : 1.0 - whiteResult;
}

// With lambda 0.75, a score target of 0.6 and a lost game, the target is 0.75 * 0.6 + 0.25 * 0 =
// 0.45.
double Trainer::targetOf(const TrainingRecord& r) const {
  return s.lambda * scoreTargetOf(r) + (1.0 - s.lambda) * resultOf(r);
}

// `count` must be at least 1, because the gradient scale divides by it, and at most s.batch, the
// number of slots in features and sumGradients. All gradient buffers are zero on entry and are
// left zero again by updateParameters.
double Trainer::step(const std::vector<TrainingRecord>& records, const std::vector<uint32_t>& order, size_t first,
                     size_t count, double lr) {
  std::vector<double> losses(size_t(threads), 0.0);
  parallelFor(threads, [&](int t) { losses[size_t(t)] = forwardBackward(records, order, first, count, t); });
  parallelFor(threads, [&](int t) { accumulateTransformer(count, t); });
  // Counted after the forward pass, which picks the mirrored positions by the old value, and
  // before the update, where a count of 0 would make Adam's bias correction divide by zero.
  ++stepCount;
  const double scale = 1.0 / double(count);
  parallelFor(threads, [&](int t) { updateParameters(lr, scale, t); });
  // Clipping comes first so that q is made from the clipped masters.
  clipDenseParameters(net);
  quantiseAll();
  double loss = 0.0;
  for (double l : losses) loss += l;
  return loss;
}

// Thread t takes records t, t + threads, t + 2 * threads and so on, with a trace, features and
// sums of its own, so q and the records are only read concurrently. An empty list gives zero
// losses.
Losses Trainer::validationLoss(const std::vector<TrainingRecord>& records) const {
  if (records.empty())
    return {};
  std::vector<Losses> sums(static_cast<size_t>(threads));
  std::vector<size_t> counts(static_cast<size_t>(threads), 0);
  parallelFor(threads, [&](int t) {
    ForwardTrace trace;
    PositionFeatures f;
    Losses& sum = sums[size_t(t)];
    for (size_t i = size_t(t); i < records.size(); i += size_t(threads)) {
      if (!decodeFeatures(records[i], f))
        continue;
      ++counts[size_t(t)];
      const double p = sigmoid(evaluationOf(int(quantisedForward(q, f, trace))) / s.k);
      const double d = p - targetOf(records[i]), ds = p - scoreTargetOf(records[i]), dr = p - resultOf(records[i]);
      sum.target += d * d;
      sum.score += ds * ds;
      sum.result += dr * dr;
    }
  });
  // Over the positions only: a record that is none counts nowhere.
  size_t count = 0;
  for (size_t c : counts) count += c;
  Losses mean;
  // With no decodable record the means stay zero instead of becoming 0 / 0.
  if (count == 0)
    return mean;
  for (const Losses& sum : sums) {
    mean.target += sum.target / double(count);
    mean.score += sum.score / double(count);
    mean.result += sum.result / double(count);
  }
  return mean;
}

void Trainer::quantiseAll() {
  parallelFor(threads, [&](int t) {
    const size_t rows = size_t(kFeatureCount);
    // The bounds of neighbouring threads meet exactly, with no gap or overlap: 10 rows over 4
    // threads would give 0-2, 2-5, 5-7 and 7-10, each end exclusive.
    quantiseTransformerRows(net, q, rows * size_t(t) / size_t(threads), rows * size_t(t + 1) / size_t(threads));
  });
  quantiseLayers(net, q);
}

// Forward and backward through the layer stack for thread t's share of the
// batch: dense gradients into the thread's own buffer, the gradient of each
// position's transformer sums into sumGradients.
double Trainer::forwardBackward(const std::vector<TrainingRecord>& records, const std::vector<uint32_t>& order,
                                size_t first, size_t count, int t) {
  std::vector<float>& g = denseGradients[size_t(t)];
  const LayerStackParameters& l = q.layers;
  ForwardTrace trace;
  double loss = 0.0;
  // Positions are split into contiguous slices, so features[i] and the block of sumGradients for i
  // have a single writer.
  const size_t begin = count * size_t(t) / size_t(threads), end = count * size_t(t + 1) / size_t(threads);
  for (size_t i = begin; i < end; ++i) {
    const TrainingRecord& r = records[order[first + i]];
    PositionFeatures& f = features[i];
    float* sumGradient = &sumGradients[i * COLOR_NB * kRow];
    // Half the positions of a step, chosen afresh every step, are mirrored.
    const bool mirrored = s.mirror && (splitMix64(stepCount << 32 ^ (first + i)) & 1);
    if (!decodeFeatures(r, f, mirrored)) {
      // Both buffers still hold the previous batch, so the slot must be emptied or
      // accumulateTransformer would add old gradients to old rows. The position still counts in
      // the step's divisor.
      f.count[WHITE] = f.count[BLACK] = 0;
      std::fill(sumGradient, sumGradient + COLOR_NB * kRow, 0.0f);
      continue;
    }
    quantisedForward(q, f, trace);
    const double v = evaluationOf(trace.outputSum / double(kOutputDivisor));
    const double p = sigmoid(v / s.k);
    const double d = p - targetOf(r);
    loss += d * d;
    // d loss / d output sum.
    const float gy =
        float(2.0 * d * p * (1.0 - p) / s.k * Weights::kNetworkMul / Weights::kNetworkDiv / kOutputDivisor);

    // Output layer.
    float gHidden2[kHidden2Dimensions];
    // Here and below, the scale constants turn a gradient per unit of the integer parameter into
    // one per unit of the float master that Adam updates.
    g[FloatNetwork::kOutputBiasOffset] += gy * kOutputBiasScale;
    for (int n = 0; n < kHidden2Dimensions; ++n) {
      g[FloatNetwork::kOutputWeightOffset + n] += gy * kOutputWeightScale * trace.hidden2[n];
      // Propagated through the quantised weight, the one the forward pass used, not through the
      // master.
      gHidden2[n] = gy * l.outputWeights[n];
    }
    // Hidden layer 2: the clamp passes the gradient inside its range only.
    float gHidden1[kHidden1Dimensions] = {};
    for (int n = 0; n < kHidden2Dimensions; ++n) {
      // The range is tested on the shifted sum, with 0 inside and kActivationMax outside. A neuron
      // beyond it gets no gradient for its weights or bias and passes none down.
      const int32_t shifted = trace.hidden2Sums[n] >> kHiddenShift;
      if (shifted < 0 || shifted >= kActivationMax)
        continue;
      // The shift is treated as a plain division by a power of two, ignoring the bits it drops.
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
      // The extra test for a zero gradient only saves the long inner loop, whose additions would
      // all be zero.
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
    // The inputs are ordered by side to move first, but sumGradient is indexed by colour, as
    // accumulateTransformer reads it. With Black to move, the first half of gInputs goes to the
    // BLACK row.
    for (int half = 0; half < 2; ++half) {
      const Color p = half == 0 ? us : ~us;
      float* out = sumGradient + size_t(p) * kRow;
      for (size_t j = 0; j < kRow; ++j) {
        const int16_t sum = trace.sums[p][j];
        // Unlike in the hidden layers, a sum of exactly 0 passes nothing. Each element is
        // assigned, zeros included, which also overwrites what the last batch left.
        out[j] = sum > 0 && sum < kActivationMax ? gInputs[size_t(half) * kRow + j] * kTransformerScale : 0.0f;
        // Both perspectives add to the same biases.
        gBias[j] += out[j];
      }
    }
  }
  return loss;
}

// The transformer rows: thread t owns the rows whose index is t modulo the
// thread count. A shared row's gradient is the sum of the gradients of the
// king-specific rows that it serves, collected once per row into the
// thread's dense gradient.
void Trainer::accumulateTransformer(size_t count, int t) {
  // Each thread walks the whole batch and picks out its own rows, so two threads never add to one
  // row and no lock is needed. It must run after every forwardBackward has finished, as it reads
  // all positions' gradients.
  std::vector<uint32_t>& rows = touchedRows[size_t(t)];
  for (size_t i = 0; i < count; ++i) {
    const PositionFeatures& f = features[i];
    for (Color p : { WHITE, BLACK }) {
      const float* gradient = &sumGradients[(i * COLOR_NB + size_t(p)) * kRow];
      for (int k = 0; k < f.count[p]; ++k) {
        const uint32_t row = f.index[p][k];
        // With 8 threads, row 19 belongs to thread 3.
        if (int(row % uint32_t(threads)) != t)
          continue;
        // The flag keeps a row from being listed twice, which would add its gradient to the shared
        // row twice. Flags are whole bytes, so threads may set neighbouring ones at the same time.
        if (!touched[row]) {
          touched[row] = 1;
          rows.push_back(row);
        }
        float* out = &transformerGradient[size_t(row) * kRow];
        for (size_t j = 0; j < kRow; ++j) out[j] += gradient[j];
      }
    }
  }
  std::vector<float>& g = denseGradients[size_t(t)];
  for (uint32_t row : rows) {
    const float* gradient = &transformerGradient[size_t(row) * kRow];
    // Rows whose indices differ by a multiple of kFactorRows map to one shared row. It lies in the
    // dense block, so it is updated with the other dense parameters and at the full step size.
    float* shared = g.data() + FloatNetwork::kFactorOffset + size_t(row % FloatNetwork::kFactorRows) * kRow;
    for (size_t j = 0; j < kRow; ++j) shared[j] += gradient[j];
  }
}

// One Adam update of n values, with the bias corrections folded into the step size. At stepCount 1
// they are 0.1 and 0.001, so a value moves by about lr whatever the size of its gradient: 0.1g *
// 0.316 / (0.0316|g|) is 1 in size. The corrections follow the global step count, while a king row
// that no position uses keeps its moments undecayed.
void Trainer::adam(float* w, float* m1, float* m2, float* gradient, size_t n, double lr, double scale) const {
  const double correction1 = 1.0 - std::pow(kAdamBeta1, double(stepCount));
  const double correction2 = 1.0 - std::pow(kAdamBeta2, double(stepCount));
  const float stepSize = float(lr * std::sqrt(correction2) / correction1);
  for (size_t i = 0; i < n; ++i) {
    const float gi = float(gradient[i] * scale);
    m1[i] = float(kAdamBeta1) * m1[i] + float(1.0 - kAdamBeta1) * gi;
    m2[i] = float(kAdamBeta2) * m2[i] + float(1.0 - kAdamBeta2) * gi * gi;
    w[i] -= stepSize * m1[i] / (std::sqrt(m2[i]) + float(kAdamEpsilon));
    // Cleared as it is consumed, since the next step adds to this buffer.
    gradient[i] = 0.0f;
  }
}

void Trainer::updateParameters(double lr, double scale, int t) {
  // The dense block: thread t sums its slice over all threads' gradients.
  const size_t n = FloatNetwork::kDenseSize;
  const size_t begin = n * size_t(t) / size_t(threads), end = n * size_t(t + 1) / size_t(threads);
  std::vector<float>& total = denseGradients[0];
  // The buffers are added in thread order, so the rounding of the sums does not depend on timing.
  // Each is cleared here, except buffer 0, which holds the total and is cleared by adam.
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
    // Only the listed rows are reset, so the cost follows the rows in use and not the size of the
    // table.
    touched[row] = 0;
  }
  touchedRows[size_t(t)].clear();
}

// The first piece points into image.header and the rest into the trainer's vectors. Moving the
// image keeps that buffer, but a copy's pieces would still point at the header of the image it was
// copied from.
Trainer::CheckpointImage Trainer::checkpointImage(uint64_t fingerprint, uint32_t epochsDone) const {
  const CheckpointHeader header = { kCheckpointMagic, kCheckpointVersion, fingerprint, epochsDone, 0, stepCount };
  CheckpointImage image;
  image.header.resize(sizeof(header));
  std::memcpy(image.header.data(), &header, sizeof(header));
  // Written as it is made, without an image of the whole file in memory.
  image.pieces = { { image.header.data(), image.header.size() } };
  // The order must match `arrays` in loadCheckpoint. Gradients are left out because they are zero
  // between steps.
  for (const std::vector<float>* v :
       { &net.transformer, &net.dense, &transformerMoment1, &transformerMoment2, &denseMoment1, &denseMoment2 })
    image.pieces.push_back({ v->data(), v->size() * sizeof(float) });
  return image;
}

bool Trainer::saveCheckpoint(const std::string& path, uint64_t fingerprint, uint32_t epochsDone) const {
  const CheckpointImage image = checkpointImage(fingerprint, epochsDone);
  std::string error;
  return writeFileReplacing(path, image.pieces, error);
}

// Everything is read into local buffers and checked before the trainer is touched. `epochsDone` is
// written only on success.
bool Trainer::loadCheckpoint(const std::string& path, const CheckpointRun& run, uint32_t& epochsDone,
                             std::string& error) {
  BinaryFileReader in(path);
  if (!in.isOpen()) {
    error = in.openFailure();
    return false;
  }
  FloatNetwork loaded;
  std::vector<float> m1(transformerMoment1.size()), m2(transformerMoment2.size()), d1(denseMoment1.size()),
      d2(denseMoment2.size());
  const struct {
    std::vector<float>* values;
    const char* what;
    bool moment2;  // a second moment: never below zero
  } arrays[] = {
    { &loaded.transformer, "the transformer's king rows", false }, { &loaded.dense, "the other weights", false },
    { &m1, "the king rows' first moments", false },                { &m2, "the king rows' second moments", true },
    { &d1, "the other weights' first moments", false },            { &d2, "the other weights' second moments", true },
  };
  uint64_t expected = sizeof(CheckpointHeader);
  for (const auto& a : arrays) expected += a.values->size() * sizeof(float);
  const std::string size = std::to_string(in.size()) + " bytes";
  CheckpointHeader header{};
  // The first test that fails gives the message, so the order matters. The magic comes before the
  // size, so that a foreign file is not called cut short, and the version too, as another version
  // may have another length. The fields after it are trusted only once the size matches. As an
  // example of the last test, 3 finished epochs of 500 steps must come with a stepCount of 1500.
  if (in.size() == 0)
    error = path + " is empty: no checkpoint";
  else if (!in.read(&header, std::min<size_t>(sizeof(header), size_t(in.size()))) && in.failed())
    error = "cannot read " + path;
  else if (in.lastRead() < sizeof(header.magic) || header.magic != kCheckpointMagic)
    error = path + " is no checkpoint of train: it does not begin as one";
  else if (in.lastRead() == sizeof(header) && header.version != kCheckpointVersion)
    error = path + " is a checkpoint of another version (" + std::to_string(header.version) + ", this train's is " +
            std::to_string(kCheckpointVersion) + ")";
  else if (in.size() != expected)
    error = path +
            (in.size() < expected ? " is cut short: " + size + " of the " : " is too long: " + size + ", not the ") +
            std::to_string(expected) + " of a checkpoint";
  else if (header.fingerprint != run.fingerprint)
    error = path + " is the checkpoint of another run (other settings or other data): resume with the command and "
                   "data of the run that wrote it";
  else if (header.epochsDone == 0 || header.epochsDone > run.epochs)
    error = path + " holds " + std::to_string(header.epochsDone) + " finished epochs: none of this run's 1 to " +
            std::to_string(run.epochs);
  else if (run.stepsPerEpoch > 0 && header.stepCount != uint64_t(header.epochsDone) * run.stepsPerEpoch)
    error = path + " holds " + std::to_string(header.stepCount) + " steps, not the " +
            std::to_string(run.stepsPerEpoch) + " an epoch of its " + std::to_string(header.epochsDone) +
            " finished epochs";
  for (size_t i = 0; i < std::size(arrays) && error.empty(); ++i) {
    std::vector<float>& v = *arrays[i].values;
    if (!in.read(v.data(), v.size() * sizeof(float))) {
      error = "cannot read " + path;
      break;
    }
    // A NaN compares false with 0, so finiteness needs its own test. A negative second moment
    // would make adam's square root NaN.
    const auto bad = std::find_if(v.begin(), v.end(),
                                  [&](float x) { return !std::isfinite(x) || (arrays[i].moment2 && x < 0.0f); });
    if (bad != v.end())
      error = path + " holds " +
              (std::isfinite(*bad) ? "a second moment below zero" : "a value that is not a finite number") + " (" +
              shortestReal(double(*bad)) + ", value " + std::to_string(bad - v.begin()) + " of " + arrays[i].what +
              "): no step can go on from it";
  }
  if (error.empty() && !in.atEnd())
    error = "cannot read " + path;
  if (!error.empty())
    return false;
  // From here on the trainer changes, and the values move over together: masters without their own
  // moments and step count would not continue the same run.
  net = std::move(loaded);
  transformerMoment1 = std::move(m1);
  transformerMoment2 = std::move(m2);
  denseMoment1 = std::move(d1);
  denseMoment2 = std::move(d2);
  stepCount = header.stepCount;
  epochsDone = header.epochsDone;
  // The file holds only the float masters, so q must be rebuilt from them.
  quantiseAll();
  return true;
}
