// How well a static evaluation predicts the held-out positions of training
// data: the engine's evaluate entry, with the classical evaluation or with a
// network, scored as the trainer scores its network.
//
// Usage: eval_loss [--eval-file FILE] [--k K] [--validation PERCENT] DATA...
//
// DATA and the held-out games are chosen as train chooses them (give the same
// DATA in the same order and the same --validation), so the figures compare
// with the trainer's validation losses. Printed: the mean squared distance of
// sigmoid(evaluate / K) to sigmoid(search score / K) and to the game result
// (1, 1/2, 0 for the side to move), and the search score's own distance to
// the result for reference; then the scale of the evaluation against the
// search score (mean magnitudes, and the least-squares slope of evaluate on
// the score through the origin). The arguments and files are read as train
// reads them (the same numbers and command line, the same checks: a file
// reached twice is refused before any work, a file that is not training
// data, whose games go backwards or whose first game is not the one its
// folder's record names is refused by name, and so is a folder's record that
// cannot be read as one; records that are no position are left out and
// counted, a folder's files that are not its worker files are passed over
// and named), and the network of --eval-file is checked before anything
// else, with the reason when it cannot be used. `eval_loss --help` lists the
// options.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "eval/evaluate.h"
#include "frontend/engine.h"
#include "frontend/uci.h"
#include "nnue/network.h"
#include "nnue/nnue.h"
#include "protocol/options.h"
#include "search/thread.h"
#include "tools/quiet_engine.h"
#include "tools/trainer/arguments.h"
#include "tools/trainer/numbers.h"
#include "tools/trainer/quantised_network.h"
#include "tools/trainer/trainer.h"
#include "tools/trainer/training_data.h"

namespace {

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

constexpr const char* kUsage =
    "usage: eval_loss [--eval-file FILE] [--k K] [--validation PERCENT] DATA...\n"
    "       eval_loss --help\n";

constexpr const char* kHelpText =
    "usage: eval_loss [--eval-file FILE] [--k K] [--validation PERCENT] DATA...\n"
    "Measures the evaluate entry's loss on the held-out positions of DATA, as train holds them out.\n"
    "  DATA               record files, or folders written by datagen, as train takes them (the\n"
    "                     same order and --validation hold out the same games); each file once\n"
    "  --eval-file FILE   a network to evaluate with (default: the classical evaluation)\n"
    "  --k K              internal units per sigmoid unit (default 250; 1 to 10000)\n"
    "  --validation N     per cent of the games held out (default 2; 0 to 50)\n"
    "  --help             this text\n"
    "Numbers are decimal, without blanks, signs or hex.\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Reading records counts pieces, which without the population-count
  // instruction goes through a table that must be filled first.
  initBitboards();
  std::string evalFile;
  double k = 250.0;
  int validationPercent = 2;
  std::vector<std::string> inputs;
  std::string error;
  // The ranges train takes, read as train reads them.
  const std::vector<ToolOption> options = {
    textOption("--eval-file", evalFile),
    realOption("--k", kKRange, [&](double v, const std::string&) { k = v; }),
    wholeOption("--validation", 0, 50, [&](uint64_t n) { validationPercent = int(n); }),
  };
  switch (readCommandLine(argc, argv, options, &inputs, error)) {
    case ArgumentsRead::kRun: break;
    case ArgumentsRead::kHelp: std::cout << kHelpText; return 0;
    case ArgumentsRead::kWrong: std::cerr << "eval_loss: " << error << "\n" << kUsage; return 2;
  }
  if (inputs.empty()) {
    std::cerr << "eval_loss: no DATA\n" << kUsage;
    return 2;
  }
  // The network is checked before the engine starts, with the reason.
  if (!evalFile.empty() && !checkNetworkFile(evalFile, error)) {
    std::cerr << "eval_loss: --eval-file: " << error << "\n";
    return 1;
  }
  const std::vector<TrainingInput> listed = listTrainingInputs(inputs);
  std::vector<std::string> notes;
  const bool usable = checkTrainingInputs(listed, notes, error);
  for (const std::string& note : notes) std::cerr << "eval_loss: " << note << "\n";
  if (!usable) {
    std::cerr << "eval_loss: " << error << "\n";
    return 1;
  }

