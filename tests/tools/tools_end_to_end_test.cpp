// The training tools run as a contributor runs them: datagen writes a few
// thousand positions, train makes a network of them, and the engine loads
// that network and searches with it; interrupted runs resume exactly, and
// what the tools cannot use is refused with a message that names it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/engine_process.h"
#include "support/scratch_directory.h"
#include "support/test_random.h"
#include "tool_run.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeRandomFile(const std::string& path, size_t bytes, uint64_t seed) {
  TestRandom rng(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = char(rng.next() >> 56);
  std::ofstream(path, std::ios::binary) << data;
}

// A small, quick data set: short searches, a few workers.
std::vector<std::string> datagenArgs(const std::string& dir, const std::string& positions,
                                     const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = { "--out", dir, "--positions", positions, "--workers", "2", "--nodes", "150",
                                    "--opening-nodes", "100", "--seed", "3" };
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class ToolsEndToEndTest : public ScratchDirectoryTest {
 protected:
  ToolsEndToEndTest() : ScratchDirectoryTest("tools") {}

  ToolRun datagen(const std::vector<std::string>& args) { return runTool(TORVANE_DATAGEN, args); }
  ToolRun train(const std::vector<std::string>& args) { return runTool(TORVANE_TRAIN, args); }
  ToolRun evalLoss(const std::vector<std::string>& args) { return runTool(TORVANE_EVAL_LOSS, args); }

  // The worker files of a folder, by name.
  std::vector<std::pair<std::string, std::string>> workerFiles(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".bin")
        files.emplace_back(e.path().filename().string(), fileText(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }

};

TEST_F(ToolsEndToEndTest, PositionsFromDatagenTrainANetworkThatTheEngineSearchesWith) {
  const std::string data = dir_ + "/data", net = dir_ + "/small.nnue";
  const ToolRun gen = datagen(datagenArgs(data, "3000"));
  ASSERT_EQ(gen.exitCode, 0) << gen.output;
  EXPECT_TRUE(contains(gen.output, "datagen: " + data + ": --nodes 150 --opening-nodes 100")) << gen.output;
  EXPECT_TRUE(contains(gen.output, "datagen: commit ")) << gen.output;
  const std::string record = fileText(data + "/datagen.recipe");
  EXPECT_TRUE(contains(record, "\nnodes 150\n") && contains(record, "\nworkers 2\n") && contains(record, "\nrun "))
      << record;

  const ToolRun trained = train({ "--out", net, "--epochs", "1", "--batch", "512", "--threads", "2", "--warm-up", "2",
                                  "--validation", "10", data });
  ASSERT_EQ(trained.exitCode, 0) << trained.output;
  EXPECT_TRUE(contains(trained.output, "epoch 1: training loss")) << trained.output;
  // Six steps of 512 are too few for even a warm-up of two: said, not refused.
  EXPECT_TRUE(contains(trained.output, "the step size rises over the first 2")) << trained.output;
  ASSERT_TRUE(std::filesystem::exists(net));
  EXPECT_FALSE(std::filesystem::exists(net + ".partial"));
  // The recipe beside the network names the commit, the settings, the data in
  // order with datagen's record, and the epoch's losses.
  const std::string recipe = fileText(net + ".recipe");
  for (const std::string& part :
       { std::string("\ncommit "), std::string("\nsettings --epochs 1 --batch 512 "), "\ninput 1 " + data,
         std::string("\n  nodes 150\n"), std::string("\n  workers 2\n"), "\nfile 1 " + data + "/worker-00.bin records ",
         "\nfile 2 " + data + "/worker-01.bin records ", std::string("\nepoch 1: training loss ") })
    EXPECT_TRUE(contains(recipe, part)) << part << " in\n" << recipe;
  EXPECT_TRUE(contains(trained.output, "\ninput 1 " + data)) << "the recipe is printed too";

  const ToolRun loss = evalLoss({ "--eval-file", net, "--validation", "10", data });
  ASSERT_EQ(loss.exitCode, 0) << loss.output;
  EXPECT_TRUE(contains(loss.output, "held-out positions")) << loss.output;

  EngineProcess engine;
  ASSERT_TRUE(engine.started());
  engine.send("setoption name EvalFile value " + net);
  engine.send("position startpos moves e2e4 e7e5");
  engine.send("go nodes 3000");
  const std::vector<std::string> lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info string NNUE evaluation using " + net + " enabled."),
            lines.end());
  EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back(), "bestmove 0000");
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST_F(ToolsEndToEndTest, AnInterruptedRunResumesToTheFilesOfAnUninterruptedOne) {
  const std::string whole = dir_ + "/whole", cut = dir_ + "/cut";
  ASSERT_EQ(datagen(datagenArgs(whole, "1200")).exitCode, 0);
  ASSERT_EQ(datagen(datagenArgs(cut, "1200")).exitCode, 0);
  const auto expected = workerFiles(whole);
  ASSERT_EQ(expected, workerFiles(cut));
  // A crash in the middle of a game's write, and a worker that had not begun.
  const std::string w0 = cut + "/worker-00.bin";
  std::filesystem::resize_file(w0, std::filesystem::file_size(w0) * 2 / 5 / 32 * 32 + 13);
  std::filesystem::remove(cut + "/worker-01.bin");
  const ToolRun resumed = datagen(datagenArgs(cut, "1200"));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_TRUE(contains(resumed.output, "resuming with ")) << resumed.output;
  EXPECT_TRUE(workerFiles(cut) == expected);
  // Each run has its line; a later run with more positions goes on.
  const std::string record = fileText(cut + "/datagen.recipe");
  EXPECT_NE(record.find("\nrun "), record.rfind("\nrun ")) << record;
  ASSERT_EQ(datagen(datagenArgs(cut, "1600")).exitCode, 0);
  EXPECT_GT(std::filesystem::file_size(cut + "/worker-00.bin"), expected[0].second.size());
}

TEST_F(ToolsEndToEndTest, ResumesThatWouldMixSettingsOrBuildOnDamageAreRefused) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  const auto before = workerFiles(data);
  const struct {
    const char* what;
    std::vector<std::string> more;
    const char* message;
  } cases[] = {
    { "other nodes", { "--nodes", "300" }, "--nodes: 150 in the folder, 300 given" },
    { "another seed", { "--seed", "4" }, "--seed: 3 in the folder, 4 given" },
    { "more workers", { "--workers", "3" }, "--workers: 2 in the folder, 3 given" },
    { "random moves", { "--random-moves", "0" }, "--random-moves: 1 in the folder, 0 given" },
  };
  for (const auto& c : cases) {
    const ToolRun run = datagen(datagenArgs(data, "400", c.more));
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_TRUE(contains(run.output, c.message)) << c.what << ": " << run.output;
  }
  EXPECT_TRUE(workerFiles(data) == before);

  // A damaged worker file, and a worker file of a third worker.
  writeRandomFile(dir_ + "/junk", 32768, 5);
  {
    std::ofstream out(data + "/worker-01.bin", std::ios::binary | std::ios::app);
    out << fileText(dir_ + "/junk");
  }
  const uintmax_t damagedSize = std::filesystem::file_size(data + "/worker-01.bin");
  ToolRun run = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, data + "/worker-01.bin: record " + std::to_string(before[1].second.size() / 32) +
                                       " (byte " + std::to_string(before[1].second.size()) + ") is not a position"))
      << run.output;
  EXPECT_EQ(std::filesystem::file_size(data + "/worker-01.bin"), damagedSize);
  std::filesystem::resize_file(data + "/worker-01.bin", before[1].second.size());
  std::ofstream(data + "/worker-02.bin", std::ios::binary) << before[0].second;
  run = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, data + "/worker-02.bin is beyond --workers 2")) << run.output;
  std::filesystem::remove(data + "/worker-02.bin");

  // A folder of a datagen that kept no record: refused, or adopted on request.
  std::filesystem::remove(data + "/datagen.recipe");
  run = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "no datagen.recipe") && contains(run.output, "--adopt")) << run.output;
  run = datagen(datagenArgs(data, "400", { "--adopt" }));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(fileText(data + "/datagen.recipe"), "\nnote ")) << fileText(data + "/datagen.recipe");
  EXPECT_TRUE(workerFiles(data) == before);
}

