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
#include "tools/trainer/recipe.h"

namespace {

using nnue_test::PlayedBoard;

// Records of one random game, numbered `game`.
std::vector<TrainingRecord> gameRecords(uint32_t game, int plies, uint64_t seed) {
  // The start position itself is not recorded: a move is played first and the board packed after
  // it, so records[0] is the position after White's first move.
  PlayedBoard pb("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  TestRandom rng(seed);
  std::vector<TrainingRecord> records;
  for (int ply = 0; ply < plies; ++ply) {
    const LegalMoveList moves(pb.board);
    // A game that ends early gives fewer than `plies` records; leaving here also keeps the modulo
    // below from dividing by zero.
    if (moves.size() == 0)
      break;
    pb.play(moves.moves[rng.next() % moves.size()].move);
    // Scores climb by 7 a ply from -40 (ply 0 gives -40, ply 10 gives 30), so neighbouring records
    // differ in their score as well as in the board.
    TrainingRecord r = packTrainingRecord(pb.board, Value(ply * 7 - 40), game);
    r.result = kWhiteWins;
    records.push_back(r);
  }
  return records;
}

// Copies the records' memory as it lies, which is the file format itself: 32 bytes a record,
// without a header.
std::vector<unsigned char> bytesOf(const std::vector<TrainingRecord>& records) {
  std::vector<unsigned char> bytes(records.size() * sizeof(TrainingRecord));
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!records.empty())
    std::memcpy(bytes.data(), records.data(), bytes.size());
  return bytes;
}

std::vector<unsigned char> randomBytes(size_t n, uint64_t seed) {
  TestRandom rng(seed);
  std::vector<unsigned char> bytes(n);
  // Takes the top 8 bits of a fresh draw for each byte; the same seed gives the same bytes again.
  for (unsigned char& b : bytes) b = (unsigned char)(rng.next() >> 56);
  return bytes;
}

// Fixture for the tests that need real files. The base class supplies the scratch folder `dir_`
// and path(), which the tests use to build expected names.
class TrainingFileTest : public ScratchDirectoryTest {
 protected:
  TrainingFileTest() : ScratchDirectoryTest("training-data") {}

  // Receives the reason when writeDatagenRecord fails, so that the assertion around the call can
  // print it.
  std::string writeError;