  static NullBuffer nullBuffer;
  std::streambuf* console = std::cout.rdbuf(&nullBuffer);
  startEngine();
  runSetOption("setoption name Threads value 1");
  if (evalFile.empty())
    runSetOption("setoption name Use NNUE value false");
  else {
    runSetOption("setoption name EvalFile value " + evalFile);
    runSetOption("setoption name Use NNUE value true");
  }
  initNnueFromOptions();
  std::cout.rdbuf(console);
  if (!evalFile.empty() && loadedNetworkName != evalFile) {
    std::cerr << "eval_loss: --eval-file: the engine cannot load the network file " << evalFile << "\n";
    return 1;
  }
  // The terms a search turns on at its start.
  evalPiecesEnabled = evalWinnableEnabled = evalImbalanceEnabled = true;

  double scoreLoss = 0.0, resultLoss = 0.0, searchResultLoss = 0.0;
  double evalTimesScore = 0.0, scoreSquared = 0.0, evalMagnitude = 0.0, scoreMagnitude = 0.0;
  uint64_t count = 0, badRecords = 0, unplayable = 0;
  size_t i = 0;
  for (const TrainingInput& in : listed) {
    for (size_t j = 0; j < in.files.size(); ++j, ++i) {
      std::vector<TrainingRecord> records;
      TrainingFileCheck check;
      std::vector<std::string> fileNotes;
      const bool read = readInputFile(in, j, records, check, fileNotes, error);
      for (const std::string& note : fileNotes) std::cerr << "eval_loss: " << note << "\n";
      if (!read) {
        std::cerr << "eval_loss: " << error << "\n";
        return 1;
      }
      badRecords += check.badRecords;
      for (const TrainingRecord& r : records) {
        if (!isValidationGame(i, r.game, validationPercent))
          continue;
        BoardState state;
        Board board;
        if (!board.setFromFen(trainingRecordFen(r), false, &state, threadPool.main())) {
          ++unplayable;
          continue;
        }
        const Value v = evaluate(board);
        evalTimesScore += double(v) * r.score;
        scoreSquared += double(r.score) * r.score;
        evalMagnitude += std::abs(v);
        scoreMagnitude += std::abs(r.score);
        const double p = sigmoid(v / k), score = sigmoid(r.score / k);
        const double result = r.sideToMove == 0 ? r.result / 2.0 : 1.0 - r.result / 2.0;
        scoreLoss += (p - score) * (p - score);
        resultLoss += (p - result) * (p - result);
        searchResultLoss += (score - result) * (score - result);
        ++count;
      }
    }
  }
  if (unplayable > 0)
    std::cerr << "eval_loss: " << unplayable << " held-out records are no position the engine can set up, left out\n";
  if (!count) {
    std::cerr << "eval_loss: no held-out positions\n";
    return 1;
  }
  if (badRecords > 0)
    std::cerr << "eval_loss: " << badRecords << " records in all left out as no position\n";
  std::printf("%s: %llu held-out positions, score loss %.6f, result loss %.6f (search score: result loss %.6f)\n",
              evalFile.empty() ? "classical" : evalFile.c_str(), (unsigned long long)count,
              scoreLoss / double(count), resultLoss / double(count), searchResultLoss / double(count));
  std::printf("mean |evaluate| %.1f, mean |score| %.1f, slope of evaluate on score %.3f\n",
              evalMagnitude / double(count), scoreMagnitude / double(count),
              scoreSquared > 0 ? evalTimesScore / scoreSquared : 0.0);
  stopEngine();
  return 0;
}
