// The trainer's learning state (tools/trainer/trainer.h): its steps learn,
// and its checkpoint carries a run on exactly where it stopped.
#include "tools/trainer/trainer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "support/layer_stack_compare.h"
#include "support/test_random.h"
#include "test_networks.h"

namespace {

using nnue_test::PlayedBoard;

// Positions of random games scored by their end-game material balance from
// the side to move's view: a target any working trainer learns quickly.
std::vector<TrainingRecord> materialRecords(size_t count) {
  // The seed is fixed, so the same count gives the same records on every call and every run. A
  // record is made after each move, so the starting position itself is never one.
  std::vector<TrainingRecord> records;
  TestRandom rng(11);
  for (uint32_t game = 0; records.size() < count; ++game) {
    PlayedBoard pb("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    // A game ends after 80 plies, when no legal move is left or when there are enough records, so
    // 1920 records take at least 24 games.
    for (int ply = 0; ply < 80 && records.size() < count; ++ply) {
      const LegalMoveList moves(pb.board);
      if (moves.size() == 0)
        break;
      pb.play(moves.moves[rng.next() % moves.size()].move);
      Value balance = 0;
      for (Bitboard b = pb.board.pieces(); b;) {
        const Piece pc = pb.board.pieceOn(popLsb(b));
        // Kings need no special case: each side has one, so whatever value they have cancels out.
        balance += colorOf(pc) == pb.board.sideToMove ? pieceValues[EG][pc] : -pieceValues[EG][pc];
      }
      TrainingRecord r = packTrainingRecord(pb.board, balance, game);
      // The balance is from the mover's view but the result is by colour. With Black to move and a
      // positive balance, true == false gives a Black win; with a negative one, false == false
      // gives a White win. Zero is taken out first, as it would otherwise count as a loss for the
      // mover.
      r.result = balance == 0 ? kDraw : (balance > 0) == (pb.board.sideToMove == WHITE) ? kWhiteWins : kBlackWins;
      records.push_back(r);
    }
  }
  return records;
}

std::vector<uint32_t> identityOrder(size_t n) {
  // Trainer::step reads records through an order of indices; this one keeps them as they are, so
  // each step's batch is known.
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
  return order;
}

TrainerSettings smallSettings() {
  TrainerSettings s;
  // The tests make their records in multiples of 64, so each step gets a full batch.
  s.batch = 64;
  s.threads = 2;
  s.kingRowsLr = 0.5;
  return s;
}

// Runs steps [firstStep, endStep) of one epoch over `records`.
void runSteps(Trainer& t, const std::vector<TrainingRecord>& records, size_t firstStep, size_t endStep, double lr) {
  // Step 3 takes records 192 to 255. The caller must keep endStep * batch within the number of
  // records.
  const std::vector<uint32_t> order = identityOrder(records.size());
  const size_t batch = smallSettings().batch;
  for (size_t step = firstStep; step < endStep; ++step) t.step(records, order, step * batch, batch, lr);
}

bool sameNetwork(const QuantisedNetwork& a, const QuantisedNetwork& b) {
  // Compares the integers byte for byte, with no tolerance, so runs that differ only slightly in
  // rounding can be told apart.
  return std::memcmp(a.transformer.get(), b.transformer.get(), sizeof(TransformerParameters)) == 0 &&
         sameLayerStack(a.layers, b.layers);
}

class TrainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests of one process share this path and run one after another; TearDown removes the
    // file so that none finds the checkpoint of another.
    path_ = ::testing::TempDir() + "torvane_trainer_" + std::to_string(getpid()) + ".checkpoint";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(TrainerTest, StepsLowerTheLossOfWhatTheyLearn) {
  const std::vector<TrainingRecord> records = materialRecords(64 * 30);
  Trainer t(smallSettings());
  // Measured on the records that are trained on: the test asks whether steps learn, not whether
  // they generalise.
  const double before = t.validationLoss(records).target;
  // Two passes over the positions.
  runSteps(t, records, 0, 30, 0.001);
  runSteps(t, records, 0, 30, 0.001);
  const double after = t.validationLoss(records).target;
  EXPECT_LT(after, before * 0.5) << before << " -> " << after;
  // 1920 records in batches of 64 are 30 steps a pass, and the count goes on from one call to the
  // next.
  EXPECT_EQ(t.steps(), 60u);
}

// The trainer's checkpoint of `fingerprint`, whatever its epochs and steps.
bool loadCheckpoint(Trainer& trainer, const std::string& path, uint64_t fingerprint, uint32_t& epochsDone) {
  std::string error;
  // Only the fingerprint is given, the other members of CheckpointRun keep their defaults, and the
  // error text is dropped.
  return trainer.loadCheckpoint(path, Trainer::CheckpointRun{ fingerprint }, epochsDone, error);
}

TEST_F(TrainerTest, AResumedRunGoesOnExactlyAsTheUninterruptedOne) {
  const std::vector<TrainingRecord> records = materialRecords(64 * 6);
  Trainer straight(smallSettings());
  runSteps(straight, records, 0, 3, 0.01);
  // Saved halfway, after which the same trainer goes on. The resumed one must take the same steps
  // 3 to 5 and end with identical integers, so the checkpoint has to carry everything that later
  // steps depend on, and two threads must not change the sums.
  ASSERT_TRUE(straight.saveCheckpoint(path_, 42, 1));
  runSteps(straight, records, 3, 6, 0.01);

  Trainer resumed(smallSettings());
  uint32_t epochsDone = 0;
  ASSERT_TRUE(loadCheckpoint(resumed, path_, 42, epochsDone));
  EXPECT_EQ(epochsDone, 1u);
  EXPECT_EQ(resumed.steps(), 3u);
  runSteps(resumed, records, 3, 6, 0.01);
  EXPECT_TRUE(sameNetwork(straight.quantised(), resumed.quantised()));
}

TEST_F(TrainerTest, ACheckpointOfAnotherRunOrATornOneIsRefusedAndChangesNothing) {
  const std::vector<TrainingRecord> records = materialRecords(64 * 2);
  Trainer trained(smallSettings());
  runSteps(trained, records, 0, 2, 0.01);
  ASSERT_TRUE(trained.saveCheckpoint(path_, 42, 3));
  // After a successful save no partial file may be left beside the checkpoint.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".partial"));

  Trainer fresh(smallSettings());
  // Never loads anything: it shows what a trainer with these settings starts as, for the
  // comparison at the end.
  Trainer untouched(smallSettings());
  // Neither the saved value 3 nor 0, so a refused load that wrote to it would show.
  uint32_t epochsDone = 7;
  EXPECT_FALSE(loadCheckpoint(fresh, path_, 43, epochsDone)) << "another run's fingerprint";
  EXPECT_FALSE(loadCheckpoint(fresh, path_ + ".missing", 42, epochsDone));
  const uintmax_t size = std::filesystem::file_size(path_);
  std::filesystem::resize_file(path_, size - 1);
  EXPECT_FALSE(loadCheckpoint(fresh, path_, 42, epochsDone)) << "torn";
  // Writes a whole checkpoint again after the cut. The state is the same, so `size` still fits,
  // and the file is then made 4 bytes too long.
  ASSERT_TRUE(trained.saveCheckpoint(path_, 42, 3));
  std::filesystem::resize_file(path_, size + 4);
  EXPECT_FALSE(loadCheckpoint(fresh, path_, 42, epochsDone)) << "bytes after the end";
  // Checked once after all four refusals, as `fresh` took part in each of them.
  EXPECT_EQ(epochsDone, 7u);
  EXPECT_EQ(fresh.steps(), 0u);
  EXPECT_TRUE(sameNetwork(fresh.quantised(), untouched.quantised()));
}

}  // namespace
