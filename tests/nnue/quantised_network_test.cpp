// The trainer's side of the network (tools/trainer): its records and features,
// its quantisation, its network file, and its integer forward pass, which must
// give exactly the engine's evaluation.
#include "tools/trainer/quantised_network.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nnue/features.h"
#include "nnue/network.h"
#include "nnue/nnue.h"
#include "support/layer_stack_compare.h"
#include "test_networks.h"
#include "tools/trainer/training_data.h"

namespace {

using nnue_test::PlayedBoard;

// The trainer's value of the board's position: packed as datagen packs it,
// decoded, and run through the trainer's forward pass.
int trainerValue(const QuantisedNetwork& net, const Board& b) {
  PositionFeatures f;
  // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form. The
  // streamed FEN tells which position failed.
  EXPECT_TRUE(decodeFeatures(packTrainingRecord(b, 0, 0), f)) << b.toFen();
  ForwardTrace trace;
  return quantisedForward(net, f, trace);
}

// The tests need variety here: entries 2 and 3 differ only in the side to move, and others have
// few pieces or very lopsided material. The game test starts from entry 2, so keep its place when
// adding positions.
constexpr const char* kPositions[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
  "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
  "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
  "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
  "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
  "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
  "8/8/8/4k3/8/8/8/4K3 w - - 0 1",    // kings only: the biases alone
  "4k3/P7/8/8/8/8/8/4K3 w - - 0 1",
  "Q3k3/8/8/8/8/8/8/4K3 b - - 0 1",
  "k7/8/8/8/8/8/8/1QQQKQQ1 w - - 0 1",  // far outside anything the network saw
};

class SmallTrainedNetworkTest : public ::testing::Test {
 protected:
  // The same file is read twice by separate code: here by the trainer's reader, and in SetUp by
  // the engine's loader. Any difference in how they read it would show as different evaluations.
  static void SetUpTestSuite() {
    trainer_ = new QuantisedNetwork;
    ASSERT_TRUE(readNetworkFile(TORVANE_SMALL_TRAINED_NETWORK, *trainer_));
  }
  static void TearDownTestSuite() { delete trainer_; }
  void SetUp() override {
    // The name and the switch are saved before loading and put back in TearDown. The blocks are
    // not: the small network stays in networkBlocks after the test.
    savedName_ = loadedNetworkName;
    savedEnabled_ = networkEnabled;
    ASSERT_TRUE(loadNetwork(TORVANE_SMALL_TRAINED_NETWORK));
    networkEnabled = true;
  }
  void TearDown() override {
    networkEnabled = savedEnabled_;
    loadedNetworkName = savedName_;
  }

