// What the tools record beside what they make: datagen's folder record, how
// a resume compares settings, and the helpers of the trainer's recipe.
#include "tools/trainer/recipe.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_directory.h"

namespace {

// Exercises the record datagen leaves in its folder, the comparison of settings, and the file and
// command line helpers beside them. Most tests start from someSettings() or from small files in
// the fixture's scratch directory. A record goes from its struct to text, to disk and back, and
// altered texts go straight to the parser. The file tests plant symbolic links and folders at
// awkward names, then check both the answer and what the directory holds afterwards.
DatagenSettings someSettings() {
  DatagenSettings s;
  s.nodes = 2500;
  s.seed = 21;
  s.workers = 7;
  s.randomMoves = 0;
  s.winScore = 1200;
  return s;
}

// Tests that touch the disk share this fixture. GoogleTest builds a new one for each test, so
// writeError starts empty every time.
class RecipeTest : public ScratchDirectoryTest {
 protected:
  RecipeTest() : ScratchDirectoryTest("recipe") {}

  void writeText(const std::string& name, const std::string& text) {
    // The stream is a temporary that is destroyed at the end of the statement, so the text is
    // flushed and the file closed before the caller goes on.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  // Takes the messages of failed writes, apart from the local `error` that the tests use for reads
  // and checks.
  std::string writeError;

};

TEST_F(RecipeTest, ARecordReadsBackAsItWasWritten) {
  DatagenRecord record;
  record.settings = someSettings();
  // The blank in the path is deliberate: the value must come back whole and not end at the first
  // word.
  record.settings.evalFile = "/nets/a network.nnue";
  record.settings.evalFileHash = "0123456789abcdef";
  record.history = { "note adopted",
                     "run 2026-01-01T00:00:00Z commit abc build x positions 10 kept 0 command datagen" };
  // The index is the worker, the key its first game: game number, records and checksum. This
  // checksum begins with a zero digit, which has to survive the text form, since the parser
  // refuses a short checksum.
  record.firstGames[0] = GameKey{ 0, 57, 0x0123456789abcdefULL };
  record.firstGames[12] = GameKey{ 3, 1, 0xfedcba9876543210ULL };
  ASSERT_TRUE(writeDatagenRecord(dir_, record, writeError)) << writeError;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + kDatagenRecordName + ".partial"));

  DatagenRecord back;
  std::string text, error;
  ASSERT_EQ(readDatagenRecord(dir_, back, text, error), RecordRead::kRead) << error;
  // The reader also hands back the text it found, which must be what datagenRecordText() makes of
  // the same record.
  EXPECT_EQ(text, datagenRecordText(record));
  EXPECT_TRUE(settingDifferences(record.settings, back.settings).empty());
  EXPECT_EQ(back.settings.evalFile, record.settings.evalFile);
  EXPECT_EQ(back.settings.seed, 21u);
  EXPECT_EQ(back.history, record.history);
  EXPECT_EQ(back.firstGames, record.firstGames);
  // The newlines at both ends pin the whole line, so nothing may stand before or after these
  // fields.
  EXPECT_NE(text.find("\nfirst-game worker 12 game 3 records 1 checksum fedcba9876543210\n"), std::string::npos)
      << text;

  // Without a network, and with a seed beyond the signed range.
  record.settings = DatagenSettings{};
  // The history and first games of the first half stay in the record; this write replaces the file
  // of that half. The seed is 2^64 - 1, which a signed read could not return.
  record.settings.seed = 18446744073709551615ULL;
  ASSERT_TRUE(writeDatagenRecord(dir_, record, writeError)) << writeError;
  ASSERT_EQ(readDatagenRecord(dir_, back, text, error), RecordRead::kRead) << error;
  EXPECT_TRUE(back.settings.evalFile.empty());
  EXPECT_EQ(back.settings.seed, record.settings.seed);
}