  // Takes a name relative to the scratch folder and returns the full path, ready to hand to the
  // reader under test. A subfolder in the name must exist already; an existing file is replaced.
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a string.
    EXPECT_NE(f, nullptr);
    // With no bytes the fopen above has already made the empty file.
    if (!bytes.empty())
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

};

// Starts from one record known to pass and damages one thing at a time, so a failing case points
// at the check that let it through.
TEST(TrainingRecordCheckTest, DatagensRecordsPassAndEveryDamagedFieldFails) {
  // Three pieces fill three 4-bit codes, low half of a byte first: pieces[0] is 0x16 (pawn 1, king
  // 6) and pieces[1] is 0x0E (black king 14). The damaged bytes below are variations of these two.
  PlayedBoard pb("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  const TrainingRecord good = packTrainingRecord(pb.board, 55, 3);
  // Fatal on purpose: if the undamaged record failed, the cases below would prove nothing.
  ASSERT_TRUE(isTrainingRecord(good));
  for (const TrainingRecord& r : gameRecords(0, 60, 3)) EXPECT_TRUE(isTrainingRecord(r)) << trainingRecordFen(r);

  // Squares in order: e1 (white king), e2 (white pawn), e8 (black king).
  const struct {
    const char* what;
    // A lambda without captures converts to this plain function pointer, which lets the table hold
    // the damage as data.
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
    // A fresh copy for each case, so that one case's damage does not carry over into the next.
    TrainingRecord bad = good;
    c.damage(bad);
    EXPECT_FALSE(isTrainingRecord(bad)) << c.what;
  }
}

// Checks what readTrainingFile counts and what it hands on. A few bad records are dropped and the
// rest kept (5 bad of 105 still reads), while a file that is mostly bad is refused whole (40 bad
// of 60), including the good records in front.
TEST_F(TrainingFileTest, FilesAreReadCheckedAndCounted) {
  const std::vector<TrainingRecord> games = [] {
    std::vector<TrainingRecord> all = gameRecords(0, 50, 1);
    const std::vector<TrainingRecord> second = gameRecords(1, 50, 2);
    all.insert(all.end(), second.begin(), second.end());
    return all;
  }();
  const std::vector<unsigned char> clean = bytesOf(games);
  // `bytes` is taken by value, so appending a tail leaves `clean` as it was for the other cases.
  auto with = [&](std::vector<unsigned char> bytes, const std::vector<unsigned char>& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  std::vector<unsigned char> damagedInside = clean;
  // Overwrites records 10, 11 and 12 (bytes 320 to 415), which is why the case expects 3 bad
  // records, the first at index 10.
  for (size_t i = 0; i < 3 * sizeof(TrainingRecord); ++i) damagedInside[10 * sizeof(TrainingRecord) + i] = 0xFF;

  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    TrainingFileCheck::Status status;
    // `records` counts those handed on, `firstBad` is an index from 0, and `torn` is what is left
    // after the last whole record. For the text case 200 bytes make 6 records of 32 and 8 torn
    // bytes.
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
    // For a refused file c.records is 0, so this also checks that nothing was appended.
    EXPECT_EQ(records.size(), 2 + c.records) << c.what;
    EXPECT_EQ(check.badRecords, c.bad) << c.what;
    // Without a bad record there is no first one, so the field is left unchecked.
    if (c.bad > 0) {
      EXPECT_EQ(check.firstBadRecord, c.firstBad) << c.what;
    }
    EXPECT_EQ(check.tornBytes, c.torn) << c.what;
    if (c.status == TrainingFileCheck::kNotTrainingData) {
      EXPECT_NE(check.message.find(path), std::string::npos) << c.what << ": " << check.message;
    }
    // Starts at 2 to skip the two placeholders, which did not come from the file.
    for (size_t i = 2; i < records.size(); ++i) ASSERT_TRUE(isTrainingRecord(records[i])) << c.what;
  }
}

// Ties the reader's checksum to recordChecksum over the same records in memory, so that a key made
// from either can be compared with the other.
TEST_F(TrainingFileTest, TheChecksumIsOfTheRecordsAsTheyLie) {
  const std::vector<TrainingRecord> records = gameRecords(0, 40, 7);
  std::vector<TrainingRecord> read;
  const TrainingFileCheck check = readTrainingFile(write("a.bin", bytesOf(records)), read);
  // The last argument is the checksum to continue from; 0 begins a new one.
  EXPECT_EQ(check.checksum, recordChecksum(records.data(), records.size(), 0));
  // Split anywhere, the checksum continues.
  EXPECT_EQ(check.checksum, recordChecksum(records.data() + 17, records.size() - 17,
                                           recordChecksum(records.data(), 17, 0)));
  std::vector<TrainingRecord> changed = records;
  // One point of score in one record must be enough to change the sum. The cast is there because
  // the addition is done in int.
  changed[20].score = int16_t(changed[20].score + 1);
  EXPECT_NE(check.checksum, recordChecksum(changed.data(), changed.size(), 0));
}

TEST_F(TrainingFileTest, NamesThatAreNoRecordFileAreNamedWithTheReason) {
  // A link's target need not exist when the link is made, so the two can point at each other in
  // either order. The asserts are fatal because without the links the cases below would meet other
  // reasons.
  ASSERT_EQ(symlink(path("loop-b").c_str(), path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink(path("loop-a").c_str(), path("loop-b").c_str()), 0);
  ASSERT_EQ(symlink(path("nothing").c_str(), path("dangling.bin").c_str()), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
    { path("none.bin"), "no such file" },
    { dir_, "a folder" },
    { path("loop-a"), "a symbolic link loop" },
    { path("dangling.bin"), "a symbolic link to a missing file" },
  };
  for (const auto& c : cases) {
    std::vector<TrainingRecord> records;
    const TrainingFileCheck check = readTrainingFile(c.path, records);
    EXPECT_EQ(check.status, TrainingFileCheck::kCannotOpen) << c.path;
    // Compares the whole message, so a change to its wording has to be made here too.
    EXPECT_EQ(check.message, "cannot open " + c.path + ": " + c.reason);
  }
  // An empty file is read, as no records, and said to be empty.
  std::vector<TrainingRecord> records;
  const TrainingFileCheck empty = readTrainingFile(write("empty.bin", {}), records);
  EXPECT_EQ(empty.status, TrainingFileCheck::kRead);
  // The status alone does not tell an empty file from one with records, as both are kRead; this
  // flag does.
  EXPECT_TRUE(empty.empty);
  EXPECT_FALSE(readTrainingFile(write("one.bin", bytesOf(gameRecords(0, 3, 1))), records).empty);
}

// Game numbers may skip but must not fall within a file. A fall means that more than one run wrote
// to it, and the reader then hands on nothing, not even the records before the fall.
TEST_F(TrainingFileTest, AFileWhoseGamesGoBackwardsIsRefusedAsMixed) {
  // The lengths 6, 5, 4 and 3 give the record indexes expected below, so changing one means
  // working those out again.
  const std::vector<TrainingRecord> g0 = gameRecords(0, 6, 1), g1 = gameRecords(1, 5, 2), g2 = gameRecords(2, 4, 3),
                                    g7 = gameRecords(7, 3, 4);
  auto join = [](std::initializer_list<std::vector<TrainingRecord>> parts) {
    std::vector<TrainingRecord> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* what;
    std::vector<TrainingRecord> records;
    bool refused;
    // `at` is the index of the first record whose game number falls: g0, g1, g0 gives 6 + 5 = 11,
    // and g0, g2, g1 gives 6 + 4 = 10. `games` counts the games present, so 0, 2 and 7 are 3
    // games. It is not compared for refused files.
    uint64_t at, games;
  } cases[] = {
    { "games in order", join({ g0, g1, g2 }), false, 0, 3 },
    { "games skipped", join({ g0, g2, g7 }), false, 0, 3 },
    { "two runs appending in turn", join({ g0, g1, g0, g2, g1 }), true, 11, 0 },
    { "a second run's games after the first's", join({ g0, g1, g2, g0, g1 }), true, 15, 0 },
    { "one earlier game at the end", join({ g0, g2, g1 }), true, 10, 0 },
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = write("mixed" + std::to_string(n++) + ".bin", bytesOf(c.records));
    std::vector<TrainingRecord> records;
    const TrainingFileCheck check = readTrainingFile(file, records);
    if (c.refused) {
      EXPECT_EQ(check.status, TrainingFileCheck::kGamesOutOfOrder) << c.what;
      EXPECT_TRUE(records.empty()) << c.what << ": mixed data is never handed on";
      EXPECT_NE(check.message.find(file + ": record " + std::to_string(c.at) + " is of game "), std::string::npos)
          << c.what << ": " << check.message;
    } else {
      EXPECT_EQ(check.status, TrainingFileCheck::kRead) << c.what << ": " << check.message;
      EXPECT_EQ(check.games, c.games) << c.what;
      // Both accepted cases begin with g0, so they share one key: game number, number of records,
      // and checksum begun at 0.
      EXPECT_EQ(check.firstGame, (GameKey{ 0, g0.size(), recordChecksum(g0.data(), g0.size(), 0) })) << c.what;
    }
  }
}

TEST_F(TrainingFileTest, FoldersListTheirRecordFilesInNameOrderAfterEarlierInputs) {
  std::filesystem::create_directory(dir_ + "/run");
  // Written before worker-00 so that the order of creation differs from the name order expected
  // below.
  write("run/worker-01.bin", {});
  write("run/worker-00.bin", {});
  // Lies in the folder but holds no records, so it must not appear among the files.
  write("run/datagen.recipe", {});
  write("single.bin", {});
  std::filesystem::create_directory(dir_ + "/empty");
  const std::vector<TrainingInput> inputs =
      listTrainingInputs({ dir_ + "/single.bin", dir_ + "/run", dir_ + "/empty" });
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_FALSE(inputs[0].folder);
  EXPECT_TRUE(inputs[1].folder);
  EXPECT_EQ(inputs[1].files, (std::vector<std::string>{ dir_ + "/run/worker-00.bin", dir_ + "/run/worker-01.bin" }));
  EXPECT_TRUE(inputs[2].folder);
  // A folder without record files keeps its place in the list, with no files, instead of
  // vanishing.
  EXPECT_TRUE(inputs[2].files.empty());
  // The same inputs flattened to one list: inputs in the order given, and the files of a folder by
  // name.
  EXPECT_EQ(trainingDataFiles({ dir_ + "/single.bin", dir_ + "/run" }),
            (std::vector<std::string>{ dir_ + "/single.bin", dir_ + "/run/worker-00.bin",
                                       dir_ + "/run/worker-01.bin" }));
  // The recipe of a file named without a folder is that of the working one.
  EXPECT_EQ(recordFolderOf(listTrainingInputs({ "data.bin" })[0]), ".");
  EXPECT_EQ(recordFolderOf(inputs[0]), dir_);
  EXPECT_EQ(recordFolderOf(inputs[1]), dir_ + "/run");
}

TEST_F(TrainingFileTest, AFolderHoldsTheWorkerFilesDatagenWritesAndNamesEveryOtherBinFile) {
  // A folder whose record says two workers.
  std::filesystem::create_directory(dir_ + "/made");
  // The worker count in the folder's record sets the limit: with 2 workers, worker-00 and
  // worker-01 belong and worker-02 does not.
  DatagenRecord record;
  record.settings.workers = 2;
  ASSERT_TRUE(writeDatagenRecord(dir_ + "/made", record, writeError)) << writeError;
  // A folder without a record: its worker count is not known.
  std::filesystem::create_directory(dir_ + "/old");
  for (const char* name : { "made/worker-00.bin", "made/worker-01.bin", "made/worker-02.bin",
                                   "made/worker-1.bin", "made/worker-000.bin", "made/more.bin", "made/notes.txt",
                                   "old/worker-00.bin", "old/worker-05.bin", "old/worker-5.bin" })
    write(name, {});
  const std::vector<TrainingInput> inputs = listTrainingInputs({ dir_ + "/made", dir_ + "/old" });
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].files, (std::vector<std::string>{ path("made/worker-00.bin"), path("made/worker-01.bin") }));
  // Sorted by name, character by character, which puts worker-000 before worker-02. notes.txt is
  // not mentioned at all, since only *.bin files are reported.
  EXPECT_EQ(inputs[0].passedOver,
            (std::vector<std::string>{
                path("made/more.bin") + ": not named as datagen names its worker files (worker-NN.bin)",
                path("made/worker-000.bin") + ": not named as datagen names its worker files (worker-NN.bin)",
                path("made/worker-02.bin") + ": beyond the folder's 2 workers (datagen.recipe)",
                path("made/worker-1.bin") + ": not named as datagen names its worker files (worker-NN.bin)" }));
  // Without a recorded count, a properly formed name is enough: worker-05 is taken although 01 to
  // 04 are absent.
  EXPECT_EQ(inputs[1].files, (std::vector<std::string>{ path("old/worker-00.bin"), path("old/worker-05.bin") }));
  EXPECT_EQ(inputs[1].passedOver,
            (std::vector<std::string>{
                path("old/worker-5.bin") + ": not named as datagen names its worker files (worker-NN.bin)" }));
  std::vector<std::string> notes;
  std::string error;
  // Passing files over is not an error. It gives one note a file, here 4 from the first folder and
  // 1 from the second.
  EXPECT_TRUE(checkTrainingInputs(inputs, notes, error)) << error;
  EXPECT_EQ(notes.size(), 5u);
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(notes[0].rfind("passed over " + path("made/more.bin"), 0), 0u) << notes[0];
}

TEST_F(TrainingFileTest, AWorkerFileMustBeginWithTheFirstGameItsFolderRecorded) {
  // other0 has the same game number and length as g0 but comes from another seed, so the checksum
  // is what tells the two apart.
  const std::vector<TrainingRecord> g0 = gameRecords(0, 6, 1), g1 = gameRecords(1, 5, 2),
                                    other0 = gameRecords(0, 6, 9);
  auto join = [](std::initializer_list<std::vector<TrainingRecord>> parts) {
    std::vector<TrainingRecord> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::filesystem::create_directory(dir_ + "/made");
  DatagenRecord record;
  record.settings.workers = 3;
  record.firstGames[0] = GameKey{ 0, g0.size(), recordChecksum(g0.data(), g0.size(), 0) };
  // Worker 1 is recorded with other0 while its file below begins with g0. Worker 2 gets no entry,
  // so there is nothing to compare its file with.
  record.firstGames[1] = GameKey{ 0, other0.size(), recordChecksum(other0.data(), other0.size(), 0) };
  ASSERT_TRUE(writeDatagenRecord(dir_ + "/made", record, writeError)) << writeError;
  write("made/worker-00.bin", bytesOf(join({ g0, g1 })));     // its own
  write("made/worker-01.bin", bytesOf(join({ g0, g1 })));     // worker 0's games
  write("made/worker-02.bin", bytesOf(join({ other0, g1 })));  // none recorded
  // Has to be a copy: the returned list is gone at the end of this statement, and a reference into
  // it would dangle.
  const TrainingInput input = listTrainingInputs({ dir_ + "/made" })[0];
  ASSERT_EQ(input.files.size(), 3u);
  const bool belongs[] = { true, false, true };
  for (size_t i = 0; i < 3; ++i) {
    std::vector<TrainingRecord> records;
    TrainingFileCheck check;
    std::vector<std::string> notes;
    std::string error;
    // The second argument is the index into input.files; in this folder it happens to equal the
    // worker number.
    EXPECT_EQ(readInputFile(input, i, records, check, notes, error), belongs[i]) << input.files[i];
    if (!belongs[i]) {
      EXPECT_TRUE(records.empty());
      EXPECT_EQ(error.rfind(input.files[i] + " is not the file of worker 1 of this folder's run", 0), 0u) << error;
    }
  }
  // Named on its own, a worker file is tied to its folder's record all the same.
  const TrainingInput alone = listTrainingInputs({ dir_ + "/made/worker-01.bin" })[0];
  std::vector<TrainingRecord> records;
  TrainingFileCheck check;
  std::vector<std::string> notes;
  std::string error;
  EXPECT_FALSE(readInputFile(alone, 0, records, check, notes, error));
  EXPECT_EQ(error.rfind(alone.files[0] + " is not the file of worker 1 of this folder's run", 0), 0u) << error;

  // A record that cannot be read as one is refused, for the folder and for
  // a file named in it.
  write("made/datagen.recipe", { 'n', 'o', 'd', 'e', 's', ' ', '5', '\n' });
  for (const std::string& input : { dir_ + "/made", dir_ + "/made/worker-00.bin" }) {
    EXPECT_FALSE(checkTrainingInputs(listTrainingInputs({ input }), notes, error)) << input;
    // The message repeats the input as it was given, so the folder and the file named in it lead
    // to different texts.
    EXPECT_EQ(error, dir_ + "/made/datagen.recipe, no format line: not a datagen record, so " + input +
                         " cannot be checked against it (datagen refuses the folder too)");
  }
}

}  // namespace
