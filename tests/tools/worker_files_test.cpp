// What datagen's resume finds in a worker file, and the cut it makes: torn,
// interrupted, foreign and disordered files.
#include "tools/trainer/worker_files.h"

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
#include "tools/trainer/training_data.h"

namespace {

using nnue_test::PlayedBoard;
using Bytes = std::vector<unsigned char>;

// The records of game `game`: `count` positions of a random game.
Bytes game(uint32_t number, int count) {
  // The seed depends on the game number alone, so the same number replays the same moves: game(0,
  // 10) is the beginning of game(0, 12). The foreign-file test below builds on this.
  PlayedBoard pb("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  TestRandom rng(number + 100);
  Bytes bytes;
  for (int i = 0; i < count; ++i) {
    const LegalMoveList moves(pb.board);
    // Needs at least one legal move, as the modulo has no guard; keep `count` well short of a
    // game's possible end (the longest here is 14).
    pb.play(moves.moves[rng.next() % moves.size()].move);
    const TrainingRecord r = packTrainingRecord(pb.board, 10, number);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&r);
    bytes.insert(bytes.end(), p, p + sizeof(r));
  }
  return bytes;
}

// The seed is fixed, so a shorter result is the beginning of a longer one.
Bytes randomBytes(size_t n) {
  TestRandom rng(77);
  Bytes bytes(n);
  for (unsigned char& b : bytes) b = (unsigned char)(rng.next() >> 56);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The first `n` bytes, used to cut a file inside a record or at its end; `n` must not exceed the
// size of `b`.
Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }

// Bytes of one record, 32; turns the record counts of the tables into file sizes.
constexpr uint64_t R = sizeof(TrainingRecord);

class WorkerFileTest : public ScratchDirectoryTest {
 protected:
  WorkerFileTest() : ScratchDirectoryTest("worker-files") {}

  // Takes a full path, unlike a name relative to the scratch folder, and replaces what is there. A
  // failed ASSERT leaves this helper but not the test that called it.
  void write(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty())
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

};

// Inspecting decides and cutting acts. The last game in a file may be incomplete, and nothing in
// the file can tell, so it is dropped and played again even when it ends at a record's end.
TEST_F(WorkerFileTest, AResumeKeepsTheWholeGamesBeforeTheLastAndPlaysThatOneAgain) {
  const Bytes g0 = game(0, 12), g1 = game(1, 9), g3 = game(3, 7), g2 = game(2, 5);
  const struct {
    const char* what;
    bool exists;
    Bytes bytes;
    // `records` and `keep` count records, `torn` counts bytes. For g0, g1 and 2 records and 7
    // bytes of g2: 12 + 9 + 2 = 23 records, 7 torn bytes, and 21 kept.
    uint64_t records, torn, keep;
    // The game to play next, which is the number of the dropped game and not a count: after games
    // 0, 1 and 3 it is 3.
    uint32_t firstGame;
  } cases[] = {
    { "no file yet", false, {}, 0, 0, 0, 0 },
    { "an empty file", true, {}, 0, 0, 0, 0 },
    { "less than one record", true, head(g0, 20), 0, 20, 0, 0 },
    { "one game", true, g0, 12, 0, 0, 0 },
    { "two games", true, join({ g0, g1 }), 21, 0, 12, 1 },
    { "a game without an opening skipped", true, join({ g0, g1, g3 }), 28, 0, 21, 3 },
    { "a torn last record", true, join({ g0, g1, head(g2, 2 * R + 7) }), 23, 7, 21, 2 },
    { "a game cut at a record's end", true, join({ g0, g1, head(g2, 3 * R) }), 24, 0, 21, 2 },
  };
  for (const auto& c : cases) {
    const std::string path = workerFilePath(dir_, 4);
    // The cases share one path, so what the previous one left must go first; removing an absent
    // file is no error.
    std::filesystem::remove(path);
    if (c.exists)
      write(path, c.bytes);
    const WorkerFileResume r = inspectWorkerFile(path);
    EXPECT_EQ(r.status, WorkerFileResume::kResumable) << c.what << ": " << r.message;
    EXPECT_EQ(r.records, c.records) << c.what;
    EXPECT_EQ(r.tornBytes, c.torn) << c.what;
    EXPECT_EQ(r.keep, c.keep) << c.what;
    EXPECT_EQ(r.firstGame, c.firstGame) << c.what;
    // Inspecting changes nothing; the cut leaves exactly the kept records.
    EXPECT_EQ(std::filesystem::exists(path), c.exists) << c.what;
    if (c.exists) {
      EXPECT_EQ(std::filesystem::file_size(path), c.bytes.size()) << c.what;
    }
    // For a worker without a file the cut succeeds and, as the next check shows, does not create
    // one.
    ASSERT_TRUE(cutWorkerFile(path, r)) << c.what;
    EXPECT_EQ(std::filesystem::exists(path), c.exists) << c.what;
    if (c.exists) {
      // In the torn case 743 bytes shrink to 21 * 32 = 672.
      EXPECT_EQ(std::filesystem::file_size(path), c.keep * R) << c.what;
      // Only the record count is compared. A second inspection would plan to drop one more game
      // (g0 and g1 alone keep 12), so a resume should inspect once and cut by that result.
      const WorkerFileResume again = inspectWorkerFile(path);
      EXPECT_EQ(again.records, c.keep) << c.what;
    }
  }
}

// A resume is stricter than the trainer's reader: one damaged record among good ones refuses the
// file, because datagen would append to it.
TEST_F(WorkerFileTest, FilesThatAreNotOneWorkersGamesAreRefusedAndLeftAlone) {
  const Bytes g0 = game(0, 12), g1 = game(1, 9), g2 = game(2, 5);
  const struct {
    const char* what;
    Bytes bytes;
    WorkerFileResume::Status status;
    // Index of the first record that does not fit: 12 + 9 = 21 after two games, and 12 + 5 = 17
    // where game 1 follows game 2.
    uint64_t at;
  } cases[] = {
    { "32 KB of random bytes", randomBytes(32768), WorkerFileResume::kNotTrainingData, 0 },
    { "random bytes after two games", join({ g0, g1, randomBytes(4096) }), WorkerFileResume::kNotTrainingData, 21 },
    { "one damaged record inside", join({ g0, randomBytes(R), g1 }), WorkerFileResume::kNotTrainingData, 12 },
    { "an earlier game after a later one", join({ g0, g2, g1 }), WorkerFileResume::kGamesOutOfOrder, 17 },
  };
  for (const auto& c : cases) {
    const std::string path = workerFilePath(dir_, 0);
    write(path, c.bytes);
    const WorkerFileResume r = inspectWorkerFile(path);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.at, c.at) << c.what;
    EXPECT_NE(r.message.find(path), std::string::npos) << c.what << ": " << r.message;
    EXPECT_NE(r.message.find("record " + std::to_string(c.at)), std::string::npos) << c.what << ": " << r.message;
    // A refusal must leave the file at its full length, so that nothing is lost before someone has
    // looked at it.
    EXPECT_EQ(std::filesystem::file_size(path), c.bytes.size()) << c.what;
  }
  // A folder can bear a worker file's name; it has to be reported as unreadable and not as a file
  // without records.
  std::filesystem::create_directory(dir_ + "/worker-01.bin");
  EXPECT_EQ(inspectWorkerFile(dir_ + "/worker-01.bin").status, WorkerFileResume::kCannotRead);
}