// Each row damages the one good text in a single way: a line taken out, changed, added or given
// twice. The errors are matched by a part of their text.
TEST_F(RecipeTest, TextsThatAreNoRecordAreRefusedWithTheLineAtFault) {
  const std::string good = datagenRecordText(DatagenRecord{ someSettings(), {}, {} });
  // The line must be in the good text exactly as written, newline included; otherwise find() gives
  // npos and erase() throws. Rows that change a setting take its line out first, or they would
  // meet the "given twice" error instead.
  auto without = [&](const std::string& line) {
    std::string t = good;
    t.erase(t.find(line), line.size());
    return t;
  };
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
    { "empty", "", "no format line" },
    { "another format", "format 2\n" + without("format 1\n"), "format this datagen does not know" },
    { "a setting missing", without("workers 7\n"), "no workers line" },
    { "an unknown line", good + "colour blue\n", "not a line of a datagen record" },
    { "a number that is none", without("nodes 2500\n") + "nodes lots\n", "not a value of this setting" },
    { "a setting twice", good + "seed 22\n", "given twice" },
    { "binary junk", std::string("\x7f\x45\x4c\x46\x02\x01", 6), "not a line of a datagen record" },
    { "a negative node count", without("nodes 2500\n") + "nodes -5\n", "not a value of this setting" },
    { "a number with a blank", without("nodes 2500\n") + "nodes  2500\n", "not a value of this setting" },
    { "a first game without its checksum", good + "first-game worker 0 game 0 records 5\n",
      "not a worker's first game" },
    { "a first game of no worker", good + "first-game worker x game 0 records 5 checksum 0123456789abcdef\n",
      "not a worker's first game" },
    { "a short checksum", good + "first-game worker 0 game 0 records 5 checksum 0123\n", "not a worker's first game" },
    { "a worker's first game twice",
      good + "first-game worker 0 game 0 records 5 checksum 0123456789abcdef\n"
             "first-game worker 0 game 1 records 5 checksum 0123456789abcdef\n",
      "given twice" },
  };
  for (const auto& c : cases) {
    DatagenRecord record;
    std::string error;
    EXPECT_FALSE(parseDatagenRecord(c.text, record, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  // The same refusal through the file: this text has no format line, the result is kDamaged, and
  // the error names the file.
  writeText(kDatagenRecordName, "nodes 5\n");
  DatagenRecord record;
  std::string text, error;
  EXPECT_EQ(readDatagenRecord(dir_, record, text, error), RecordRead::kDamaged);
  EXPECT_NE(error.find(kDatagenRecordName), std::string::npos) << error;
  // Once the file is gone the answer must change from kDamaged to kAbsent, with the same directory
  // and the same call.
  std::filesystem::remove(dir_ + "/" + kDatagenRecordName);
  EXPECT_EQ(readDatagenRecord(dir_, record, text, error), RecordRead::kAbsent);
}

// Each row changes the settings of one option in a copy of the base. The messages name the
// folder's value first and the given one second, so the order of the arguments to
// settingDifferences() matters.
TEST(DatagenSettingsTest, EverySettingThatDecidesTheGamesIsCompared) {
  const DatagenSettings base = someSettings();
  const struct {
    const char* what;
    void (*change)(DatagenSettings&);
    const char* difference;  // empty: none
  } cases[] = {
    { "nothing", [](DatagenSettings&) {}, "" },
    { "nodes", [](DatagenSettings& s) { s.nodes = 5000; }, "--nodes: 2500 in the folder, 5000 given" },
    { "opening nodes", [](DatagenSettings& s) { s.openingNodes = 9; }, "--opening-nodes: 1000 in the folder, 9 given" },
    { "opening window", [](DatagenSettings& s) { s.openingWindow = 50; }, "--opening-window: 100 in" },
    { "random plies", [](DatagenSettings& s) { s.randomPlies = 9; }, "--random-plies: 8 in" },
    { "random moves", [](DatagenSettings& s) { s.randomMoves = 1; }, "--random-moves: 0 in" },
    { "win score", [](DatagenSettings& s) { s.winScore = 2000; }, "--win-score: 1200 in" },
    { "seed", [](DatagenSettings& s) { s.seed = 2; }, "--seed: 21 in the folder, 2 given" },
    { "workers", [](DatagenSettings& s) { s.workers = 8; }, "--workers: 7 in the folder, 8 given" },
    { "a network", [](DatagenSettings& s) { s.evalFile = "n.nnue", s.evalFileHash = "1"; },
      "--eval-file: none in the folder, n.nnue given" },
  };
  for (const auto& c : cases) {
    DatagenSettings given = base;
    c.change(given);
    const std::vector<std::string> d = settingDifferences(base, given);
    if (std::string(c.difference).empty()) {
      EXPECT_TRUE(d.empty()) << c.what;
    } else {
      // The network row changes both the name and the hash and must still give one difference, not
      // two. The assertion also guards d[0] below.
      ASSERT_EQ(d.size(), 1u) << c.what;
      // Position 0 means the message begins with the expected text, so a row may give just its
      // opening, such as "--win-score: 1200 in".
      EXPECT_EQ(d[0].find(c.difference), 0u) << c.what << ": " << d[0];
    }
  }
  // A network is known by its content hash: other paths with an equal hash make no difference,
  // while the same path with another hash does.
  DatagenSettings a = base, b = base;
  a.evalFile = "/nets/n.nnue";
  b.evalFile = "n.nnue";
  a.evalFileHash = b.evalFileHash = "0123456789abcdef";
  EXPECT_TRUE(settingDifferences(a, b).empty()) << "the same network under another name";
  b.evalFile = a.evalFile;
  b.evalFileHash = "fedcba9876543210";
  ASSERT_EQ(settingDifferences(a, b).size(), 1u);
  EXPECT_NE(settingDifferences(a, b)[0].find("its content has changed"), std::string::npos);

  // The opening nodes, opening window and random plies are not set by someSettings(), so 1000, 100
  // and 8 are the defaults and are written out all the same.
  EXPECT_EQ(datagenArguments(base),
            "--nodes 2500 --opening-nodes 1000 --opening-window 100 --random-plies 8 --random-moves 0 "
            "--win-score 1200 --seed 21 --workers 7");
  // `a` differs from the base only in its network, so the text past the base's length is exactly
  // what the network adds.
  EXPECT_EQ(datagenArguments(a).substr(datagenArguments(base).size()), " --eval-file /nets/n.nnue");
}

TEST_F(RecipeTest, FilesAreHashedAndReplacedWhole) {
  writeText("a", "a");
  std::string hash, error;
  ASSERT_TRUE(fileContentHash(dir_ + "/a", hash, error)) << error;
  // FNV-1a mixes the byte in before it multiplies; the older FNV-1 multiplies first and gives
  // another hash for the same byte.
  EXPECT_EQ(hash, "af63dc4c8601ec8c");  // FNV-1a of "a"
  EXPECT_FALSE(fileContentHash(dir_ + "/missing", hash, error));
  EXPECT_EQ(error, "no file " + dir_ + "/missing");
  // A folder gets an error of its own, apart from that of a missing file.
  EXPECT_FALSE(fileContentHash(dir_, hash, error));
  EXPECT_EQ(error, "cannot open " + dir_ + ": a folder");

  ASSERT_TRUE(writeFileReplacing(dir_ + "/a", "bcd", 3, writeError)) << writeError;
  std::ifstream in(dir_ + "/a");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bcd");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.partial"));
  // A missing parent folder is not created; the write fails and the message ends with the system's
  // own reason.
  EXPECT_FALSE(writeFileReplacing(dir_ + "/no folder/x", "bcd", 3, writeError));
  EXPECT_EQ(writeError, "cannot write " + dir_ + "/no folder/x: No such file or directory");
}

