// The record files as the trainer and eval_loss read them: which records are
// positions, and which files are training data at all.
#include "tools/trainer/training_data.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nnue/test_networks.h"
#include "support/scratch_directory.h"
#include "support/test_random.h"

namespace {

using nnue_test::PlayedBoard;

// Records of one random game, numbered `game`.
std::vector<TrainingRecord> gameRecords(uint32_t game, int plies, uint64_t seed) {
  PlayedBoard pb("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  TestRandom rng(seed);
  std::vector<TrainingRecord> records;
  for (int ply = 0; ply < plies; ++ply) {
    const LegalMoveList moves(pb.board);
    if (moves.size() == 0)
      break;
    pb.play(moves.moves[rng.next() % moves.size()].move);
    TrainingRecord r = packTrainingRecord(pb.board, Value(ply * 7 - 40), game);
    r.result = kWhiteWins;
    records.push_back(r);
  }
  return records;
}

std::vector<unsigned char> bytesOf(const std::vector<TrainingRecord>& records) {
  std::vector<unsigned char> bytes(records.size() * sizeof(TrainingRecord));
  if (!records.empty())
    std::memcpy(bytes.data(), records.data(), bytes.size());
  return bytes;
}

std::vector<unsigned char> randomBytes(size_t n, uint64_t seed) {
  TestRandom rng(seed);
  std::vector<unsigned char> bytes(n);
  for (unsigned char& b : bytes) b = (unsigned char)(rng.next() >> 56);
  return bytes;
}

class TrainingFileTest : public ScratchDirectoryTest {
 protected:
  TrainingFileTest() : ScratchDirectoryTest("training-data") {}

  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty())
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

};

TEST(TrainingRecordCheckTest, DatagensRecordsPassAndEveryDamagedFieldFails) {
  PlayedBoard pb("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  const TrainingRecord good = packTrainingRecord(pb.board, 55, 3);
  ASSERT_TRUE(isTrainingRecord(good));
  for (const TrainingRecord& r : gameRecords(0, 60, 3)) EXPECT_TRUE(isTrainingRecord(r)) << trainingRecordFen(r);

  // Squares in order: e1 (white king), e2 (white pawn), e8 (black king).
  const struct {
    const char* what;
    void (*damage)(TrainingRecord&);
  } cases[] = {
    { "result byte 3", [](TrainingRecord& r) { r.result = 3; } },
    { "side to move 2", [](TrainingRecord& r) { r.sideToMove = 2; } },
    { "no black king", [](TrainingRecord& r) { r.pieces[1] = 0x09; } },
    { "two white kings", [](TrainingRecord& r) { r.pieces[0] = 0x66; } },
    { "piece code 7", [](TrainingRecord& r) { r.pieces[1] = 0x07; } },
    { "empty code on an occupied square", [](TrainingRecord& r) { r.pieces[0] = 0x06; } },
    { "a code past the last occupied square", [](TrainingRecord& r) { r.pieces[1] = 0x1E; } },
    { "a code in the last byte", [](TrainingRecord& r) { r.pieces[15] = 0x10; } },
    { "more squares than codes", [](TrainingRecord& r) { r.occupied |= 1ULL << 40; } },
    { "33 occupied squares", [](TrainingRecord& r) { r.occupied = ~0ULL; } },
  };
  for (const auto& c : cases) {
    TrainingRecord bad = good;
    c.damage(bad);
    EXPECT_FALSE(isTrainingRecord(bad)) << c.what;
  }
}

TEST_F(TrainingFileTest, FilesAreReadCheckedAndCounted) {
  const std::vector<TrainingRecord> games = [] {
    std::vector<TrainingRecord> all = gameRecords(0, 50, 1);
    const std::vector<TrainingRecord> second = gameRecords(1, 50, 2);
    all.insert(all.end(), second.begin(), second.end());
    return all;
  }();
  const std::vector<unsigned char> clean = bytesOf(games);
  auto with = [&](std::vector<unsigned char> bytes, const std::vector<unsigned char>& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  std::vector<unsigned char> damagedInside = clean;
  for (size_t i = 0; i < 3 * sizeof(TrainingRecord); ++i) damagedInside[10 * sizeof(TrainingRecord) + i] = 0xFF;

  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    TrainingFileCheck::Status status;
    uint64_t records, bad, firstBad, torn;
  } cases[] = {
    { "datagen's records", clean, TrainingFileCheck::kRead, games.size(), 0, 0, 0 },
    { "an empty file", {}, TrainingFileCheck::kRead, 0, 0, 0, 0 },
    { "a torn last record", with(clean, std::vector<unsigned char>(clean.begin(), clean.begin() + 13)),
      TrainingFileCheck::kRead, games.size(), 0, 0, 13 },
    { "three damaged records inside", damagedInside, TrainingFileCheck::kRead, games.size() - 3, 3, 10, 0 },
    { "a short tail of random bytes", with(clean, randomBytes(5 * 32, 9)), TrainingFileCheck::kRead, games.size(),
      5, games.size(), 0 },
    { "3.2 KB of random bytes", randomBytes(3200, 4), TrainingFileCheck::kNotTrainingData, 0, 100, 0, 0 },
    { "random bytes with a few records in front", with(bytesOf(gameRecords(5, 20, 5)), randomBytes(32 * 40, 6)),
      TrainingFileCheck::kNotTrainingData, 0, 40, 20, 0 },
    { "text", std::vector<unsigned char>(200, 'x'), TrainingFileCheck::kNotTrainingData, 0, 6, 0, 8 },
    { "less than one record", randomBytes(20, 1), TrainingFileCheck::kNotTrainingData, 0, 0, 0, 20 },
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = write("case" + std::to_string(n++) + ".bin", c.bytes);
    std::vector<TrainingRecord> records(2);  // appended to, never replaced
    const TrainingFileCheck check = readTrainingFile(path, records);
    EXPECT_EQ(check.status, c.status) << c.what;
    EXPECT_EQ(check.records, c.records) << c.what;
    EXPECT_EQ(records.size(), 2 + c.records) << c.what;
    EXPECT_EQ(check.badRecords, c.bad) << c.what;
    if (c.bad > 0) {
      EXPECT_EQ(check.firstBadRecord, c.firstBad) << c.what;
    }
    EXPECT_EQ(check.tornBytes, c.torn) << c.what;
    if (c.status == TrainingFileCheck::kNotTrainingData) {
      EXPECT_NE(check.message.find(path), std::string::npos) << c.what << ": " << check.message;
    }
    for (size_t i = 2; i < records.size(); ++i) ASSERT_TRUE(isTrainingRecord(records[i])) << c.what;
  }
}

TEST_F(TrainingFileTest, TheChecksumIsOfTheRecordsAsTheyLie) {
  const std::vector<TrainingRecord> records = gameRecords(0, 40, 7);
  std::vector<TrainingRecord> read;
  const TrainingFileCheck check = readTrainingFile(write("a.bin", bytesOf(records)), read);
  EXPECT_EQ(check.checksum, recordChecksum(records.data(), records.size(), 0));
  // Split anywhere, the checksum continues.
  EXPECT_EQ(check.checksum, recordChecksum(records.data() + 17, records.size() - 17,
                                           recordChecksum(records.data(), 17, 0)));
  std::vector<TrainingRecord> changed = records;
  changed[20].score = int16_t(changed[20].score + 1);
  EXPECT_NE(check.checksum, recordChecksum(changed.data(), changed.size(), 0));
}

TEST_F(TrainingFileTest, MissingFilesAndFoldersAreNamed) {
  std::vector<TrainingRecord> records;
  const TrainingFileCheck missing = readTrainingFile(dir_ + "/none.bin", records);
  EXPECT_EQ(missing.status, TrainingFileCheck::kCannotOpen);
  EXPECT_NE(missing.message.find(dir_ + "/none.bin"), std::string::npos);
  const TrainingFileCheck folder = readTrainingFile(dir_, records);
  EXPECT_EQ(folder.status, TrainingFileCheck::kCannotOpen);
  EXPECT_NE(folder.message.find("not a regular file"), std::string::npos);
}

TEST_F(TrainingFileTest, FoldersListTheirRecordFilesInNameOrderAfterEarlierInputs) {
  std::filesystem::create_directory(dir_ + "/run");
  write("run/worker-01.bin", {});
  write("run/worker-00.bin", {});
  write("run/datagen.recipe", {});
  write("single.bin", {});
  std::filesystem::create_directory(dir_ + "/empty");
  const std::vector<TrainingInput> inputs =
      listTrainingInputs({ dir_ + "/single.bin", dir_ + "/run", dir_ + "/empty" });
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_FALSE(inputs[0].folder);
  EXPECT_TRUE(inputs[1].folder);
  EXPECT_EQ(inputs[1].files, (std::vector<std::string>{ dir_ + "/run/worker-00.bin", dir_ + "/run/worker-01.bin" }));
  EXPECT_TRUE(inputs[2].folder);
  EXPECT_TRUE(inputs[2].files.empty());
  EXPECT_EQ(trainingDataFiles({ dir_ + "/single.bin", dir_ + "/run" }),
            (std::vector<std::string>{ dir_ + "/single.bin", dir_ + "/run/worker-00.bin",
                                       dir_ + "/run/worker-01.bin" }));
}

}  // namespace