  static QuantisedNetwork* trainer_;
  std::string savedName_;
  bool savedEnabled_ = false;
};

QuantisedNetwork* SmallTrainedNetworkTest::trainer_ = nullptr;

TEST_F(SmallTrainedNetworkTest, EngineEvaluationEqualsTheTrainersForwardPass) {
  int distinct = 0, previous = 0;
  for (const char* fen : kPositions) {
    PlayedBoard pb(fen);
    const int engine = nnueEvaluate(pb.board);
    EXPECT_EQ(engine, trainerValue(*trainer_, pb.board)) << fen;
    // Counts changes from one position to the next, not different values: 5, 7, 5 counts as three.
    // A first value of 0 would not count, as previous starts at 0. More than 8 means at least 9 of
    // the 13 positions.
    distinct += engine != previous;
    previous = engine;
  }
  // A network that answers one value everywhere would prove little.
  EXPECT_GT(distinct, 8);
}

TEST_F(SmallTrainedNetworkTest, IncrementallyUpdatedValuesEqualTheTrainersThroughAGame) {
  for (uint64_t seed : { 1, 2, 3 }) {
    // A middlegame with captures and castling rights for both sides, so random play soon reaches
    // many kinds of move.
    PlayedBoard pb(kPositions[2]);
    TestRandom rng(seed);
    for (int ply = 0; ply < 120; ++ply) {
      const LegalMoveList moves(pb.board);
      if (moves.size() == 0)
        break;
      pb.play(moves.moves[rng.next() % moves.size()].move);
      // The engine evaluates after every move and can build on the position before, while the
      // trainer decodes each position from nothing. ASSERT stops at the first position that
      // differs, which is the one whose move to look at.
      ASSERT_EQ(nnueEvaluate(pb.board), trainerValue(*trainer_, pb.board)) << pb.board.toFen();
    }
  }
}

TEST(QuantisedNetworkFileTest, WrittenFileLoadsIntoTheEngineAndReadsBackUnchanged) {
  FloatNetwork master;
  initialiseNetwork(master, 5);
  master.transformer[12345] = 0.75f;  // one king-specific value on top of the shared row
  QuantisedNetwork net;
  // The range is half-open and covers every row here. The transformer's biases are not part of it:
  // quantiseLayers writes them along with the layers, so both calls are needed for a complete
  // network.
  quantiseTransformerRows(master, net, 0, size_t(kFeatureCount));
  quantiseLayers(master, net);

  // The process id keeps test programs that run at the same time from writing the same file.
  const std::string path = ::testing::TempDir() + "torvane_trainer_" + std::to_string(getpid()) + ".nnue";
  const std::string description = "written by the trainer test";
  ASSERT_TRUE(writeNetworkFile(net, description, path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(uint64_t(std::ftell(f)), kNetworkFileBytesWithoutDescription + description.size());
  std::fclose(f);

  const std::string savedName = loadedNetworkName;
  ASSERT_TRUE(loadNetwork(path));
  // The name goes back because the file is about to be removed, while the blocks just loaded stay
  // in use.
  loadedNetworkName = savedName;
  EXPECT_EQ(std::memcmp(networkBlocks.transformer, net.transformer.get(), sizeof(TransformerParameters)), 0);
  EXPECT_TRUE(sameLayerStack(*networkBlocks.layers, net.layers));

  QuantisedNetwork back;
  // The way back through the trainer's own reader; together with the engine's load above, both
  // readers must agree with the one writer.
  ASSERT_TRUE(readNetworkFile(path, back));
  EXPECT_EQ(std::memcmp(back.transformer.get(), net.transformer.get(), sizeof(TransformerParameters)), 0);
  EXPECT_TRUE(sameLayerStack(back.layers, net.layers));
  std::remove(path.c_str());

  EXPECT_FALSE(readNetworkFile(path, back));  // gone
}

// The offsets point into one flat array of floats, and the expected values follow from the scales:
// 0.0078 * 64 = 0.4992 gives 0, 0.0079 * 64 = 0.5056 gives 1, and -3 * 64 = -192 is clipped to
// -128. The output weight 1.0 gives 600 * 16 / 127 = 75.59, rounded to 76.
TEST(QuantisationTest, RoundsToNearestAndClipsToTheIntegerType) {
  FloatNetwork master;
  QuantisedNetwork net;
  std::vector<float>& d = master.dense;
  const struct {
    size_t offset;
    float value;
    int expected;
    const char* what;
  } cases[] = {
    { FloatNetwork::kHidden1WeightOffset, 0.5f, 32, "hidden weight, times 64" },
    { FloatNetwork::kHidden1WeightOffset + 1, 0.0078f, 0, "below half a step" },
    { FloatNetwork::kHidden1WeightOffset + 2, 0.0079f, 1, "above half a step" },
    { FloatNetwork::kHidden1WeightOffset + 3, -3.0f, -128, "clipped to int8" },
    { FloatNetwork::kHidden2WeightOffset + 33, 3.0f, 127, "clipped to int8" },
    { FloatNetwork::kOutputWeightOffset + 4, 1.0f, 76, "output weight, times 600 * 16 / 127" },
    { FloatNetwork::kHidden1BiasOffset + 2, 0.25f, 2032, "hidden bias, times 64 * 127" },
    { FloatNetwork::kOutputBiasOffset, -0.5f, -4800, "output bias, times 600 * 16" },
    { FloatNetwork::kTransformerBiasOffset + 7, -0.3f, -38, "transformer bias, times 127" },
    { FloatNetwork::kHidden2BiasOffset + 5, 1e9f, 2147483647, "clipped to int32" },
  };
  for (const auto& c : cases) d[c.offset] = c.value;
  quantiseLayers(master, net);
  const LayerStackParameters& l = net.layers;
  // Must list the fields in the order of `cases`, as the loop pairs them by index. Offset 33 of
  // the second hidden layer's weights is row 1, column 1, since a row has 32 weights.
  const int got[] = {
    l.hidden1Weights[0][0], l.hidden1Weights[0][1], l.hidden1Weights[0][2], l.hidden1Weights[0][3],
    l.hidden2Weights[1][1], l.outputWeights[4], l.hidden1Biases[2], l.outputBias, net.transformer->biases[7],
    l.hidden2Biases[5],
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(got[i], cases[i].expected) << cases[i].what;

  // Clipping the masters keeps them where their integers can follow them.
  clipDenseParameters(master);
  quantiseLayers(master, net);
  // -127 and not the -128 seen before: the float itself now stops at -127 / 64, about -1.98, so
  // the integer no longer needs clipping.
  EXPECT_EQ(net.layers.hidden1Weights[0][3], -127);
  EXPECT_EQ(net.layers.hidden2Weights[1][1], 127);

  // A transformer row is the king-specific row plus the shared one.
  const size_t row = size_t(3 * kFeaturesPerKingSquare + 70);
  master.transformer[row * FloatNetwork::kRow + 5] = 0.1f;
  master.factorRow(70)[5] = 0.2f;
  master.factorRow(70)[6] = 300.0f;
  quantiseTransformerRows(master, net, row, row + 1);
  // (0.1 + 0.2) * 127 = 38.1, rounded to 38. In the next column 300 * 127 = 38100 is past the
  // int16 limit.
  EXPECT_EQ(net.transformer->weights[row][5], 38);
  EXPECT_EQ(net.transformer->weights[row][6], 32767);  // clipped to int16
}

TEST(TrainingRecordTest, DecodedFeaturesAreTheEnginesActiveFeatures) {
  for (const char* fen : kPositions) {
    PlayedBoard pb(fen);
    // A negative score and a game number other than 0 show that both fields survive packing.
    const TrainingRecord r = packTrainingRecord(pb.board, -321, 77);
    EXPECT_EQ(r.score, -321);
    EXPECT_EQ(r.game, 77u);
    EXPECT_EQ(r.sideToMove, uint8_t(pb.board.sideToMove));
    PositionFeatures f;
    ASSERT_TRUE(decodeFeatures(r, f)) << fen;
    EXPECT_EQ(f.sideToMove, pb.board.sideToMove);
    for (Color p : { WHITE, BLACK }) {
      FeatureIndexList active;
      listActiveFeatures(pb.board, p, active);
      // ASSERT, because the loop below reads as many decoded entries as the engine listed. The
      // indices must also come in the same order, not just form the same set.
      ASSERT_EQ(f.count[p], active.size) << fen;
      for (int i = 0; i < active.size; ++i) EXPECT_EQ(f.index[p][i], active.values[i]) << fen;
    }
  }
}

TEST(TrainingRecordTest, FenGivesThePlacementAndTheSideToMove) {
  for (const char* fen : kPositions) {
    PlayedBoard pb(fen);
    const std::string full(fen);
    const size_t side = full.find(' ');
    // Keeps the text up to the side letter, one character after the first space. The expected
    // castling, en passant and clock fields are fixed, whatever the original FEN said.
    EXPECT_EQ(trainingRecordFen(packTrainingRecord(pb.board, 0, 0)), full.substr(0, side + 2) + " - - 0 1");
  }
}

TEST(TrainingRecordTest, RecordsThatAreNoPositionAreRefused) {
  PlayedBoard pb("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  const TrainingRecord good = packTrainingRecord(pb.board, 0, 0);
  PositionFeatures f;
  ASSERT_TRUE(decodeFeatures(good, f));

  // Squares in order: e1 (white king, low nibble of byte 0), e2 (white pawn,
  // high nibble), e8 (black king, low nibble of byte 1).
  ASSERT_EQ(good.pieces[0], 0x16);
  ASSERT_EQ(good.pieces[1], 0x0E);
  const struct {
    const char* what;
    uint8_t byte0, byte1;
  } cases[] = {
    { "no black king", 0x16, 0x09 },    // e8 holds a black pawn
    { "two white kings", 0x66, 0x0E },  // e2 holds a second white king
    { "no piece code", 0x16, 0x07 },    // e8 holds code 7
    { "an empty code", 0x06, 0x0E },    // e2 holds code 0
  };
  for (const auto& c : cases) {
    // A fresh copy each time, so a case differs from the good record only in the piece bytes it
    // sets.
    TrainingRecord bad = good;
    bad.pieces[0] = c.byte0;
    bad.pieces[1] = c.byte1;
    EXPECT_FALSE(decodeFeatures(bad, f)) << c.what;
  }
  TrainingRecord badSide = good;
  badSide.sideToMove = 2;
  EXPECT_FALSE(decodeFeatures(badSide, f));
}

}  // namespace