// What a directory holds, by name.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before whole lists are
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RecipeTest, AReplacementNeverWritesThroughALinkOrAFixedTemporaryName) {
  writeText("victim", "keep me");
  // A link under the old fixed temporary name, and one under the name itself.
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/n.nnue.partial").c_str()), 0);
  // Opening this name for writing would follow the link and overwrite the victim. Putting a
  // finished file in the link's place leaves the victim as it was.
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/linked").c_str()), 0);
  ASSERT_TRUE(writeFileReplacing(dir_ + "/n.nnue", "net", 3, writeError)) << writeError;
  ASSERT_TRUE(writeFileReplacing(dir_ + "/linked", "new", 3, writeError)) << writeError;
  std::ifstream victim(dir_ + "/victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/linked")) << "the link is replaced, not written through";
  // The planted n.nnue.partial is still there, and no temporary file of the two writes is left
  // beside it.
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{ "linked", "n.nnue", "n.nnue.partial", "victim" }));
}

TEST_F(RecipeTest, WhetherAFileCanBeReplacedIsFoundWithoutChangingAnything) {
  writeText("victim", "keep me");
  writeText("existing", "as it was");
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/linked").c_str()), 0);
  // The link at new.partial must not stop "new" from being replaceable.
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/new.partial").c_str()), 0);
  std::filesystem::create_directory(dir_ + "/folder");
  // Taken after the setup is complete, so that a later difference can come only from the checks
  // themselves.
  const std::vector<std::string> before = namesIn(dir_);
  const struct {
    std::string path;
    bool replaceable;
    std::string error;
  } cases[] = {
    { dir_ + "/new", true, "" },
    { dir_ + "/existing", true, "" },
    { dir_ + "/linked", true, "" },
    { dir_ + "/folder", false, dir_ + "/folder is a folder" },
    { dir_ + "/no folder/new", false, "cannot write there: No such file or directory" },
  };
  for (const auto& c : cases) {
    // Fresh for each row, so a message cannot carry over from the row before.
    std::string error;
    EXPECT_EQ(canReplaceFile(c.path, error), c.replaceable) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  // The names show that no trial file was left behind; the contents read below show that nothing
  // was truncated or written through the link.
  EXPECT_EQ(namesIn(dir_), before);
  std::ifstream victim(dir_ + "/victim"), existing(dir_ + "/existing");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(existing), {}), "as it was");
}

