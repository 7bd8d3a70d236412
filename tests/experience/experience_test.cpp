// The experience store and its files: the merge rules of the two modes, the
// file format with its end marks, the load order of a merge, byte-exact
// round trips through "ucinewgame", and saves that fail without losing a
// single input.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "experience_fixture.h"

namespace {

constexpr Key kKey = 0x1234567890ABCDEFULL;
constexpr Key kOtherKey = 0x0FEDCBA987654321ULL;
constexpr int kMoveA = 796, kMoveB = 1804, kMoveC = 3364;

void setLearning(const char* value) { optionTable.find("Persisted learning")->assign(value); }

void emptyWorkingDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator("."))
    std::filesystem::remove_all(entry.path());
}

std::map<std::string, std::string> directoryContents() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    files[entry.path().filename().string()] = fileBytes(entry.path().string());
  return files;
}

TEST_F(ExperienceTest, AddFollowsTheMergeRulesOfEachMode) {
  struct Step {
    int move, depth, score;
    ExperienceEntry best;       // afterwards
    size_t entries;             // afterwards
    ExperienceEntry changed;    // the entry of `move` afterwards
  };
  struct {
    LearningMode mode;
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {LearningMode::Standard,
       "a known move changes only for a deeper search, or a better score at the same depth",
       {{kMoveA, 20, 50, {kMoveA, 20, 50, 100}, 1, {kMoveA, 20, 50, 100}},
        {kMoveA, 18, 90, {kMoveA, 20, 50, 100}, 1, {kMoveA, 20, 50, 100}},
        {kMoveA, 20, 50, {kMoveA, 20, 50, 100}, 1, {kMoveA, 20, 50, 100}},
        {kMoveA, 20, 51, {kMoveA, 20, 51, 100}, 1, {kMoveA, 20, 51, 100}}}},
      {LearningMode::Standard,
       "a new move is appended; it is best when deeper, or as deep and not worse",
       {{kMoveA, 20, 50, {kMoveA, 20, 50, 100}, 1, {kMoveA, 20, 50, 100}},
        {kMoveB, 20, 50, {kMoveB, 20, 50, 100}, 2, {kMoveB, 20, 50, 100}},
        {kMoveC, 19, 500, {kMoveB, 20, 50, 100}, 3, {kMoveC, 19, 500, 100}}}},
      {LearningMode::Self,
       "the newest score counts, and best follows its own move down",
       {{kMoveA, 10, 50, {kMoveA, 10, 50, 100}, 1, {kMoveA, 10, 50, 100}},
        {kMoveB, 10, 40, {kMoveA, 10, 50, 100}, 2, {kMoveB, 10, 40, 100}},
        {kMoveA, 10, 10, {kMoveA, 10, 10, 100}, 2, {kMoveA, 10, 10, 100}},
        {kMoveB, 10, 40, {kMoveB, 10, 40, 100}, 2, {kMoveB, 10, 40, 100}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    experienceTable.clear();
    learningMode = c.mode;
    for (const Step& s : c.steps) {
      experienceTable.add(record(kKey, s.move, s.depth, s.score));
      const PositionExperience* p = findExperience(kKey);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->best.move, s.best.move) << "after move " << s.move << " depth " << s.depth << " score " << s.score;
      EXPECT_EQ(p->best.depth, s.best.depth);
      EXPECT_EQ(p->best.score, s.best.score);
      ASSERT_EQ(p->entries.size(), s.entries);
      for (const ExperienceEntry& e : p->entries)
        if (e.move == s.move) {
          EXPECT_EQ(e.depth, s.changed.depth);
          EXPECT_EQ(e.score, s.changed.score);
        }
    }
  }
}

TEST_F(ExperienceTest, TableFindsManyPositionsAndTellsStoredMoveValues) {
  learningMode = LearningMode::Standard;
  for (Key k = 1; k <= 5000; ++k)
    experienceTable.add(record(k * 0x9E3779B97F4A7C15ULL, kMoveA, 10, int(k)));
  EXPECT_EQ(experienceTable.size(), 5000u);
  for (Key k = 1; k <= 5000; ++k) {
    const PositionExperience* p = findExperience(k * 0x9E3779B97F4A7C15ULL);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->best.score, int(k));
  }
  EXPECT_EQ(findExperience(kKey), nullptr);
  EXPECT_EQ(findExperience(0), nullptr);

  EXPECT_EQ(storedMoveValue(record(0x9E3779B97F4A7C15ULL, kMoveA, 3, 999)), 1);
  EXPECT_EQ(storedMoveValue(record(0x9E3779B97F4A7C15ULL, kMoveB, 3, 999)), 999);
  EXPECT_EQ(storedMoveValue(record(kKey, kMoveA, 3, -7)), -7);

  // Key 0 ends a file, so such a record never enters the table.
  experienceTable.add(record(0, kMoveA, 10, 1));
  EXPECT_EQ(experienceTable.size(), 5000u);
}

TEST_F(ExperienceTest, LoadStopsAtKeyZeroAndDropsAnIncompleteLastRecord) {
  learningMode = LearningMode::Standard;
  struct {
    const char* what;
    std::string bytes;
    size_t positions;
  } cases[] = {
      {"three records, key 0, two more",
       encode({record(1, kMoveA, 5, 1), record(2, kMoveA, 5, 2), record(3, kMoveA, 5, 3), record(0, kMoveA, 5, 4),
               record(4, kMoveA, 5, 5), record(5, kMoveA, 5, 6)}),
       3},
      {"two records and ten bytes of a third",
       encode({record(1, kMoveA, 5, 1), record(2, kMoveA, 5, 2)}) + encode({record(kKey, kMoveB, 9, 9)}).substr(0, 10),
       2},
      {"two records and 23 bytes of a third",
       encode({record(1, kMoveA, 5, 1), record(2, kMoveA, 5, 2)}) + encode({record(kKey, kMoveB, 9, 9)}).substr(0, 23),
       2},
      {"an empty file", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    experienceTable.clear();
    writeFile("input.bin", c.bytes);
    EXPECT_EQ(loadExperienceFile("input.bin"), ExperienceLoad::Complete);
    EXPECT_EQ(experienceTable.size(), c.positions);
    EXPECT_EQ(findExperience(kKey), nullptr);
  }
  EXPECT_EQ(loadExperienceFile("missing.bin"), ExperienceLoad::Absent);
  std::filesystem::create_directory("a-directory.bin");
  EXPECT_EQ(loadExperienceFile("a-directory.bin"), ExperienceLoad::Absent);
}

TEST_F(ExperienceTest, LoadingTheSameFileTwiceInStandardModeChangesNothing) {
  learningMode = LearningMode::Standard;
  writeRecords(kExperienceFile, {record(kKey, kMoveA, 20, 50), record(kKey, kMoveB, 20, 50),
                                 record(kKey, kMoveC, 19, 500), record(kOtherKey, kMoveA, 7, -3)});
  ASSERT_EQ(loadExperienceFile(kExperienceFile), ExperienceLoad::Complete);
  const Records once = experienceRecords(experienceTable);
  const ExperienceEntry best = findExperience(kKey)->best;
  ASSERT_EQ(loadExperienceFile(kExperienceFile), ExperienceLoad::Complete);
  EXPECT_EQ(experienceRecords(experienceTable), once);
  EXPECT_EQ(findExperience(kKey)->best.move, best.move);
  EXPECT_EQ(findExperience(kKey)->best.move, kMoveB);
}

TEST_F(ExperienceTest, SwitchingLearningOnMergesInLoadOrderUpToTheFirstGap) {
  // In Self mode the last record of a move wins, which shows the load order.
  writeRecords(kExperienceFile, {record(kKey, kMoveA, 10, 1)});
  writeRecords(kExperienceNewFile, {record(kKey, kMoveA, 10, 2)});
  writeRecords(numberedExperienceFile(0), {record(kKey, kMoveA, 10, 3), record(kOtherKey, kMoveB, 6, 8)});
  writeRecords(numberedExperienceFile(1), {record(kKey, kMoveA, 10, 4)});
  writeRecords(numberedExperienceFile(3), {record(kKey, kMoveA, 10, 9)});
  const std::string afterTheGap = fileBytes(numberedExperienceFile(3));

  setLearning("Self");
  EXPECT_EQ(learningMode, LearningMode::Self);
  ASSERT_NE(findExperience(kKey), nullptr);
  EXPECT_EQ(findExperience(kKey)->best.score, 4);
  ASSERT_NE(findExperience(kOtherKey), nullptr);

  const std::map<Key, Records> expected = {{kKey, {record(kKey, kMoveA, 10, 4)}},
                                           {kOtherKey, {record(kOtherKey, kMoveB, 6, 8)}}};
  EXPECT_EQ(recordsByKey(kExperienceFile), expected);
  EXPECT_FALSE(fileExists(kExperienceNewFile));
  EXPECT_FALSE(fileExists(numberedExperienceFile(0)));
  EXPECT_FALSE(fileExists(numberedExperienceFile(1)));
  EXPECT_EQ(fileBytes(numberedExperienceFile(3)), afterTheGap);
  // The table holds what the merged file holds.
  EXPECT_EQ(groupByKey(experienceRecords(experienceTable)), expected);
}

TEST_F(ExperienceTest, TheOptionValueChoosesTheModeInAnyLetterCase) {
  struct {
    const char* value;
    LearningMode mode;
  } cases[] = {{"Standard", LearningMode::Standard}, {"standard", LearningMode::Standard},
               {"STANDARD", LearningMode::Standard}, {"Self", LearningMode::Self},
               {"sElF", LearningMode::Self},         {"OFF", LearningMode::Off},
               {"off", LearningMode::Off}};
  for (const auto& c : cases) {
    setLearning(c.value);
    EXPECT_EQ(learningMode, c.mode) << c.value;
  }
  // Switching off keeps the table; switching on again reloads the files.
  setLearning("Standard");
  writeRecords(kExperienceFile, {record(kKey, kMoveA, 12, 34)});
  setLearning("Off");
  EXPECT_EQ(findExperience(kKey), nullptr);
  setLearning("Standard");
  ASSERT_NE(findExperience(kKey), nullptr);
  setLearning("Off");
  EXPECT_NE(findExperience(kKey), nullptr);
}

// File in, through the merge and "ucinewgame", file out: the same records
// per key as the merge rules leave them.
TEST_F(ExperienceTest, FilesRoundTripThroughUcinewgameInBothModes) {
  const Records stored = {record(kKey, kMoveA, 20, 50), record(kKey, kMoveA, 18, 90),
                          record(kKey, kMoveB, 20, 50), record(kKey, kMoveC, 19, 500),
                          record(kOtherKey, kMoveA, 10, -30)};
  const Records merged = {record(kOtherKey, kMoveA, 12, -40), record(77, kMoveC, 5, 7)};
  struct {
    const char* mode;
    Records expected;
  } cases[] = {
      {"Standard",
       {record(kKey, kMoveA, 20, 50), record(kKey, kMoveB, 20, 50), record(kKey, kMoveC, 19, 500),
        record(kOtherKey, kMoveA, 12, -40), record(77, kMoveC, 5, 7)}},
      {"Self",
       {record(kKey, kMoveA, 18, 90), record(kKey, kMoveB, 20, 50), record(kKey, kMoveC, 19, 500),
        record(kOtherKey, kMoveA, 12, -40), record(77, kMoveC, 5, 7)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    resetLearning();
    writeRecords(kExperienceFile, stored);
    writeRecords(numberedExperienceFile(0), merged);
    setLearning(c.mode);
    command("ucinewgame");
    EXPECT_EQ(recordsByKey(kExperienceFile), groupByKey(c.expected));
    EXPECT_EQ(fileBytes(kExperienceFile).size(), 24 * c.expected.size());

    // Unchanged, it comes back byte for byte.
    const std::string saved = fileBytes(kExperienceFile);
    resetLearning();
    setLearning(c.mode);
    command("ucinewgame");
    EXPECT_EQ(fileBytes(kExperienceFile), saved);
    setLearning("Off");
  }
}

TEST_F(ExperienceTest, AnEmptyTableWritesNothing) {
  setLearning("Standard");
  command("ucinewgame");
  command("quit");
  EXPECT_FALSE(fileExists(kExperienceFile));
  EXPECT_FALSE(fileExists(kExperienceNewFile));

  // A file that holds no record (it starts with key 0) is not replaced either.
  const std::string ended = encode({record(0, kMoveA, 9, 9), record(kKey, kMoveA, 9, 9)});
  writeFile(kExperienceFile, ended);
  resetLearning();
  setLearning("Standard");
  command("ucinewgame");
  EXPECT_EQ(fileBytes(kExperienceFile), ended);
  EXPECT_FALSE(fileExists(kExperienceNewFile));
}

// The directory refuses to let any file grow (the limit on file size holds
// for root too): the merge cannot be saved, and every input stays byte for byte.
TEST_F(ExperienceTest, AMergeThatCannotBeSavedKeepsEveryInput) {
  signal(SIGXFSZ, SIG_IGN);  // a refused write fails instead of ending the process
  struct {
    const char* what;
    rlim_t fileSizeLimit;
  } cases[] = {{"no byte may be written", 0}, {"the file is cut short after 50 bytes", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetLearning();
    writeRecords(kExperienceFile, {record(kKey, kMoveA, 20, 50), record(kKey, kMoveB, 18, 40)});
    writeRecords(kExperienceNewFile, {record(kKey, kMoveC, 22, 60)});
    writeRecords(numberedExperienceFile(0), {record(kOtherKey, kMoveA, 10, -30), record(5, kMoveA, 3, 3)});
    writeRecords(numberedExperienceFile(1), {record(6, kMoveB, 4, 4)});
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      before[entry.path().filename().string()] = fileBytes(entry.path().string());

    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = c.fileSizeLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    setLearning("Standard");
    const bool saveWorks = saveExperience();
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(saveWorks);
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      after[entry.path().filename().string()] = fileBytes(entry.path().string());
    EXPECT_EQ(after, before);
    // The merge is still in the table for this session.
    ASSERT_NE(findExperience(kKey), nullptr);
    EXPECT_EQ(findExperience(kKey)->entries.size(), 3u);
    EXPECT_NE(findExperience(6), nullptr);

    // Once the directory takes writes again, the next load finishes the merge.
    resetLearning();
    setLearning("Standard");
    EXPECT_EQ(recordsByKey(kExperienceFile).size(), 4u);
    EXPECT_EQ(recordsByKey(kExperienceFile)[kKey].size(), 3u);
    EXPECT_FALSE(fileExists(kExperienceNewFile));
    EXPECT_FALSE(fileExists(numberedExperienceFile(0)));
    EXPECT_FALSE(fileExists(numberedExperienceFile(1)));
    setLearning("Off");
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
  }
}

// "experience.bin" cannot be replaced (a directory of that name is in the
// way): the numbered inputs stay, and the complete merge waits in
// "experience_new.bin" for the next load.
TEST_F(ExperienceTest, AMergeThatCannotBeRenamedIntoPlaceKeepsItsInputs) {
  std::filesystem::create_directories(std::string(kExperienceFile) + "/occupied");
  writeRecords(numberedExperienceFile(0), {record(kKey, kMoveA, 10, 1)});
  writeRecords(numberedExperienceFile(1), {record(kOtherKey, kMoveB, 11, 2)});
  const std::string first = fileBytes(numberedExperienceFile(0));
  const std::string second = fileBytes(numberedExperienceFile(1));

  setLearning("Standard");
  EXPECT_EQ(fileBytes(numberedExperienceFile(0)), first);
  EXPECT_EQ(fileBytes(numberedExperienceFile(1)), second);
  EXPECT_EQ(recordsByKey(kExperienceNewFile),
            groupByKey({record(kKey, kMoveA, 10, 1), record(kOtherKey, kMoveB, 11, 2)}));
  EXPECT_NE(findExperience(kOtherKey), nullptr);
}

// A FIFO under an experience file's name would block its reader until some
// writer comes, perhaps never ("quit" would then go unheard): such a name
// counts as absent. A stand-in writer tells whether anyone opened the FIFO
// (and so lets a blocked open return).
TEST_F(ExperienceTest, OnlyRegularFilesAreRead) {
  for (const std::string& name : {std::string(kExperienceFile), std::string(kExperienceNewFile), numberedExperienceFile(0)}) {
    SCOPED_TRACE(name);
    resetLearning();
    emptyWorkingDirectory();
    const bool experienceFile = name == kExperienceFile;
    if (!experienceFile)
      writeRecords(kExperienceFile, {record(kKey, kMoveA, 10, 1)});
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
      while (!done) {
        const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          opened = true;
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    setLearning("Standard");
    done = true;
    writer.join();

    EXPECT_FALSE(opened);
    EXPECT_EQ(findExperience(kKey) != nullptr, !experienceFile);
    // Nothing was merged: the FIFO is neither removed nor replaced.
    struct stat info;
    EXPECT_TRUE(stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    setLearning("Off");
  }
}

// Every save writes a temporary file of its own, created exclusively: a file
// that another engine's save is writing in the same folder is never opened
// (it would be truncated, and then put into place half-written).
TEST_F(ExperienceTest, ASaveWritesATemporaryFileOfItsOwn) {
  setLearning("Standard");
  experienceTable.add(record(kKey, kMoveA, 10, 1));
  const std::string others[] = {
      std::string(kExperienceNewFile) + ".part",  // the name all saves once shared
      std::string(kExperienceNewFile) + "." + std::to_string(getpid()) + "-0.part",  // this process's first choice
  };
  const std::string halfWritten = encode({record(kOtherKey, kMoveB, 7, 7)}).substr(0, 30);
  for (const std::string& name : others)
    writeFile(name, halfWritten);

  EXPECT_TRUE(saveExperience());
  for (const std::string& name : others)
    EXPECT_EQ(fileBytes(name), halfWritten) << name;
  EXPECT_EQ(recordsByKey(kExperienceFile), groupByKey({record(kKey, kMoveA, 10, 1)}));
  EXPECT_EQ(directoryContents().size(), 3u);
}

// A save killed part-way leaves its temporary file behind. The next save,
// whichever it is (a new game's, or that of the merge when learning is
// switched on), removes those of processes that have ended; those of running
// processes may be in the middle of their own save and stay.
TEST_F(ExperienceTest, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  auto temporary = [](pid_t pid, int n) {
    return std::string(kExperienceNewFile) + "." + std::to_string(pid) + "-" + std::to_string(n) + ".part";
  };
  const std::string left[] = {temporary(ended, 0), temporary(ended, 4)};
  const std::string running[] = {temporary(getpid(), 0), temporary(getppid(), 2)};
  const std::string halfWritten = encode({record(kOtherKey, kMoveB, 7, 7)}).substr(0, 30);
  for (const bool newGame : {true, false}) {
    SCOPED_TRACE(newGame ? "the save of a new game" : "the save of a merge");
    resetLearning();
    emptyWorkingDirectory();
    for (const std::string& name : left)
      writeFile(name, halfWritten);
    for (const std::string& name : running)
      writeFile(name, halfWritten);
    if (newGame) {
      setLearning("Standard");
      experienceTable.add(record(kKey, kMoveA, 10, 1));
      command("ucinewgame");
    } else {
      writeRecords(numberedExperienceFile(0), {record(kKey, kMoveA, 10, 1)});
      setLearning("Standard");
    }

    for (const std::string& name : left)
      EXPECT_FALSE(fileExists(name)) << name;
    for (const std::string& name : running)
      EXPECT_EQ(fileBytes(name), halfWritten) << name;
    EXPECT_EQ(recordsByKey(kExperienceFile), groupByKey({record(kKey, kMoveA, 10, 1)}));
    EXPECT_EQ(directoryContents().size(), 3u);
    setLearning("Off");
  }
}

// Another engine learning in this folder saved after this one loaded: a save
// first merges in the records of the file, so that neither engine's records
// are lost. Standard mode merges by the load's rules; in Self mode this
// engine's own result of a move is the newer one, and only moves it lacks
// come in.
TEST_F(ExperienceTest, ASaveKeepsWhatAnotherEngineSavedMeanwhile) {
  const Records ours = {record(kKey, kMoveA, 10, 5), record(kKey, kMoveC, 12, 6)};
  const Records theirs = {record(kKey, kMoveA, 14, -3), record(kOtherKey, kMoveB, 9, 9)};
  struct {
    const char* mode;
    Records expected;
  } cases[] = {
      {"Standard", {record(kKey, kMoveA, 14, -3), record(kKey, kMoveC, 12, 6), record(kOtherKey, kMoveB, 9, 9)}},
      {"Self", {record(kKey, kMoveA, 10, 5), record(kKey, kMoveC, 12, 6), record(kOtherKey, kMoveB, 9, 9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    resetLearning();
    emptyWorkingDirectory();
    setLearning(c.mode);
    for (const ExperienceRecord& r : ours)
      experienceTable.add(r);
    writeRecords(kExperienceFile, theirs);

    command("ucinewgame");
    EXPECT_EQ(recordsByKey(kExperienceFile), groupByKey(c.expected));
    EXPECT_EQ(groupByKey(experienceRecords(experienceTable)), groupByKey(c.expected));
    EXPECT_EQ(directoryContents().size(), 1u);
    setLearning("Off");
  }
}

// Merging and replacing the file is one step between engines: a save waits
// while another engine holds the lock file, then merges what that one saved.
// A holder that keeps the lock beyond the wait is not waited for: the save
// goes on without the lock and says so.
TEST_F(ExperienceTest, ASaveWaitsForTheLockOfAnotherEnginesSave) {
  using std::chrono::milliseconds;
  setLearning("Standard");
  experienceTable.add(record(kKey, kMoveA, 10, 1));
  const Records theirs = {record(kOtherKey, kMoveB, 9, 9)};
  const std::map<Key, Records> both = groupByKey({record(kKey, kMoveA, 10, 1), record(kOtherKey, kMoveB, 9, 9)});
  struct {
    const char* what;
    milliseconds wait;
    bool letsGo;
  } cases[] = {{"the other save ends within the wait", milliseconds(60000), true},
               {"the other engine keeps the lock too long", milliseconds(200), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emptyWorkingDirectory();
    const int other = open(kExperienceLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    if (!c.letsGo)
      writeRecords(kExperienceFile, theirs);

    testing::internal::CaptureStderr();
    std::atomic<bool> finished{false};
    bool saved = false;
    std::thread saver([&] {
      saved = saveExperience(c.wait);
      finished = true;
    });
    if (c.letsGo) {
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_FALSE(finished);
      EXPECT_FALSE(fileExists(kExperienceFile));
      // The other save lands and lets go as a save does.
      writeRecords(kExperienceFile, theirs);
      unlink(kExperienceLockFile);
    }
    saver.join();
    close(other);
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(saved);
    EXPECT_EQ(recordsByKey(kExperienceFile), both);
    EXPECT_EQ(message.find(kExperienceLockFile) != std::string::npos, !c.letsGo) << message;
  }
}

// A lock name taken by something other than a regular file cannot serve as
// the lock: the save goes on without it and says so, as for a lock held too
// long, and leaves the thing of that name as it was. A folder that cannot be
// written at all fails the save, and says nothing about the lock.
TEST_F(ExperienceTest, ASaveSaysSoWhenTheLockNameIsTakenByAnotherKindOfFile) {
  const struct {
    const char* what;
    bool (*make)(const char* name);
    bool saves;
  } cases[] = {
      {"a FIFO", [](const char* n) { return mkfifo(n, 0600) == 0; }, true},
      {"a directory", [](const char* n) { return mkdir(n, 0700) == 0; }, true},
      {"a socket",
       [](const char* n) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", n);
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound = s >= 0 && bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         close(s);
         return bound;
       },
       true},
      {"a link to a regular file", [](const char* n) { return symlink("elsewhere.bin", n) == 0; }, true},
      // Root writes into any folder: not checked then.
      {"no lock file, in a folder that cannot be written",
       [](const char*) { return geteuid() != 0 && chmod(".", 0500) == 0; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emptyWorkingDirectory();
    resetLearning();
    setLearning("Standard");
    experienceTable.add(record(kKey, kMoveA, 10, 1));
    writeFile("elsewhere.bin", "other");
    if (!c.make(kExperienceLockFile))
      continue;
    struct stat before;
    const bool named = lstat(kExperienceLockFile, &before) == 0;

    testing::internal::CaptureStderr();
    const bool saved = saveExperience();
    const std::string message = testing::internal::GetCapturedStderr();
    chmod(".", 0700);

    EXPECT_EQ(saved, c.saves);
    EXPECT_EQ(fileExists(kExperienceFile), c.saves);
    if (c.saves) {
      EXPECT_EQ(recordsByKey(kExperienceFile), groupByKey({record(kKey, kMoveA, 10, 1)}));
      EXPECT_EQ(message, std::string("The experience lock ") + kExperienceLockFile +
                             " is not a regular file; saving the experience without it.\n");
    } else
      EXPECT_EQ(message, "");
    struct stat after;
    EXPECT_EQ(lstat(kExperienceLockFile, &after) == 0, named);
    if (named) {
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(fileBytes("elsewhere.bin"), "other");
    std::filesystem::remove(kExperienceLockFile);
    setLearning("Off");
  }
}

}  // namespace