TEST_F(WorkerFileTest, NamesThatLeadToNoFileAreRefusedNotTakenForAbsent) {
  // Only a name that does not exist at all is a worker that has not begun;
  // a link leading nowhere would have the worker write somewhere else, or fail.
  ASSERT_EQ(symlink(path("worker-01.bin").c_str(), path("worker-00.bin").c_str()), 0);
  ASSERT_EQ(symlink(path("worker-00.bin").c_str(), path("worker-01.bin").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere.bin").c_str(), path("worker-02.bin").c_str()), 0);
  std::filesystem::create_directory(path("worker-03.bin"));
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
    { "worker-00.bin", "a symbolic link loop" },
    { "worker-02.bin", "a symbolic link to a missing file" },
    { "worker-03.bin", "a folder" },
  };
  for (const auto& c : cases) {
    const WorkerFileResume r = inspectWorkerFile(path(c.name));
    EXPECT_EQ(r.status, WorkerFileResume::kCannotRead) << c.name;
    EXPECT_EQ(r.message, "cannot open " + path(c.name) + ": " + c.reason);
  }
  // Following the dangling link must not have created its target.
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere.bin")));
  // The contrast to the cases above: a name with nothing behind it is a worker that has yet to
  // begin.
  EXPECT_EQ(inspectWorkerFile(path("worker-04.bin")).status, WorkerFileResume::kResumable);
  std::string why;
  EXPECT_FALSE(workerFileWritable(path("worker-03.bin"), why));
  EXPECT_NE(why.find(path("worker-03.bin")), std::string::npos) << why;
}

TEST_F(WorkerFileTest, AFilesFirstGameTiesItToItsWorker) {
  // `other` and `longer` replay the moves of g0 but stop after 10 and 14 records instead of 12, so
  // their keys differ from the recorded one in length and checksum.
  const Bytes g0 = game(0, 12), g1 = game(1, 9), other = game(0, 10), longer = game(0, 14);
  // Builds the key from raw bytes: the game number, the number of whole records, and their
  // checksum begun at 0.
  auto keyOf = [](const Bytes& b, uint32_t number) {
    return GameKey{ number, b.size() / R,
                    recordChecksum(reinterpret_cast<const TrainingRecord*>(b.data()), b.size() / R, 0) };
  };
  const std::string path = workerFilePath(dir_, 1);
  const GameKey recorded = keyOf(g0, 0);
  // Ends in the middle of the message, because it is compared as a prefix; what follows depends on
  // the file.
  const std::string foreign = path + " is not the file of worker 1 of this folder's run: its first game (game 0, ";
  const std::string cut = path + " holds only 5 of the 12 records of the first game that the folder's record names "
                                 "for worker 1 (game 0): a first game cut short";
  // Every file that holds a game is compared, whole or not; only datagen's
  // resume, which plays a first game again, takes one cut short.
  const struct {
    const char* what;
    Bytes bytes;
    // The two differ in one case, 5 records of g0 alone. When another game follows, the first one
    // is complete, so 10 records against the recorded 12 is foreign to both.
    std::string forReader, forResume;  // the start of what is wrong; empty: nothing
  } cases[] = {
    { "its own games", join({ g0, g1 }), "", "" },
    { "its own first game alone", g0, "", "" },
    { "its own first game cut short", head(g0, 5 * R), cut, "" },
    { "another seed's games", join({ other, g1 }), foreign, foreign },
    { "another seed's first game alone", longer, foreign, foreign },
    { "another game alone", game(1, 9), path + " is not the file of worker 1 of this folder's run: its first game "
                                               "(game 1, ",
      path + " is not the file of worker 1 of this folder's run: its first game (game 1, " },
    { "no game", {}, "", "" },
  };
  for (const auto& c : cases) {
    write(path, c.bytes);
    const WorkerFileResume r = inspectWorkerFile(path);
    ASSERT_EQ(r.status, WorkerFileResume::kResumable) << c.what;
    for (const bool resume : { false, true }) {
      const std::string expected = resume ? c.forResume : c.forReader;
      const std::string why = foreignFirstGame(path, 1, recorded, r.fileFirstGame, r.games, resume);
      // Kept apart from the prefix test below, since an empty prefix would match any message and
      // hide a wrong refusal.
      if (expected.empty()) {
        EXPECT_EQ(why, "") << c.what << (resume ? " (resume)" : "");
      } else {
        EXPECT_EQ(why.rfind(expected, 0), 0u) << c.what << (resume ? " (resume)" : "") << ": " << why;
      }
    }
  }
}

TEST(WorkerFileNameTest, OnlyTheNamesDatagenGivesAreWorkerFiles) {
  const struct {
    const char* name;
    // -1 stands for a name that is no worker file. The number has at least two digits and is
    // padded to two and no further, so 7 is written 07, and neither 7 nor 007 is accepted.
    int index;
  } cases[] = {
    { "worker-00.bin", 0 },     { "worker-07.bin", 7 },   { "worker-42.bin", 42 },  { "worker-123.bin", 123 },
    { "worker-0.bin", -1 },     { "worker-7.bin", -1 },   { "worker-000.bin", -1 }, { "worker-007.bin", -1 },
    { "worker-0123.bin", -1 },  { "worker-x1.bin", -1 },  { "worker-.bin", -1 },    { "worker-01.bin.part", -1 },
    { "Worker-01.bin", -1 },    { "worker-01.txt", -1 },  { "other.bin", -1 },      { "worker-+1.bin", -1 },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workerIndexOfName(c.name), c.index) << c.name;
    if (c.index >= 0) {
      // Goes back from index to name, so that the reading and the making of names cannot drift
      // apart.
      EXPECT_EQ(workerFilePath("d", c.index), std::string("d/") + c.name);
    }
  }
}