TEST_F(RecipeTest, ARecordThatCannotBeReadIsNotTakenForAbsent) {
  // The link points to itself: the name is in the directory, yet opening it fails with a loop
  // error. A test for existence that follows links could take this for no record at all.
  ASSERT_EQ(symlink((dir_ + "/" + kDatagenRecordName).c_str(), (dir_ + "/" + kDatagenRecordName).c_str()), 0);
  DatagenRecord record;
  std::string text, error;
  EXPECT_EQ(readDatagenRecord(dir_, record, text, error), RecordRead::kDamaged);
  EXPECT_EQ(error, "cannot open " + dir_ + "/" + kDatagenRecordName + ": a symbolic link loop");
}

TEST(CommandLineTest, ArgumentsThatNeedQuotesGetThem) {
  // Arrays and not literals, because argv holds pointers to modifiable chars. It has no closing
  // null pointer here, so the count passed below is what bounds it.
  char a0[] = "/usr/build/train", a1[] = "--out", a2[] = "my net.nnue", a3[] = "it's", a4[] = "";
  char* argv[] = { a0, a1, a2, a3, a4 };
  // The program is shown without its folder. A quote inside an argument closes the quoting, stands
  // escaped by a backslash and opens it again, so it's becomes 'it'\''s'; the backslash is doubled
  // here for C++ only.
  EXPECT_EQ(commandLine(5, argv), "train --out 'my net.nnue' 'it'\\''s' ''");
}

}  // namespace