TEST_F(ToolsEndToEndTest, FilesThatAreNotTrainingDataAreRefusedByName) {
  const std::string junk = dir_ + "/random.bin", net = dir_ + "/net.nnue";
  writeRandomFile(junk, 320000, 8);
  ToolRun run = train({ "--out", net, "--threads", "2", junk });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, junk + " is not training data")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(net));
  run = evalLoss({ junk });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, junk + " is not training data")) << run.output;
  std::filesystem::create_directory(dir_ + "/empty");
  run = train({ "--out", net, dir_ + "/empty" });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, dir_ + "/empty holds no .bin record files")) << run.output;
}

TEST_F(ToolsEndToEndTest, ArgumentsTheToolsCannotUseAreNamed) {
  const std::string net = dir_ + "/net.nnue";
  const struct {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
    { TORVANE_TRAIN, { "--out", net, "--lr", "-1", dir_ }, 2, "train: --lr -1: must be above 0" },
    { TORVANE_TRAIN, { "--out", net, "--epochs", "0", dir_ }, 2, "train: --epochs 0: must be 1 to" },
    { TORVANE_TRAIN, { "--out", net, "--batch", "many", dir_ }, 2, "train: --batch many: not a whole number" },
    { TORVANE_TRAIN, { "--out", net, "--lambda", "1.5", dir_ }, 2,
      "train: --lambda 1.5: must be at least 0 and at most 1" },
    { TORVANE_TRAIN, { "--out", net, "--colour", "2", dir_ }, 2, "train: unknown option --colour" },
    { TORVANE_TRAIN, { "--out", net }, 2, "train: no DATA to train on" },
    { TORVANE_TRAIN, { dir_, "--out" }, 2, "train: --out needs a value" },
    { TORVANE_TRAIN, { "--out", dir_ + "/no folder/net.nnue", dir_ }, 1,
      "train: --out " + dir_ + "/no folder/net.nnue: cannot write there" },
    { TORVANE_TRAIN, { "--out", dir_, dir_ }, 1, "train: --out " + dir_ + ": " + dir_ + " is a folder" },
    { TORVANE_EVAL_LOSS, { "--k", "abc", dir_ }, 2, "eval_loss: --k abc: not a number" },
    { TORVANE_EVAL_LOSS, { "--validation", "60", dir_ }, 2, "eval_loss: --validation 60: must be 0 to 50" },
    { TORVANE_EVAL_LOSS, {}, 2, "eval_loss: no DATA" },
    { TORVANE_DATAGEN, { "--out", dir_, "--workers", "0" }, 2, "datagen: --workers 0: must be 1 to 256" },
    { TORVANE_DATAGEN, { "--out", dir_, "--nodes", "abc" }, 2, "datagen: --nodes abc: not a whole number" },
    { TORVANE_DATAGEN, { "--out", dir_, "--colour", "2" }, 2, "datagen: unknown option --colour" },
    { TORVANE_DATAGEN, { "--positions", "5" }, 2, "datagen: no --out DIR" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--eval-file", dir_ + "/missing.nnue" }, 1,
      "datagen: --eval-file: no file " + dir_ + "/missing.nnue" },
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.program, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.message << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << c.message << "\n" << run.output;
  }
  // Nothing was made by the runs that were refused.
  EXPECT_FALSE(std::filesystem::exists(net));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/n"));
}

TEST_F(ToolsEndToEndTest, DatagenSaysWhyItsNetworkCannotBeUsedBeforeWritingAnything) {
  const std::string junk = dir_ + "/junk.nnue", data = dir_ + "/data";
  writeRandomFile(junk, 4096, 9);
  const ToolRun run = datagen(datagenArgs(data, "100", { "--eval-file", junk }));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, junk + " is not a network file the engine can load")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(data));
}

}  // namespace