TEST_F(WorkerFileTest, WorkerFilesBeyondTheWorkerCountAreFound) {
  for (const char* name : { "worker-00.bin", "worker-01.bin", "worker-02.bin", "worker-10.bin", "worker-x1.bin",
                            "worker-.bin", "other.bin", "worker-03.txt" })
    write(dir_ + "/" + name, {});
  EXPECT_EQ(workerFilePath(dir_, 2), dir_ + "/worker-02.bin");
  // The bound is included: workers count from 0, so with 2 workers index 2 is already one too
  // many.
  EXPECT_EQ(workerFilesFrom(dir_, 2), (std::vector<std::string>{ dir_ + "/worker-02.bin", dir_ + "/worker-10.bin" }));
  EXPECT_EQ(workerFilesFrom(dir_, 11), std::vector<std::string>{});
  // Four of the eight names written above are worker files: 00, 01, 02 and 10.
  EXPECT_EQ(workerFilesFrom(dir_, 0).size(), 4u);
  EXPECT_EQ(workerFilesBelow(dir_, 2), (std::vector<std::string>{ dir_ + "/worker-00.bin", dir_ + "/worker-01.bin" }));
  // Names datagen does not give are no worker files: neither datagen nor the
  // trainer reads them, and both name the *.bin among them.
  write(dir_ + "/worker-1.bin", {});
  write(dir_ + "/worker-000.bin", {});
  EXPECT_EQ(workerFilesFrom(dir_, 0).size(), 4u);
  // worker-03.txt is absent because only *.bin files are listed. The order is by character, so
  // "worker-." comes before "worker-0".
  EXPECT_EQ(otherRecordFiles(dir_), (std::vector<std::string>{ dir_ + "/other.bin", dir_ + "/worker-.bin",
                                                               dir_ + "/worker-000.bin", dir_ + "/worker-1.bin",
                                                               dir_ + "/worker-x1.bin" }));
}

}  // namespace
