// One training run's learning state and its steps: the float masters, their
// Adam moments and the step count, the forward and backward pass of a batch,
// the validation loss, and the checkpoint file that lets an interrupted run
// go on where it stopped.
//
// What is learnt. The evaluate entry turns the network output n into
// v = n * 5 / 4 + 28 for the side to move (the scale of eval/weights.h, which
// the trainer uses too); the loss is the squared distance
// between sigmoid(v / K) and lambda * sigmoid(score / K) + (1 - lambda) * r,
// where score is the record's search score and r the game's result (1, 1/2,
// 0) from the side to move's view. Every step runs the exact integer forward
// pass of the engine on the freshly quantised masters (so the training and
// validation losses are those of the network the file will hold) and
// propagates the error back through it with straight-through gradients: a
// rounding passes the gradient unchanged, a clamp passes it only inside its
// range. Adam updates the masters; the king-specific transformer rows only
// when a position of the step uses them, and with a smaller step than the
// shared rows, so that they learn only what the shared rows cannot.
//
// A Trainer is used from one thread at a time; it runs its own worker threads
// inside `step` and `validationLoss`. Its results depend on the thread count
// (the order in which the threads' gradients are added), never on timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/trainer/file_writes.h"
#include "tools/trainer/numbers.h"
#include "tools/trainer/quantised_network.h"
#include "tools/trainer/training_data.h"

// Mean squared distances of the network's sigmoid(v / K) over some positions:
// to the loss target, and to its two parts alone (the search score's
// sigmoid, the game result). The last two compare runs of different lambda.
struct Losses {
  double target = 0.0;
  double score = 0.0;
  double result = 0.0;
};

// The range of K that train and eval_loss take: internal units per sigmoid
// unit, at least 1 and at most 10000 (beyond, every score is near a draw).
constexpr RealRange kKRange = { 1.0, true, 10000.0 };

// The most epochs a run may have (train's --epochs).
constexpr uint32_t kMostEpochs = 100000;

struct TrainerSettings {
  size_t batch = 4096;
  double lambda = 0.75;
  double kingRowsLr = 0.1;  // the king-specific rows' share of the step size
  bool mirror = true;       // mirror half the positions of every step
  double k = 250.0;         // internal units per sigmoid unit
  int threads = 8;
  uint64_t seed = 1;        // initial weights
};

class Trainer {
 public:
  explicit Trainer(const TrainerSettings& s);

  // One Adam step over records[order[first .. first + count)) with step size
  // `lr`; returns the summed loss of those positions.
  double step(const std::vector<TrainingRecord>& records, const std::vector<uint32_t>& order, size_t first,
              size_t count, double lr);

  // The losses of the exact integer network over `records`.
  Losses validationLoss(const std::vector<TrainingRecord>& records) const;

  // The loss target of a record, and its parts.
  double targetOf(const TrainingRecord& r) const;
  double scoreTargetOf(const TrainingRecord& r) const;
  double resultOf(const TrainingRecord& r) const;

  const QuantisedNetwork& quantised() const { return q; }
  uint64_t steps() const { return stepCount; }

  // The checkpoint: masters, moments and step count, with `fingerprint` (the
  // run's settings and data) and the number of finished epochs. Written as
  // every file of the tools is (a temporary file of its own beside `path`,
  // flushed to the disk and renamed over it; see writeFileReplacing), read
  // through the tools' one reader.
  bool saveCheckpoint(const std::string& path, uint64_t fingerprint, uint32_t epochsDone) const;
  // The checkpoint file's bytes as they would be saved, in pieces of the
  // trainer's own memory (valid while the trainer does not change).
  struct CheckpointImage {
    std::vector<unsigned char> header;
    std::vector<FilePiece> pieces;
  };
  CheckpointImage checkpointImage(uint64_t fingerprint, uint32_t epochsDone) const;
  // What a run asks of the checkpoint it resumes: its fingerprint, its epoch
  // count (the finished epochs are 1 to it) and its steps an epoch (a
  // finished epoch's count of steps; 0: not asked).
  struct CheckpointRun {
    uint64_t fingerprint = 0;
    uint32_t epochs = kMostEpochs;
    uint64_t stepsPerEpoch = 0;
  };
  // Loading fails, leaving the trainer unchanged, with the reason naming the
  // file in `error`, for a file that cannot be opened or read ("cannot open
  // PATH: a symbolic link loop"), is empty, is no checkpoint, is cut short or
  // too long, is of another version or another run, holds finished epochs or
  // a step count that is none of this run's, or holds values that are not
  // finite numbers (or second moments below zero), which no step can use.
  bool loadCheckpoint(const std::string& path, const CheckpointRun& run, uint32_t& epochsDone, std::string& error);

 private:
  void quantiseAll();
  double forwardBackward(const std::vector<TrainingRecord>& records, const std::vector<uint32_t>& order,
                         size_t first, size_t count, int t);
  void accumulateTransformer(size_t count, int t);
  void adam(float* w, float* m1, float* m2, float* gradient, size_t n, double lr, double scale) const;
  void updateParameters(double lr, double scale, int t);

  const TrainerSettings s;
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
