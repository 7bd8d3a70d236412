// The training tools run as a contributor runs them: datagen writes a few
// thousand positions, train makes a network of them, and the engine loads
// that network and searches with it; interrupted runs resume exactly, and
// what the tools cannot use is refused with a message that names it.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/engine_process.h"
#include "support/scratch_directory.h"
#include "support/test_random.h"
#include "tool_run.h"
#include "tools/trainer/quantised_network.h"
#include "tools/trainer/recipe.h"
#include "tools/trainer/worker_files.h"

namespace {

// A plain substring search, so an empty `part` is found in every text. A table row whose message
// is empty therefore has to be handled apart, or its check would pass whatever the tool printed.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the whole file as bytes, without line-end conversion. A file that cannot be opened gives
// an empty string and no error; the readers of /proc below rely on that for a process that ends
// between being listed and being read.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The seed fixes the content, so a refusal seen once is seen on every run. Each byte is what a
// draw holds from bit 56 up.
void writeRandomFile(const std::string& path, size_t bytes, uint64_t seed) {
  TestRandom rng(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = char(rng.next() >> 56);
  std::ofstream(path, std::ios::binary) << data;
}

// Whether `done` holds within `seconds` (a safety net: what the tests wait
// for happens at once or not at all).
bool within(double seconds, const std::function<bool()>& done) {
  // The steady clock keeps the wait right when the system's time is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is asked before the clock, so it is asked at least once even with a limit of
  // zero, and a condition that already holds costs no sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Between two questions the thread sleeps, so that the wait does not take processor time from
    // the tool it waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The processes of process group `group` that still run (not zombies).
int liveProcessesOfGroup(pid_t group) {
  // Counts by process group rather than by parent: startToolProcess gives a tool a group whose id
  // is its pid, and children it forks stay in that group even after the tool itself is gone and
  // they have been handed to another parent.
  int live = 0;
  DIR* proc = opendir("/proc");
  // With -1 a caller that waits for a count of 0 fails, where a 0 here would report that no
  // process is left without having looked.
  if (!proc)
    return -1;
  while (const dirent* e = readdir(proc)) {
    // Only the entries of /proc that begin with a digit are processes; the others, such as
    // "meminfo" or "self", are passed over.
    if (e->d_name[0] < '0' || e->d_name[0] > '9')
      continue;
    // "pid (name) state ppid pgrp ...": the name may hold blanks; the rest follows its ')'.
    const std::string stat = fileText(std::string("/proc/") + e->d_name + "/stat");
    // The last ')' is searched for, not the first, because a process name may itself hold a ')'.
    // What follows the last one is the state, the parent's pid and the group, in that order.
    const size_t close = stat.rfind(')');
    // The text is empty, and so without a ')', when the process ended after the folder was listed.
    // It no longer runs and is not counted.
    if (close == std::string::npos)
      continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    // All three fields must have been read before the group is compared. A zombie (Z) or dead
    // process (X) has stopped working and waits at most to be collected, so a worker that was
    // killed but not yet reaped does not count as alive.
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 && pgrp == long(group) &&
        state != 'Z' && state != 'X')
      ++live;
  }
  closedir(proc);
  return live;
}

// The state of process `pid` ('R', 'S', 'T' for stopped, ...), 0 when there is none.
char processState(pid_t pid) {
  // In "12 (train) T 1 12" the last ')' is at index 9, a blank at 10 and the state at 11, hence
  // close + 2. A process that is gone gives an empty text and the result 0, as does a text that
  // ends before the state.
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The id of a process that has ended.
pid_t endedProcess() {
  // Gives a pid that belonged to a real process and is no longer in use, for names of files that a
  // dead process would have left.
  const pid_t child = fork();
  // The child leaves by _exit, so it runs none of the test program's exit handlers and does not
  // write out a second time what the parent still holds in its output buffers.
  if (child == 0)
    _exit(0);
  // Collecting the child matters: until then it would be a zombie, and its pid would still name an
  // existing process.
  waitpid(child, nullptr, 0);
  return child;
}

// A missing file counts as empty, so a test can wait for "has something in it" without first
// waiting for the file to appear. The error_code form keeps file_size from throwing in that case.
uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// A small, quick data set: short searches, a few workers.
std::vector<std::string> datagenArgs(const std::string& dir, const std::string& positions,
                                     const std::vector<std::string>& more = {}) {
  // Every data set starts from seed 3 and two workers, so two folders made with the same positions
  // hold the same files, which the resume tests compare byte for byte.
  std::vector<std::string> args = { "--out", dir, "--positions", positions, "--workers", "2", "--nodes", "150",
                                    "--opening-nodes", "100", "--seed", "3" };
  // The extra arguments come last because the tools keep the last value of a repeated option: with
  // `--nodes 300` in `more`, after the 150 above, datagen runs with 300. A test can so change one
  // setting without building the whole list.
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Runs the built programs, whose paths the build passes in as the TORVANE_ macros, on files in the
// scratch folder `dir_`. The helpers return a ToolRun and check nothing themselves, so the same
// call serves runs that should succeed, be refused or be killed.
class ToolsEndToEndTest : public ScratchDirectoryTest {
 protected:
  ToolsEndToEndTest() : ScratchDirectoryTest("tools") {}

  // A run that passes 120 seconds is killed and comes back with exit code -1 and signal 0, which
  // matches neither a success, nor a refusal, nor a kill that a test asked for.
  ToolRun datagen(const std::vector<std::string>& args, const ToolSetting& setting = {}) {
    return runTool(TORVANE_DATAGEN, args, 120, setting);
  }
  ToolRun train(const std::vector<std::string>& args, const ToolSetting& setting = {}) {
    return runTool(TORVANE_TRAIN, args, 120, setting);
  }
  // Takes no setting; a test that needs eval_loss in another working directory calls runTool
  // itself.
  ToolRun evalLoss(const std::vector<std::string>& args) { return runTool(TORVANE_EVAL_LOSS, args); }

  // A quick one-epoch training run on `data` (more arguments in `more`).
  ToolRun trainOnce(const std::string& out, const std::vector<std::string>& data,
                    const std::vector<std::string>& more = {}, const ToolSetting& setting = {}) {
    // The training helpers put the defaults, the extra options and the data together in trainArgs,
    // so a run in the background started from trainArgs has the same settings as one started here.
    return train(trainArgs(out, data, more), setting);
  }
  std::vector<std::string> trainArgs(const std::string& out, const std::vector<std::string>& data,
                                     const std::vector<std::string>& more = {}) {
    // One epoch in batches of 512 on two threads keeps a run short. As in datagenArgs a later
    // option wins, so `--epochs 2` in `more` replaces the 1.
    std::vector<std::string> args = { "--out", out, "--epochs", "1", "--batch", "512", "--threads", "2",
                                      "--warm-up", "2" };
    args.insert(args.end(), more.begin(), more.end());
    // The data names go after every option, since they are positional arguments of which there may
    // be several.
    args.insert(args.end(), data.begin(), data.end());
    return args;
  }

  // The content of a network, its checkpoint and its recipe, by hash.
  std::vector<std::string> fileSet(const std::string& net) {
    // The result has three entries in a fixed order: 0 the network, 1 the checkpoint, 2 the
    // recipe. Tests index into it, so the order of the names below must stay.
    std::vector<std::string> hashes;
    for (const std::string& file : { net, net + ".checkpoint", net + ".recipe" }) {
      std::string hash, error;
      // A file that cannot be hashed puts its error text in its place instead of shortening the
      // list. A file that disappears between two calls thus shows up as a difference.
      hashes.push_back(fileContentHash(file, hash, error) ? hash : error);
    }
    return hashes;
  }

  // The temporary and staged files in the scratch folder.
  std::vector<std::string> leftovers() {
    // Looks only at the scratch folder itself, where the networks are written, not into data
    // folders below it. The order of the names is whatever the directory gives, so the result is
    // fit for comparing with an empty list, not with a list of several names.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".part" || e.path().extension() == ".staged")
        names.push_back(name);
    }
    return names;
  }

  // The worker files of a folder, by name.
  std::vector<std::pair<std::string, std::string>> workerFiles(const std::string& dir) {
    // Pairs each name with the full content, so comparing two results finds a changed byte as well
    // as a file that was added, removed or renamed. Every .bin file is taken, also one not named
    // as datagen names its own.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".bin")
        files.emplace_back(e.path().filename().string(), fileText(e.path().string()));
    // Directory order is unspecified; sorted by name, entry 0 is worker-00.bin and entry 1
    // worker-01.bin in a folder of two workers, which the tests rely on when they index.
    std::sort(files.begin(), files.end());
    return files;
  }

};

// The whole chain in one test: each step uses the file the step before it made, so the early steps
// are ASSERTs, as nothing after a failed one could tell anything.
TEST_F(ToolsEndToEndTest, PositionsFromDatagenTrainANetworkThatTheEngineSearchesWith) {
  const std::string data = dir_ + "/data", net = dir_ + "/small.nnue";
  const ToolRun gen = datagen(datagenArgs(data, "3000"));
  ASSERT_EQ(gen.exitCode, 0) << gen.output;
  EXPECT_TRUE(contains(gen.output, "datagen: " + data + ": --nodes 150 --opening-nodes 100")) << gen.output;
  EXPECT_TRUE(contains(gen.output, "datagen: commit ")) << gen.output;
  const std::string record = fileText(data + "/datagen.recipe");
  // The line breaks around each setting are part of the check: "\nnodes 150\n" matches neither
  // "opening-nodes 150" nor "nodes 1500".
  EXPECT_TRUE(contains(record, "\nnodes 150\n") && contains(record, "\nworkers 2\n") && contains(record, "\nrun "))
      << record;

  // Spelt out rather than taken from trainOnce because the recipe is compared with the settings in
  // this order, and because a share of the data is held out here.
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
  // datagen's own record appears inside the recipe indented by two blanks, hence "\n  nodes 150\n"
  // here against "\nnodes 150\n" in the record itself. Files are numbered across the inputs, from
  // 1.
  for (const std::string& part :
       { std::string("\ncommit "), std::string("\nsettings --epochs 1 --batch 512 "), "\ninput 1 " + data,
         std::string("\n  nodes 150\n"), std::string("\n  workers 2\n"), "\nfile 1 " + data + "/worker-00.bin records ",
         "\nfile 2 " + data + "/worker-01.bin records ", std::string("\nepoch 1: training loss ") })
    EXPECT_TRUE(contains(recipe, part)) << part << " in\n" << recipe;
  EXPECT_TRUE(contains(trained.output, "\ninput 1 " + data)) << "the recipe is printed too";

  // Uses the same --validation as the training run, and has to find held-out positions in a data
  // set this small.
  const ToolRun loss = evalLoss({ "--eval-file", net, "--validation", "10", data });
  ASSERT_EQ(loss.exitCode, 0) << loss.output;
  EXPECT_TRUE(contains(loss.output, "held-out positions")) << loss.output;

  EngineProcess engine;
  ASSERT_TRUE(engine.started());
  // The engine reads the network when the option is set or later, but tells of it by the "info
  // string" line looked for below. Without that check a move found with some other evaluation
  // would pass the test too.
  engine.send("setoption name EvalFile value " + net);
  engine.send("position startpos moves e2e4 e7e5");
  engine.send("go nodes 3000");
  const std::vector<std::string> lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info string NNUE evaluation using " + net + " enabled."),
            lines.end());
  // rfind with start 0 can match only at the beginning of the line, so this is a prefix test.
  // lines.back() exists because the ASSERT above has ruled out an empty list.
  EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u) << lines.back();
  // "0000" is UCI's null move, what an engine answers when it has no move to give; the position
  // after e2e4 e7e5 has plenty.
  EXPECT_NE(lines.back(), "bestmove 0000");
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0);
}

// Rests on datagen being deterministic: the same seed and settings must give the same bytes in two
// folders. That is asserted first, since otherwise a difference after the resume would say nothing
// about resuming.
TEST_F(ToolsEndToEndTest, AnInterruptedRunResumesToTheFilesOfAnUninterruptedOne) {
  const std::string whole = dir_ + "/whole", cut = dir_ + "/cut";
  ASSERT_EQ(datagen(datagenArgs(whole, "1200")).exitCode, 0);
  ASSERT_EQ(datagen(datagenArgs(cut, "1200")).exitCode, 0);
  const auto expected = workerFiles(whole);
  ASSERT_EQ(expected, workerFiles(cut));
  // A crash in the middle of a game's write, and a worker that had not begun.
  const std::string w0 = cut + "/worker-00.bin";
  // Cuts the file inside a record. Records have 32 bytes: a file of 19200 bytes goes to 19200 * 2
  // / 5 = 7680, rounded down to whole records still 7680, plus 13 gives 7693, that is 240 records
  // and 13 bytes of the next. The integer divisions must stay in this order for the rounding to
  // work.
  std::filesystem::resize_file(w0, std::filesystem::file_size(w0) * 2 / 5 / 32 * 32 + 13);
  // The second worker has no file at all, so the resume must start one worker afresh while it
  // continues the other.
  std::filesystem::remove(cut + "/worker-01.bin");
  const ToolRun resumed = datagen(datagenArgs(cut, "1200"));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_TRUE(contains(resumed.output, "resuming with ")) << resumed.output;
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary files into the
  // test's output.
  EXPECT_TRUE(workerFiles(cut) == expected);
  // Each run has its line; a later run with more positions goes on.
  const std::string record = fileText(cut + "/datagen.recipe");
  // The first and the last "\nrun " are at different places only if there are at least two such
  // lines: one of the first run and one of the resume.
  EXPECT_NE(record.find("\nrun "), record.rfind("\nrun ")) << record;
  ASSERT_EQ(datagen(datagenArgs(cut, "1600")).exitCode, 0);
  // Asking for more positions than before, with all other settings equal, continues the files:
  // 1600 after 1200 makes the first worker's file longer than it was.
  EXPECT_GT(std::filesystem::file_size(cut + "/worker-00.bin"), expected[0].second.size());
}

// Goes through the refusals on one folder, one after the other. Each piece of damage is undone
// before the next is made, so that each message can come only from the fault under test.
TEST_F(ToolsEndToEndTest, ResumesThatWouldMixSettingsOrBuildOnDamageAreRefused) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  const auto before = workerFiles(data);
  // Every row changes one setting that decides which games are played. The number of positions is
  // not among them, since a folder may be continued to a larger number.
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
  // None of the four refused runs may have written to the worker files before it noticed the
  // difference.
  EXPECT_TRUE(workerFiles(data) == before);

  // A damaged worker file, and a worker file of a third worker.
  writeRandomFile(dir_ + "/junk", 32768, 5);
  {
    // The stream lives in a block of its own so that it is closed, and its bytes are in the file,
    // before datagen reads it. 32768 bytes are 1024 whole records, so the length of the file gives
    // no hint of the damage.
    std::ofstream out(data + "/worker-01.bin", std::ios::binary | std::ios::app);
    out << fileText(dir_ + "/junk");
  }
  const uintmax_t damagedSize = std::filesystem::file_size(data + "/worker-01.bin");
  ToolRun run = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(run.exitCode, 1);
  // Records are counted from 0, so the first bad one has the number of good ones before it: with
  // 6400 good bytes it is record 200 at byte 6400.
  EXPECT_TRUE(contains(run.output, data + "/worker-01.bin: record " + std::to_string(before[1].second.size() / 32) +
                                       " (byte " + std::to_string(before[1].second.size()) + ") is not a position"))
      << run.output;
  // An unfinished game at the end of a file is cut off by a resume, but damage is not: the file
  // keeps its size, so what it holds can still be looked at.
  EXPECT_EQ(std::filesystem::file_size(data + "/worker-01.bin"), damagedSize);
  // Takes the junk off again, so that the next refusal is about worker-02.bin alone.
  std::filesystem::resize_file(data + "/worker-01.bin", before[1].second.size());
  // The content is a good worker file; only its number is wrong for a folder of two workers, which
  // are 00 and 01.
  std::ofstream(data + "/worker-02.bin", std::ios::binary) << before[0].second;
  run = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, data + "/worker-02.bin is beyond --workers 2")) << run.output;
  std::filesystem::remove(data + "/worker-02.bin");

  // A folder of a datagen that kept no record: refused, or adopted on request.
  std::filesystem::remove(data + "/datagen.recipe");
  // Without the record nothing says which settings made the games, so a plain resume is refused.
  // With --adopt the settings given now are written down as the folder's, with a note line, and
  // the games themselves stay as they were.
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
  // 320000 bytes are exactly 10000 records of 32 bytes, so the size is that of a proper file and
  // the refusal has to come from the content.
  writeRandomFile(junk, 320000, 8);
  ToolRun run = train({ "--out", net, "--threads", "2", junk });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, junk + " is not training data")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(net));
  run = evalLoss({ junk });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, junk + " is not training data")) << run.output;
  // A folder with nothing in it has its own message, since there is no file that could be named as
  // bad.
  std::filesystem::create_directory(dir_ + "/empty");
  run = train({ "--out", net, dir_ + "/empty" });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, dir_ + "/empty holds no .bin record files")) << run.output;
}

// The exit code tells two kinds of refusal apart: 2 when the command line itself is wrong, 1 when
// its words are fine but a file or folder they name cannot be used. --help ends with 0.
TEST_F(ToolsEndToEndTest, ArgumentsTheToolsCannotUseAreNamed) {
  const std::string net = dir_ + "/net.nnue";
  // Most rows for train and eval_loss give `dir_` as data although it holds no records. They still
  // expect exit code 2 and a message about the option, so arguments have to be judged before any
  // data is looked at.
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
    // Every tool reads numbers alike: no blanks, signs, hex or unbounded reals.
    { TORVANE_TRAIN, { "--out", net, "--lr", "1e23", dir_ }, 2, "train: --lr 1e23: must be above 0 and at most 1" },
    { TORVANE_TRAIN, { "--out", net, "--lr", "0.01", "--lr-end", "0.02", dir_ }, 2,
      "train: --lr-end 0.02: must be at most --lr 0.01" },
    { TORVANE_TRAIN, { "--out", net, "--lr", " 0.01", dir_ }, 2, "train: --lr  0.01: not a number" },
    { TORVANE_TRAIN, { "--out", net, "--lr", "0x1p-7", dir_ }, 2, "train: --lr 0x1p-7: not a number" },
    { TORVANE_TRAIN, { "--out", net, "--k", "1e9", dir_ }, 2, "train: --k 1e9: must be at least 1 and at most 10000" },
    { TORVANE_TRAIN, { "--out", net, "--king-rows-lr", "1e30", dir_ }, 2,
      "train: --king-rows-lr 1e30: must be at least 0 and at most 10" },
    { TORVANE_TRAIN, { "--out", net, "--seed", "-1", dir_ }, 2, "train: --seed -1: must be 0 to 18446744073709551615" },
    { TORVANE_EVAL_LOSS, { "--k", "0.5", dir_ }, 2, "eval_loss: --k 0.5: must be at least 1 and at most 10000" },
    { TORVANE_EVAL_LOSS, { "--validation", " 5", dir_ }, 2, "eval_loss: --validation  5: not a whole number" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--positions", "10", "--seed", "-1" }, 2,
      "datagen: --seed -1: must be 0 to 18446744073709551615" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--positions", "10", "--nodes", " 150" }, 2,
      "datagen: --nodes  150: not a whole number" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--positions", "10", "--workers", "+2" }, 2,
      "datagen: --workers +2: not a whole number" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--eval-file", dir_ + "/missing.nnue" }, 1,
      "datagen: --eval-file: no file " + dir_ + "/missing.nnue" },
    // Zero takes no sign, as a whole or a real number; a number too small
    // to be held is called so.
    { TORVANE_TRAIN, { "--out", net, "--validation", "-0", dir_ }, 2, "train: --validation -0: zero takes no sign" },
    { TORVANE_TRAIN, { "--out", net, "--lambda", "-0", dir_ }, 2, "train: --lambda -0: zero takes no sign" },
    { TORVANE_TRAIN, { "--out", net, "--lr-end", "-0.0", dir_ }, 2, "train: --lr-end -0.0: zero takes no sign" },
    { TORVANE_TRAIN, { "--out", net, "--lambda", "1e-400", dir_ }, 2, "train: --lambda 1e-400: too small: no number" },
    { TORVANE_TRAIN, { "--out", net, "--lr", "1e-400", dir_ }, 2, "train: --lr 1e-400: too small: no number" },
    { TORVANE_EVAL_LOSS, { "--validation", "-0", dir_ }, 2, "eval_loss: --validation -0: zero takes no sign" },
    { TORVANE_EVAL_LOSS, { "--k", "-0", dir_ }, 2, "eval_loss: --k -0: zero takes no sign" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--opening-window", "-0" }, 2,
      "datagen: --opening-window -0: zero takes no sign" },
    // Unknown options are named so wherever they stand, and a value that is
    // an option name is not taken.
    { TORVANE_TRAIN, { "--out", net, dir_, "--colour" }, 2, "train: unknown option --colour" },
    { TORVANE_EVAL_LOSS, { dir_, "--colour" }, 2, "eval_loss: unknown option --colour" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "--colour" }, 2, "datagen: unknown option --colour" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/n", "more" }, 2, "datagen: unexpected argument more" },
    { TORVANE_TRAIN, { "--out", "--epochs", "2", dir_ }, 2, "train: --out needs a value, not the option --epochs" },
    { TORVANE_EVAL_LOSS, { "--eval-file", "--k", "300", dir_ }, 2,
      "eval_loss: --eval-file needs a value, not the option --k" },
    { TORVANE_DATAGEN, { "--out", "--workers", "2" }, 2, "datagen: --out needs a value, not the option --workers" },
    // --help gives the usage, wherever it stands.
    { TORVANE_TRAIN, { "--help" }, 0, "usage: train --out FILE [options] DATA...\n" },
    { TORVANE_TRAIN, { "--out", net, "--help", dir_ }, 0, "  --resume           go on from FILE.checkpoint" },
    { TORVANE_EVAL_LOSS, { "--help" }, 0, "usage: eval_loss [--eval-file FILE]" },
    { TORVANE_DATAGEN, { "--help" }, 0, "usage: datagen --out DIR [options]\n" },
    { TORVANE_DATAGEN, { "--out", "--help" }, 0, "  --adopt              take over a folder" },
  };
  // Each row is run on its own, and a failure prints the expected message first to show which row
  // it was. The order of the rows does not matter, as no run here leaves a file for the next.
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.program, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.message << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << c.message << "\n" << run.output;
  }
  // Nothing was made by the runs that were refused.
  EXPECT_FALSE(std::filesystem::exists(net));
  // Many of the datagen rows name this folder, so it also shows that arguments are checked before
  // the output folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/n"));
}

// datagen is a parent with worker processes that do the writing. The test checks both ends of its
// hold on the folder: nobody else gets in while it runs, and a killed parent does not leave
// workers that write on while the next run resumes.
TEST_F(ToolsEndToEndTest, ADatagenRunHoldsItsFolderUntilItsLastProcessEndsAndNoneOutlivesIt) {
  const std::string data = dir_ + "/data";
  // A million positions are far more than can be made while the test looks on, so the first run is
  // still at work when the second one starts.
  BackgroundTool first(TORVANE_DATAGEN, datagenArgs(data, "1000000"));
  ASSERT_GT(first.processId(), 0);
  // Waits until both workers have written something. A check made earlier could meet a run whose
  // workers are not started yet and prove nothing about them.
  ASSERT_TRUE(within(60, [&] { return sizeOf(data + "/worker-00.bin") > 0 && sizeOf(data + "/worker-01.bin") > 0; }))
      << first.output();
  // A second run on the folder, as a resume started meanwhile would be.
  const ToolRun second = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_TRUE(contains(second.output, "datagen: " + data + " is being written by another datagen run"))
      << second.output;
  // Killed outright, as a supervisor or a closed terminal does: every worker ends with it.
  first.killOutright();
  // The group still bears the dead parent's pid as its id, so its remaining members can be counted
  // by it. Ten seconds is a limit, not a wait: the count is asked every 20 milliseconds.
  EXPECT_TRUE(within(10, [&] { return liveProcessesOfGroup(first.processId()) == 0; }))
      << "the workers write on as orphans";
  // Then the folder is resumed as usual, and its files are one run's games.
  const ToolRun resumed = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
  // train checks the games' order and origin as it reads, so a run that accepts the folder shows
  // that no second writer has mixed its games in.
  const ToolRun trained = trainOnce(dir_ + "/n.nnue", { data });
  EXPECT_EQ(trained.exitCode, 0) << trained.output;
}

// Puts the same good games in one file twice, as two writers of one file could. The folder has no
// datagen.recipe, so the fault must be found from the order of the games alone.
TEST_F(ToolsEndToEndTest, AWorkerFileOfTwoRunsMixedIsNeverReadInSilence) {
  const std::string data = dir_ + "/data", mixed = dir_ + "/mixed";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  std::filesystem::create_directory(mixed);
  const std::string one = fileText(data + "/worker-00.bin");
  std::ofstream(mixed + "/worker-00.bin", std::ios::binary) << one << one;
  // Both tools run before the body of the loop does, since the list is built first. The copy
  // begins at record one.size() / 32: for 3200 bytes the second game 0 stands at record 100,
  // directly after the last game of the first copy.
  for (const ToolRun& run : { trainOnce(dir_ + "/n.nnue", { mixed }), evalLoss({ mixed }) }) {
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, mixed + "/worker-00.bin: record " + std::to_string(one.size() / 32) +
                                         " is of game 0, after game "))
        << run.output;
    EXPECT_TRUE(contains(run.output, "not one run's games in order")) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/n.nnue"));
}

// One input file is made reachable under several names, by hard links and a symbolic link, so that
// comparing paths as text would not be enough. Besides the network itself, its checkpoint, recipe
// and lock are written too, and each gets its row.
TEST_F(ToolsEndToEndTest, TrainNeverWritesOverAFileItReads) {
  const std::string data = dir_ + "/data", v = dir_ + "/v.bin";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  // A copy outside the data folder, so that the links made to it below do not touch the files
  // datagen wrote.
  std::filesystem::copy_file(data + "/worker-00.bin", v);
  std::filesystem::create_hard_link(v, dir_ + "/hard.bin");
  std::filesystem::create_hard_link(v, dir_ + "/c.nnue.checkpoint");
  std::filesystem::create_symlink(v, dir_ + "/link.nnue");
  const auto before = workerFiles(data);
  const std::string vBefore = fileText(v), recordBefore = fileText(data + "/datagen.recipe");
  // For an --out of NAME the companions are NAME.checkpoint, NAME.recipe and NAME.lock. That is
  // why `data + "/datagen"` is refused: its recipe would be datagen.recipe, the name under which
  // datagen keeps the folder's record. The row after it meets the same name in a folder that has
  // no record yet.
  const struct {
    std::string out;
    std::vector<std::string> data;
    std::string message;
  } cases[] = {
    { v, { v }, "the network " + v + " is the input " + v + ": it would be overwritten" },
    { dir_ + "/hard.bin", { v }, "the network " + dir_ + "/hard.bin is the same file as the input " + v },
    { dir_ + "/link.nnue", { v }, "the network " + dir_ + "/link.nnue is the same file as the input " + v },
    { dir_ + "/c.nnue", { v }, "its checkpoint " + dir_ + "/c.nnue.checkpoint is the same file as the input " + v },
    { data + "/worker-01.bin", { data }, "the network " + data + "/worker-01.bin is the input " + data },
    { data + "/datagen", { data },
      "its recipe " + data + "/datagen.recipe is the datagen record of " + data + ": it would be overwritten" },
    { dir_ + "/datagen", { v },
      "its recipe " + dir_ + "/datagen.recipe would stand where datagen keeps the record of " + dir_ +
          ", the folder of the input " + v + " (it has none yet): the tools would take it for that record" },
    { dir_ + "/l.nnue", { v }, "" },
  };
  // Must exist before the loop: the last row expects its lock to be the input file under another
  // name.
  std::filesystem::create_hard_link(v, dir_ + "/l.nnue.lock");
  for (const auto& c : cases) {
    // An empty message stands for the lock's, which is built here from the row's own --out.
    const std::string message =
        c.message.empty() ? "its lock " + c.out + ".lock is the same file as the input " + v : c.message;
    const ToolRun run = trainOnce(c.out, c.data);
    EXPECT_EQ(run.exitCode, 1) << c.out << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, "train: --out " + c.out + ": " + message)) << message << "\n" << run.output;
  }
  // The refusals alone would not show that nothing was opened for writing first, which would
  // already have emptied the file; the contents do.
  EXPECT_EQ(fileText(v), vBefore);
  EXPECT_TRUE(workerFiles(data) == before);
  EXPECT_EQ(fileText(data + "/datagen.recipe"), recordBefore);
}

// A link planted under a temporary name that can be foreseen would lead a write to the file it
// points to. The first half checks that no such write happens, the second that every place to be
// written is tried before training starts.
TEST_F(ToolsEndToEndTest, TrainWritesThroughTemporaryFilesOfItsOwnAndChecksEveryPlaceFirst) {
  const std::string data = dir_ + "/data", net = dir_ + "/n.nnue", victim = dir_ + "/victim";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  std::ofstream(victim) << "keep me";
  // Links under the fixed temporary names of the network, checkpoint and recipe.
  for (const std::string& file : { net, net + ".checkpoint", net + ".recipe", dir_ + "/m.nnue" })
    std::filesystem::create_symlink(victim, file + ".partial");
  // Refused for want of data: the up-front check changes nothing there.
  ToolRun run = trainOnce(dir_ + "/m.nnue", { dir_ + "/missing.bin" });
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(fileText(victim), "keep me");
  run = trainOnce(net, { data });
  // Training has to succeed in spite of the links, not merely to leave them alone.
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(fileText(victim), "keep me");
  for (const std::string& file : { net, net + ".checkpoint", net + ".recipe" })
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  // Looks for .part, the ending of the temporary files that train does use; a run that succeeded
  // has renamed or removed them all.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(e.path().extension(), ".part") << e.path() << ": a temporary file left";

  // A checkpoint or a recipe that cannot be written is found before any
  // work, not after an epoch.
  const struct {
    const char* what;
    std::string folder;
  } cases[] = {
    { "checkpoint", dir_ + "/p.nnue.checkpoint" },
    { "recipe", dir_ + "/p.nnue.recipe" },
  };
  // A folder stands where the checkpoint, and then the recipe, should go. "epoch 1:" must not be
  // in the output, because finding this after an epoch would cost the whole epoch's work.
  for (const auto& c : cases) {
    std::filesystem::create_directory(c.folder);
    run = trainOnce(dir_ + "/p.nnue", { data });
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, "train: --out " + dir_ + "/p.nnue: " + c.folder + " is a folder"))
        << c.what << "\n" << run.output;
    EXPECT_FALSE(contains(run.output, "epoch 1:")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/p.nnue")) << c.what;
    // Taken away again so that the next row has only its own obstacle; with both in place the
    // checkpoint's would be reported each time.
    std::filesystem::remove(c.folder);
  }
}

// The files already hold 1200 positions when 300 are asked for. The run counts as a success and
// says that it cuts nothing, since shortening the files would throw away finished games.
TEST_F(ToolsEndToEndTest, AResumeBelowWhatTheFilesHoldKeepsEveryGame) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "1200")).exitCode, 0);
  const auto before = workerFiles(data);
  const ToolRun run = datagen(datagenArgs(data, "300"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "a game is never cut")) << run.output;
  EXPECT_TRUE(workerFiles(data) == before) << "a resume below the files' positions lost games";
}

TEST_F(ToolsEndToEndTest, WorkerFilesThatAreNotTheFoldersOwnAreRefused) {
  const std::string data = dir_ + "/data", other = dir_ + "/other";
  ASSERT_EQ(datagen(datagenArgs(data, "600")).exitCode, 0);
  ASSERT_EQ(datagen(datagenArgs(other, "600", { "--seed", "4" })).exitCode, 0);
  // With two games or more in each file the refusal has one fixed wording. Files of a single game
  // are left to a later test, which accepts either of two messages.
  for (const std::string& file : { data + "/worker-00.bin", data + "/worker-01.bin", other + "/worker-00.bin" })
    ASSERT_GE(inspectWorkerFile(file).games, 2u) << file << ": the test needs files of more than one game";
  const auto own = workerFiles(data);
  const std::string w0 = data + "/worker-00.bin", w1 = data + "/worker-01.bin";
  // In both rows the files are sound in themselves and only in the wrong place: the seed and the
  // worker's number decide which games a file should hold. The first file is the one named, also
  // when both are wrong.
  const struct {
    const char* what;
    std::string first, second;  // worker-00.bin and worker-01.bin of the folder
    std::string foreign;        // the file refused
  } cases[] = {
    { "another seed's worker file", fileText(other + "/worker-00.bin"), own[1].second, w0 },
    { "two worker files swapped", own[1].second, own[0].second, w0 },
  };
  for (const auto& c : cases) {
    std::ofstream(w0, std::ios::binary) << c.first;
    std::ofstream(w1, std::ios::binary) << c.second;
    // Read again for each row, just before the run, so that the comparison below shows whether
    // this very run added its line to the record although it was refused.
    const std::string record = fileText(data + "/datagen.recipe");
    const ToolRun resumed = datagen(datagenArgs(data, "600"));
    EXPECT_EQ(resumed.exitCode, 1) << c.what << "\n" << resumed.output;
    EXPECT_TRUE(contains(resumed.output, c.foreign + " is not the file of worker 0 of this folder's run"))
        << c.what << "\n" << resumed.output;
    // A foreign file is left as it is, neither cut nor continued.
    EXPECT_EQ(fileText(w0), c.first) << c.what;
    EXPECT_EQ(fileText(data + "/datagen.recipe"), record) << c.what;
    // train has to come to the same verdict from the folder's record, without datagen's help.
    const ToolRun trained = trainOnce(dir_ + "/n.nnue", { data });
    EXPECT_EQ(trained.exitCode, 1) << c.what << "\n" << trained.output;
    EXPECT_TRUE(contains(trained.output, c.foreign + " is not the file of worker 0")) << c.what;
  }
}

TEST_F(ToolsEndToEndTest, TrainAndDatagenAgreeOnTheFilesOfAFolderAndNameTheOthers) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  // The extra files are copies of a good worker file, so only their names can keep them out. If
  // they were read, the same games would be trained on again.
  const std::string copy = fileText(data + "/worker-00.bin");
  for (const char* name : { "worker-1.bin", "worker-000.bin", "extra.bin" })
    std::ofstream(data + "/" + name, std::ios::binary) << copy;
  const ToolRun trained = trainOnce(dir_ + "/n.nnue", { data });
  ASSERT_EQ(trained.exitCode, 0) << trained.output;
  for (const char* name : { "worker-1.bin", "worker-000.bin", "extra.bin" })
    EXPECT_TRUE(contains(trained.output, "train: passed over " + data + "/" + name + ": not named as datagen names"))
        << name << "\n" << trained.output;
  // Exactly two files in the recipe: number 2 is worker-01.bin, and there is no number 3.
  const std::string recipe = fileText(dir_ + "/n.nnue.recipe");
  EXPECT_TRUE(contains(recipe, "\nfile 2 " + data + "/worker-01.bin ")) << recipe;
  EXPECT_FALSE(contains(recipe, "\nfile 3 ")) << recipe;
  const ToolRun resumed = datagen(datagenArgs(data, "400"));
  EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_TRUE(contains(resumed.output, "datagen: note: " + data + "/worker-1.bin is passed over")) << resumed.output;
}

TEST_F(ToolsEndToEndTest, AWorkerFileThatIsALinkLoopIsRefusedBeforeAnythingChanges) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  std::filesystem::remove(data + "/worker-01.bin");
  // Two links that point at each other: the name exists in the folder, but opening it fails for a
  // reason other than a missing file. Treating it as a worker that had not begun would start that
  // worker over.
  std::filesystem::create_symlink(data + "/loop", data + "/worker-01.bin");
  std::filesystem::create_symlink(data + "/worker-01.bin", data + "/loop");
  const std::string record = fileText(data + "/datagen.recipe"), w0 = fileText(data + "/worker-00.bin");
  // 800 positions after 400 give the run real work to do, so unchanged files show that it stopped
  // before writing and not that there was nothing to add.
  const ToolRun run = datagen(datagenArgs(data, "800"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "cannot open " + data + "/worker-01.bin: a symbolic link loop")) << run.output;
  EXPECT_TRUE(contains(run.output, "nothing was changed")) << run.output;
  EXPECT_EQ(fileText(data + "/datagen.recipe"), record);
  EXPECT_EQ(fileText(data + "/worker-00.bin"), w0);
}

TEST_F(ToolsEndToEndTest, ASeedIsTakenBackAsDatagenPrintsIt) {
  const std::string data = dir_ + "/data";
  // The seed is 2^64 - 1, the largest the option takes. It does not fit a signed 64-bit number, so
  // a reader or printer that went through one would show -1 or refuse it.
  const std::vector<std::string> args = { "--out", data, "--positions", "60", "--nodes", "150", "--opening-nodes",
                                          "100", "--seed", "18446744073709551615" };
  ToolRun run = datagen(args);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(fileText(data + "/datagen.recipe"), "\nseed 18446744073709551615\n"));
  EXPECT_TRUE(contains(run.output, "--seed 18446744073709551615")) << run.output;
  // The same command again: datagen reads the seed back from its record and compares it with the
  // one given, and any loss on the way would be reported as another seed.
  run = datagen(args);
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(ToolsEndToEndTest, NamesThatAreNoDataOrNoNetworkAreNamedWithTheReason) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  writeRandomFile(dir_ + "/junk.nnue", 4096, 9);
  std::filesystem::create_symlink(dir_ + "/loop-b.bin", dir_ + "/loop-a.bin");
  std::filesystem::create_symlink(dir_ + "/loop-a.bin", dir_ + "/loop-b.bin");
  std::ofstream(dir_ + "/empty.bin");
  // Six rows end in a refusal. The last two put an empty file before good data: that is said, but
  // the run goes on and ends with 0.
  const struct {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
    { TORVANE_EVAL_LOSS, { "--eval-file", dir_ + "/missing.nnue", data }, 1,
      "eval_loss: --eval-file: no file " + dir_ + "/missing.nnue" },
    { TORVANE_EVAL_LOSS, { "--eval-file", dir_, data }, 1, "eval_loss: --eval-file: cannot open " + dir_ + ": a folder" },
    { TORVANE_EVAL_LOSS, { "--eval-file", dir_ + "/junk.nnue", data }, 1,
      "eval_loss: --eval-file: " + dir_ + "/junk.nnue is not a network file the engine can load" },
    { TORVANE_DATAGEN, { "--out", dir_ + "/d", "--eval-file", dir_ }, 1,
      "datagen: --eval-file: cannot open " + dir_ + ": a folder" },
    { TORVANE_EVAL_LOSS, { dir_ + "/loop-a.bin" }, 1,
      "eval_loss: cannot open " + dir_ + "/loop-a.bin: a symbolic link loop" },
    { TORVANE_TRAIN, { "--out", dir_ + "/n.nnue", dir_ + "/loop-a.bin" }, 1,
      "train: cannot open " + dir_ + "/loop-a.bin: a symbolic link loop" },
    { TORVANE_TRAIN, { "--out", dir_ + "/e.nnue", "--epochs", "1", "--threads", "2", dir_ + "/empty.bin", data }, 0,
      "train: " + dir_ + "/empty.bin is empty: no records" },
    { TORVANE_EVAL_LOSS, { "--validation", "50", dir_ + "/empty.bin", data }, 0,
      "eval_loss: " + dir_ + "/empty.bin is empty: no records" },
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.program, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.message << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << c.message << "\n" << run.output;
  }
  // Neither the datagen run with an unusable network nor the train run with unusable data may have
  // made its output.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/d"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/n.nnue"));
}

TEST_F(ToolsEndToEndTest, TheRecipeOfADataFileInTheWorkingDirectoryNamesThatFolder) {
  ASSERT_EQ(datagen(datagenArgs(dir_ + "/data", "400")).exitCode, 0);
  // Copied out of the data folder, so that the file lies in a folder without a datagen record.
  std::filesystem::copy_file(dir_ + "/data/worker-00.bin", dir_ + "/v.bin");
  // "v.bin" has no folder part at all. The recipe has to name its folder as "." and not as an
  // empty name, so the run is started inside the scratch folder with relative names.
  const ToolRun run = runTool(TORVANE_TRAIN, { "--out", "n.nnue", "--epochs", "1", "--threads", "2", "v.bin" }, 120,
                              inFolder(dir_));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(fileText(dir_ + "/n.nnue.recipe"), "\n  no datagen record in .: written by a datagen"))
      << fileText(dir_ + "/n.nnue.recipe");
}

TEST_F(ToolsEndToEndTest, DatagenSaysWhyItsNetworkCannotBeUsedBeforeWritingAnything) {
  const std::string junk = dir_ + "/junk.nnue", data = dir_ + "/data";
  writeRandomFile(junk, 4096, 9);
  // The network is read before the output folder is made; otherwise a mistyped name would leave an
  // empty folder behind, which the last check looks for.
  const ToolRun run = datagen(datagenArgs(data, "100", { "--eval-file", junk }));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, junk + " is not a network file the engine can load")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(data));
}

}  // namespace

namespace {

// A rerun with other settings that is killed, or finds the disk full, before
// its first epoch is written whole leaves the earlier run's network,
// checkpoint and recipe as they were, all three (and the next run clears
// what the killed one left).
TEST_F(ToolsEndToEndTest, ARerunThatEndsBeforeItsFirstEpochIsWrittenWholeLeavesTheEarlierFiles) {
  const std::string data = dir_ + "/data", net = dir_ + "/net.nnue";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  ASSERT_EQ(trainOnce(net, { data }, { "--seed", "1" }).exitCode, 0);
  const std::vector<std::string> first = fileSet(net);
  // The sizes of the first run's files place the failures below. They serve for the second run
  // too, since a change of seed or epochs does not change how large a network or checkpoint is.
  const uint64_t network = sizeOf(net), checkpoint = sizeOf(net + ".checkpoint");
  // The variable gives the tool a number of bytes it may write in all before it meets a full disk.
  // With half the network's size the network fails; with the network plus half a checkpoint the
  // first file fits and the second fails; ten bytes more than both fails in the recipe.
  auto room = [](uint64_t bytes) { return withVariable("TORVANE_TEST_DISK_ROOM=" + std::to_string(bytes)); };
  auto killAt = [](const std::string& point) { return withVariable("TORVANE_TEST_KILL_AT=" + point); };
  // The file-size limit counts for each file alone, unlike the room on the disk. The mean of the
  // two sizes works because a checkpoint is larger than its network: for sizes of 10 and 30 the
  // limit is 20, which lets the network pass and stops the checkpoint. The tool must report this
  // and end with 1, although the system's signal for it ends a process by default.
  const struct {
    const char* what;
    ToolSetting setting;
    std::string message;  // empty: killed
  } cases[] = {
    { "a full disk at the network", room(network / 2), "train: cannot write " + net + ": No space left on device" },
    { "a full disk at the checkpoint", room(network + checkpoint / 2),
      "train: cannot write " + net + ".checkpoint: No space left on device" },
    { "a full disk at the recipe", room(network + checkpoint + 10),
      "train: cannot write " + net + ".recipe: No space left on device" },
    { "a file-size limit at the checkpoint", withFileSizeLimit((network + checkpoint) / 2),
      "train: cannot write " + net + ".checkpoint: File too large" },
    { "killed in its first epoch", killAt("epoch 1"), "" },
    { "killed writing the network", killAt("part " + net), "" },
    { "killed with the network staged", killAt("staged " + net), "" },
    { "killed writing the checkpoint", killAt("part " + net + ".checkpoint"), "" },
    { "killed with the checkpoint staged", killAt("staged " + net + ".checkpoint"), "" },
    { "killed writing the recipe", killAt("part " + net + ".recipe"), "" },
  };
  // The order of the rows matters a little: the failures that are not kills leave nothing, so the
  // kill in the first epoch, which follows them, starts from a folder without leftovers.
  for (const auto& c : cases) {
    const ToolRun run = trainOnce(net, { data }, { "--epochs", "3", "--seed", "2" }, c.setting);
    if (c.message.empty()) {
      // Can only be the kill asked for: when runTool itself kills a run at the time limit it
      // leaves `signal` at 0.
      EXPECT_EQ(run.signal, SIGKILL) << c.what << "\n" << run.output;
      // A kill during the first epoch comes before anything is written, so there is nothing to
      // find; every later kill must leave a .part or .staged file. The setting of a killed row
      // always has one variable, hence the index 0.
      EXPECT_EQ(leftovers().empty(), c.setting.environment[0] == "TORVANE_TEST_KILL_AT=epoch 1") << c.what;
    } else {
      EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
      EXPECT_TRUE(contains(run.output, c.message + "\ntrain: epoch 1 is lost: the network, its checkpoint and its "
                                                   "recipe are as they were before it"))
          << c.what << "\n" << run.output;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what << ": a failed run leaves nothing behind";
    }
    // Checked after every row: the hashes of all three files are those of the run with seed 1.
    EXPECT_EQ(fileSet(net), first) << c.what;
  }
  // The next run clears what the killed one left, and replaces the files.
  const ToolRun run = trainOnce(net, { data }, { "--epochs", "3", "--seed", "2" });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "train: removed ")) << run.output;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(net + ".lock")) << "the lock goes with the run that ends by itself";
  const std::vector<std::string> second = fileSet(net);
  // All three files must be of the new run; one that stayed as it was would mean a set put
  // together from two runs.
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(second[i], first[i]) << i;
}

// Once an epoch's files are all staged, a kill as they are put in place (or
// in the next epoch) leaves what the next train on that --out completes
// before anything else: the network, its checkpoint and its recipe are then
// of that epoch, and a resume ends as the run never interrupted does, its
// recipe keeping the earlier epoch's line. A kill before they are all
// staged leaves nothing to resume: the next run begins afresh.
TEST_F(ToolsEndToEndTest, AnEpochStagedWholeIsPutInPlaceWholeThoughTheRunIsKilledAsItIs) {
  const std::string data = dir_ + "/data";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  ASSERT_EQ(trainOnce(dir_ + "/whole.nnue", { data }, { "--epochs", "2" }).exitCode, 0);
  // Only the network's hash is kept from the uninterrupted run. It is the measure for every resume
  // below, which requires training to give the same bytes each time for the same data and
  // settings.
  const std::string whole = fileSet(dir_ + "/whole.nnue")[0], net = dir_ + "/n.nnue";
  const std::string epoch1 = dir_ + "/n-epoch1.nnue", epoch2 = dir_ + "/n-epoch2.nnue";
  // `completed` says whether the next run has files to put in place. It is false for two different
  // reasons: in "epoch 2" the files of epoch 1 are in place already, and in the last row they were
  // not yet all staged.
  const struct {
    const char* what;
    std::string point;
    bool completed;  // by the resume
    bool keepEpochs = false;
  } cases[] = {
    { "all staged", "staged " + net + ".recipe", true },
    { "the network put in place", "replaced " + net, true },
    { "the network and its checkpoint put in place", "replaced " + net + ".checkpoint", true },
    { "in the next epoch", "epoch 2", false },
    { "the epoch's own network put in place", "replaced " + epoch1, true, true },
    { "the epoch's own network staged", "staged " + epoch1, false, true },
  };
  for (const auto& c : cases) {
    std::vector<std::string> more = { "--epochs", "2" };
    if (c.keepEpochs)
      more.push_back("--keep-epochs");
    const ToolRun killed = trainOnce(net, { data }, more, withVariable("TORVANE_TEST_KILL_AT=" + c.point));
    EXPECT_EQ(killed.signal, SIGKILL) << c.what << "\n" << killed.output;
    // True where epoch 1 can be resumed from. "In the next epoch" gives false || true = true, the
    // last row false || false = false. This fits the rows above, where a kept epoch that is not
    // completed was never fully staged; a new row with --keep-epochs killed later would need its
    // own flag.
    const bool epochWritten = c.completed || !c.keepEpochs;
    // In the row without a finished epoch there is no checkpoint, so --resume is left out and the
    // run starts from the beginning.
    if (epochWritten)
      more.push_back("--resume");
    const ToolRun resumed = trainOnce(net, { data }, more);
    ASSERT_EQ(resumed.exitCode, 0) << c.what << "\n" << resumed.output;
    // The message is expected exactly where `completed` is set, so a run that says it put files in
    // place when there were none fails as well.
    EXPECT_EQ(contains(resumed.output, "train: a run killed as it put its epoch's files in place had written them "
                                       "whole: put in place "),
              c.completed)
        << c.what << "\n" << resumed.output;
    EXPECT_EQ(contains(resumed.output, "train: resuming after epoch 1"), epochWritten)
        << c.what << "\n" << resumed.output;
    // Whether resumed or begun afresh, two epochs must end in the same network as the run that was
    // never stopped.
    EXPECT_EQ(fileSet(net)[0], whole) << c.what << ": not the network of the uninterrupted run";
    if (c.keepEpochs) {
      // The network kept for the last epoch is the final network, under its own name.
      EXPECT_EQ(fileSet(epoch2)[0], whole) << c.what;
      EXPECT_TRUE(std::filesystem::is_regular_file(epoch1)) << c.what;
    }
    const std::string recipe = fileText(net + ".recipe");
    EXPECT_TRUE(contains(recipe, "\nepoch 1: training loss ") && contains(recipe, "\nepoch 2: training loss "))
        << c.what << "\n" << recipe;
    EXPECT_EQ(contains(recipe, "\nresumed after epoch 1 by commit "), epochWritten) << c.what << "\n" << recipe;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
    // A resume of a finished run has nothing to do, and changes nothing.
    const std::vector<std::string> done = fileSet(net);
    // The row that began afresh has a checkpoint by now. With the option added here, every row
    // asks for a resume of a finished run.
    if (!epochWritten)
      more.push_back("--resume");
    const ToolRun again = trainOnce(net, { data }, more);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(contains(again.output, "train: every epoch of this run is done (2 of 2)")) << again.output;
    EXPECT_EQ(fileSet(net), done) << c.what;
    // Clears the way for the next row, which must start without a checkpoint or network. remove()
    // takes a missing file as no error, so the epoch files can be listed for the rows that do not
    // keep them.
    for (const std::string& file : { net, net + ".checkpoint", net + ".recipe", epoch1, epoch2 })
      std::filesystem::remove(file);
  }
}

// The temporary files that killed writes left are removed by the tools' next
// write of that name (the pattern of the name only, regular files only, in
// that folder only), and those of running processes stay.
TEST_F(ToolsEndToEndTest, TheToolsRemoveTheTemporaryFilesOfTheirKilledWritesAndNoOthers) {
  const std::string data = dir_ + "/data", net = dir_ + "/n.nnue";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  std::filesystem::create_directory(dir_ + "/elsewhere");
  std::ofstream(dir_ + "/target") << "target";
  // One pid that no longer runs and one that surely does, the test's own. The names below carry
  // one or the other, and only files of the ended process may be removed.
  const std::string ended = std::to_string(endedProcess()), running = std::to_string(getpid());
  enum Kind { kFile, kLink, kFolder };
  // The name is the target file, a dot, the writer's pid, a dash, a number and ".part". Each row
  // that must stay breaks one condition: a writer still alive, a link, a folder, another
  // directory, another target name, or an ending after ".part".
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
    { net + "." + ended + "-0.part", kFile, true },
    { net + ".checkpoint." + ended + "-3.part", kFile, true },
    { net + ".recipe." + ended + "-0.part", kFile, true },
    { net + ".staged." + ended + "-0.part", kFile, true },
    { data + "/datagen.recipe." + ended + "-0.part", kFile, true },
    { net + "." + running + "-0.part", kFile, false },
    { data + "/datagen.recipe." + running + "-1.part", kFile, false },
    { net + ".recipe." + ended + "-1.part", kLink, false },
    { net + ".checkpoint." + ended + "-2.part", kFolder, false },
    { dir_ + "/elsewhere/n.nnue." + ended + "-0.part", kFile, false },
    { dir_ + "/other.nnue." + ended + "-0.part", kFile, false },
    { net + "." + ended + "-0.part.x", kFile, false },
  };
  for (const auto& c : cases) {
    if (c.kind == kFile)
      std::ofstream(c.name) << "half";
    else if (c.kind == kLink)
      std::filesystem::create_symlink(dir_ + "/target", c.name);
    else
      std::filesystem::create_directory(c.name);
  }
  // Both tools have to run before the check, because each clears only the names it writes itself:
  // train those of the network and its companions, datagen those of the folder's record.
  const ToolRun trained = trainOnce(net, { data });
  ASSERT_EQ(trained.exitCode, 0) << trained.output;
  const ToolRun resumed = datagen(datagenArgs(data, "400"));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  // symlink_status looks at the link itself. A status that follows links would report on the file
  // it points to, and would not notice that the link had been removed.
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::symlink_status(c.name).type() == std::filesystem::file_type::not_found, c.removed)
        << c.name;
  // The link in the table points here; removing or writing through it must not have reached this
  // file.
  EXPECT_EQ(fileText(dir_ + "/target"), "target");
}

// A second train on an --out that a run is writing is refused, however the
// name is spelt, and changes nothing; once the first is gone, the next runs.
TEST_F(ToolsEndToEndTest, ASecondTrainOnTheSameOutIsRefusedWhileTheFirstRuns) {
  const std::string data = dir_ + "/data", net = dir_ + "/n.nnue";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  // A second way to the same folder, so that the same output file has a path that differs in more
  // than its spelling.
  std::filesystem::create_directory_symlink(dir_, dir_ + "/via");
  // The variable makes the run stop itself at its first epoch. It then holds its output for as
  // long as the test needs, with no race against a training that might finish too early.
  BackgroundTool first(TORVANE_TRAIN, trainArgs(net, { data }), withVariable("TORVANE_TEST_STOP_AT=epoch 1"));
  // State T is a stopped process. Only from then on is it certain that the first run has come as
  // far as its epoch and holds the output.
  ASSERT_TRUE(within(60, [&] { return processState(first.processId()) == 'T'; })) << first.output();
  // Four names of one file: as given, with "./" inside, through the link, and relative to the
  // working directory. The message repeats the name as the second run was given it.
  const struct {
    std::string out;
    ToolSetting setting;
  } cases[] = {
    { net, {} }, { dir_ + "/./n.nnue", {} }, { dir_ + "/via/n.nnue", {} }, { "n.nnue", inFolder(dir_) },
  };
  for (const auto& c : cases) {
    const ToolRun second = trainOnce(c.out, { data }, {}, c.setting);
    EXPECT_EQ(second.exitCode, 1) << c.out << "\n" << second.output;
    EXPECT_TRUE(contains(second.output, "train: --out " + c.out + " is being written by another train run"))
        << c.out << "\n" << second.output;
  }
  // The first run was stopped before it wrote its network, so a network here could only come from
  // one of the refused runs.
  EXPECT_FALSE(std::filesystem::exists(net));
  // SIGKILL ends a stopped process too, without letting it tidy up. The next run must still get
  // the output, so the hold may not outlast the process that had it.
  first.killOutright();
  const ToolRun next = trainOnce(net, { data });
  EXPECT_EQ(next.exitCode, 0) << next.output;
}

// What a failed write or worker of datagen is, named: the system's reason,
// the worker's number and the signal that ended it.
TEST_F(ToolsEndToEndTest, DatagensFailuresAreNamedWithTheirReason) {
  const std::string data = dir_ + "/data";
  // Each row that makes data has a folder of its own, `data` with a number added, because a failed
  // run may leave files that would turn the next row into a resume.
  const struct {
    const char* what;
    std::vector<std::string> args;
    ToolSetting setting;
    std::vector<std::string> messages;
  } cases[] = {
    { "a worker killed", datagenArgs(data + "1", "400"), withVariable("TORVANE_TEST_KILL_AT=worker 1 wrote"),
      { "datagen: worker 1 was killed by signal 9 (Killed)\ndatagen: 1 of the 2 workers failed\n" } },
    { "a file-size limit at the worker files", datagenArgs(data + "2", "400"), withFileSizeLimit(1024),
      { "datagen: cannot write " + data + "2/worker-00.bin: File too large", "datagen: worker 0 ended with exit code 1",
        "datagen: 2 of the 2 workers failed" } },
    { "a full disk at the record", datagenArgs(data + "3", "400"), withVariable("TORVANE_TEST_DISK_ROOM=0"),
      { "datagen: cannot write " + data + "3/datagen.recipe: No space left on device" } },
    { "a full disk at the openings", { "--openings", "2", "--epd", dir_ + "/o.epd", "--opening-nodes", "100" },
      withVariable("TORVANE_TEST_DISK_ROOM=0"),
      { "datagen: cannot write " + dir_ + "/o.epd: No space left on device" } },
  };
  for (const auto& c : cases) {
    const ToolRun run = datagen(c.args, c.setting);
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
    // Every message of the row must be there, in whatever order the parent and its workers printed
    // them.
    for (const std::string& message : c.messages)
      EXPECT_TRUE(contains(run.output, message)) << c.what << ": " << message << "\n" << run.output;
  }
}

}  // namespace

namespace {

// A file reached twice (named twice, through a link, as a folder's file and
// by its own name) is refused before any work by train and eval_loss alike,
// naming both ways it was given.
TEST_F(ToolsEndToEndTest, AFileReachedTwiceIsRefusedBeforeAnyWorkNamingBothWays) {
  const std::string data = dir_ + "/data", link = dir_ + "/link", v = dir_ + "/v.bin";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  std::filesystem::create_directory_symlink(data, link);
  // The same content as a worker file but a file of its own. In the last row it stands beside the
  // folder it was copied from, and only its second mention is an error: what counts is the file,
  // not what it holds.
  std::filesystem::copy_file(data + "/worker-00.bin", v);
  std::filesystem::create_hard_link(v, dir_ + "/hard.bin");
  const std::string w0 = data + "/worker-00.bin";
  // `first` and `second` give the position in the argument list, counted from 1, and the folder if
  // the file was reached through one. In the last row these are inputs 1 and 3, with the data
  // folder between them.
  const struct {
    std::vector<std::string> data;
    ToolSetting setting;
    std::string first, second;  // the two ways the file was given
  } cases[] = {
    { { data, data }, {}, w0 + " (input 1, of the folder " + data + ")",
      w0 + " (input 2, of the folder " + data + ")" },
    { { data, link }, {}, w0 + " (input 1, of the folder " + data + ")",
      link + "/worker-00.bin (input 2, of the folder " + link + ")" },
    { { data, w0 }, {}, w0 + " (input 1, of the folder " + data + ")", w0 + " (input 2)" },
    { { v, dir_ + "/hard.bin" }, {}, v + " (input 1)", dir_ + "/hard.bin (input 2)" },
    { { "v.bin", "./v.bin" }, inFolder(dir_), "v.bin (input 1)", "./v.bin (input 2)" },
    { { v, data, dir_ + "/../" + std::filesystem::path(dir_).filename().string() + "/v.bin" }, {}, v + " (input 1)",
      dir_ + "/../" + std::filesystem::path(dir_).filename().string() + "/v.bin (input 3)" },
  };
  for (const auto& c : cases) {
    const std::string message =
        c.first + " and " + c.second + " are one file: each file is read once, as its place in the list decides";
    std::vector<std::string> evalArgs = c.data;
    // Both tools get the same list in the same working directory and must print the same sentence.
    // The working directory matters in the row with "v.bin" and "./v.bin".
    for (const ToolRun& run : { train(trainArgs(dir_ + "/n.nnue", c.data), c.setting),
                                runTool(TORVANE_EVAL_LOSS, evalArgs, 120, c.setting) }) {
      EXPECT_EQ(run.exitCode, 1) << message << "\n" << run.output;
      EXPECT_TRUE(contains(run.output, message)) << message << "\n" << run.output;
      EXPECT_FALSE(contains(run.output, "training and")) << "work was done first";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/n.nnue"));
}

// Every worker file that holds a game is compared with its folder's record,
// however few games it holds and however it is named; and a record that
// cannot be read as one is refused by train and eval_loss, as datagen
// refuses it, its lines never printed raw.
TEST_F(ToolsEndToEndTest, EveryWorkerFileIsComparedWithItsFoldersRecordAndADamagedRecordIsRefused) {
  const std::string data = dir_ + "/data", other = dir_ + "/other";
  // Two positions for two workers: each worker needs only one, and since games are written whole,
  // each file holds exactly one game, which is asserted below.
  ASSERT_EQ(datagen(datagenArgs(data, "2")).exitCode, 0);
  ASSERT_EQ(datagen(datagenArgs(other, "2", { "--seed", "4" })).exitCode, 0);
  const std::string w0 = data + "/worker-00.bin", w1 = data + "/worker-01.bin";
  for (const std::string& file : { w0, w1, other + "/worker-00.bin" })
    ASSERT_EQ(inspectWorkerFile(file).games, 1u) << file << ": the test needs files of one game";
  const std::string own0 = fileText(w0), own1 = fileText(w1), foreign0 = fileText(other + "/worker-00.bin");
  // Of a file with a single game, the comparison may find that the game is another one or that the
  // expected game stops too early. Either wording refuses the file, so the rows accept both unless
  // the game was really cut.
  const std::string notItsOwn = w0 + " is not the file of worker 0 of this folder's run", cut = w0 + " holds only ";
  // The third row keeps half the records, rounded down to whole ones: 3232 bytes give 3232 / 64 *
  // 32 = 1600, that is 50 of 101. As the cut lies between two records, the size does not betray
  // it. The fourth row names the file instead of the folder, which must not spare it the
  // comparison.
  const struct {
    const char* what;
    std::string first, second;  // worker-00.bin and worker-01.bin
    std::vector<std::string> data;
    std::vector<std::string> oneOf;  // what is said of worker-00.bin
  } cases[] = {
    { "two files of one game swapped", own1, own0, { data }, { notItsOwn, cut } },
    { "another seed's file of one game", foreign0, own1, { data }, { notItsOwn, cut } },
    { "a first game cut short", own0.substr(0, own0.size() / 64 * 32), own1, { data }, { cut } },
    { "a worker file named on its own", own1, own1, { w0 }, { notItsOwn, cut } },
  };
  for (const auto& c : cases) {
    std::ofstream(w0, std::ios::binary) << c.first;
    std::ofstream(w1, std::ios::binary) << c.second;
    for (const ToolRun& run : { trainOnce(dir_ + "/n.nnue", c.data), evalLoss(c.data) }) {
      EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
      EXPECT_TRUE(std::any_of(c.oneOf.begin(), c.oneOf.end(),
                              [&](const std::string& m) { return contains(run.output, m); }))
          << c.what << "\n" << run.output;
    }
  }
  // The folder is put back as datagen wrote it and must then be accepted. Without this run the
  // refusals above could have had a cause common to all rows.
  std::ofstream(w0, std::ios::binary) << own0;
  std::ofstream(w1, std::ios::binary) << own1;
  ASSERT_EQ(trainOnce(dir_ + "/n.nnue", { data }).exitCode, 0) << "the folder as datagen wrote it";

  const std::string record = fileText(data + "/datagen.recipe");
  std::string crlf;
  // Makes of the good record the same text with CR LF line ends, as an editor or a transfer might.
  // The lines are otherwise right, so only the added CR can be the reason for the refusal.
  for (const char ch : record) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // The expected text shows control characters written out, a CR as \r and others as \x and two
  // digits, so that a damaged record cannot upset the terminal it is reported on.
  const struct {
    const char* what;
    std::string text;
    std::string line;  // what is said of it
  } damaged[] = {
    { "control characters", "\x13 rubbish\x01\x7f\n",
      "line 1 (\\x13 rubbish\\x01\\x7f): not a line of a datagen record" },
    { "CR LF line ends", crlf, "line 3 (format 1\\r): a format this datagen does not know (its line ends in a CR" },
    { "a setting alone", "nodes 5\n", "no format line" },
  };
  for (const auto& c : damaged) {
    std::ofstream(data + "/datagen.recipe", std::ios::binary) << c.text;
    // The second run names a worker file and not its folder: the record beside it is read all the
    // same. datagen is in the list so that all three tools agree on what a record is.
    for (const ToolRun& run : { trainOnce(dir_ + "/n.nnue", { data }), trainOnce(dir_ + "/n.nnue", { w0 }),
                                evalLoss({ data }), datagen(datagenArgs(data, "2")) }) {
      EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
      EXPECT_TRUE(contains(run.output, data + "/datagen.recipe, " + c.line)) << c.what << "\n" << run.output;
      EXPECT_TRUE(contains(run.output, "not a datagen record")) << c.what << "\n" << run.output;
      EXPECT_EQ(run.output.find('\r'), std::string::npos) << c.what << ": a raw CR printed";
    }
  }
}

}  // namespace

namespace {

// Overwrites `size` bytes of the file at `offset`.
void patch(const std::string& path, uint64_t offset, const void* bytes, size_t size) {
  // "r+b" opens an existing file for changing in place; a mode that begins with "w" would empty it
  // first. The size of the file stays the same as long as the patch lies inside it.
  FILE* f = std::fopen(path.c_str(), "r+b");
  // A failed ASSERT in a helper leaves only the helper. The test is marked as failed but its body
  // goes on.
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fseek(f, long(offset), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes, 1, size, f), size);
  std::fclose(f);
}

// Writes the value as it lies in memory, so its type decides how many bytes change. Callers
// therefore name the type where a literal would give the wrong one: 7 alone is an int of four
// bytes, while patchValue<uint64_t> overwrites all eight of the step count.
template <typename T>
void patchValue(const std::string& path, uint64_t offset, T value) {
  patch(path, offset, &value, sizeof(value));
}

// A checkpoint that --resume cannot go on from is refused with the reason,
// and nothing is trained or written: one that cannot be opened, is empty,
// cut short, too long or no checkpoint, of another run, whose epoch or step
// count is none of this run's, or whose values are not all finite numbers.
TEST_F(ToolsEndToEndTest, ACheckpointThatCannotBeResumedIsRefusedWithTheReason) {
  const std::string data = dir_ + "/data", net = dir_ + "/n.nnue", checkpoint = net + ".checkpoint";
  ASSERT_EQ(datagen(datagenArgs(data, "400")).exitCode, 0);
  // The checkpoint of epoch 1 of a two-epoch run.
  EXPECT_EQ(trainOnce(net, { data }, { "--epochs", "2" }, withVariable("TORVANE_TEST_KILL_AT=epoch 2")).signal,
            SIGKILL);
  // Kept aside as the good original; each row damages a fresh copy of it, so the rows do not
  // depend on one another.
  const std::string saved = dir_ + "/saved.checkpoint";
  std::filesystem::copy_file(checkpoint, saved);
  const uint64_t size = sizeOf(saved);
  // The layout the offsets below rest on: a header of 32 bytes, then 4-byte floats in the order
  // king rows, other weights, first moments of the king rows, and so on. It has to be changed
  // together with train's format.
  constexpr uint64_t kHeader = 32, kFloat = 4;
  const uint64_t rows = uint64_t(kFeatureCount) * FloatNetwork::kRow, dense = FloatNetwork::kDenseSize;
  // The second moments follow two blocks of king rows and one of other weights here. With 10
  // king-row values and 3 others, the other weights begin at 32 + 40 = 72, the first moments at 32
  // + 52 = 84 and the second moments at 32 + 92 = 124.
  const uint64_t secondMoments = kHeader + (2 * rows + dense) * kFloat;
  // The network and the recipe only; the checkpoint between them is what the rows change on
  // purpose.
  const std::vector<std::string> before = { fileSet(net)[0], fileSet(net)[2] };
  const std::string c = checkpoint;
  // `make` damages the checkpoint just before the resume. In the header the rows reach the version
  // at byte 4, the number of finished epochs at 16 and the step count at 24. The data fits one
  // batch of 512, so one epoch is one step and a count of 7 cannot be right.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string message;
    std::vector<std::string> more = {};  // more arguments of the resume
    bool unreadable = false;             // a case for a user who cannot read every file
  } cases[] = {
    { "no file", [&] { std::filesystem::remove(c); }, "cannot open " + c + ": no such file" },
    { "a link loop",
      [&] {
        std::filesystem::remove(c);
        // A link to itself, the shortest loop: the name exists but leads to no file.
        std::filesystem::create_symlink(c, c);
      },
      "cannot open " + c + ": a symbolic link loop" },
    { "a FIFO",
      [&] {
        std::filesystem::remove(c);
        // Opening a FIFO for reading waits until somebody writes to it. The tool must refuse it
        // for what it is; if it waited, the run would end at the time limit with exit code -1.
        ASSERT_EQ(mkfifo(c.c_str(), 0644), 0);
      },
      "cannot open " + c + ": not a regular file" },
    { "unreadable", [&] { std::filesystem::permissions(c, std::filesystem::perms::none); },
      "cannot open " + c + ": Permission denied", {}, true },
    { "empty", [&] { std::ofstream(c, std::ios::binary | std::ios::trunc); }, c + " is empty: no checkpoint" },
    { "cut short", [&] { std::filesystem::resize_file(c, size / 2); },
      c + " is cut short: " + std::to_string(size / 2) + " bytes of the " + std::to_string(size) + " of a checkpoint" },
    { "too long", [&] { std::filesystem::resize_file(c, size + 4); },
      c + " is too long: " + std::to_string(size + 4) + " bytes, not the " + std::to_string(size) },
    { "random bytes", [&] { writeRandomFile(c, 4096, 11); }, c + " is no checkpoint of train" },
    { "another version", [&] { patchValue<uint32_t>(c, 4, 2); }, c + " is a checkpoint of another version (2," },
    { "another run", [] {}, c + " is the checkpoint of another run (other settings or other data)",
      { "--seed", "5" } },
    { "epoch 4294967295", [&] { patchValue<uint32_t>(c, 16, 0xFFFFFFFFu); },
      c + " holds 4294967295 finished epochs: none of this run's 1 to 2" },
    { "epoch 0", [&] { patchValue<uint32_t>(c, 16, 0); }, c + " holds 0 finished epochs: none of this run's 1 to 2" },
    { "epoch 3 of 2", [&] { patchValue<uint32_t>(c, 16, 3); }, c + " holds 3 finished epochs" },
    { "a step count of no epoch", [&] { patchValue<uint64_t>(c, 24, 7); },
      c + " holds 7 steps, not the 1 an epoch of its 1 finished epochs" },
    { "a NaN weight", [&] { patchValue<float>(c, kHeader + 4 * kFloat, std::numeric_limits<float>::quiet_NaN()); },
      c + " holds a value that is not a finite number (nan, value 4 of the transformer's king rows)" },
    { "an infinite weight", [&] { patchValue(c, kHeader + rows * kFloat, std::numeric_limits<float>::infinity()); },
      c + " holds a value that is not a finite number (inf, value 0 of the other weights)" },
    { "a NaN moment",
      [&] { patchValue(c, kHeader + (rows + dense) * kFloat, -std::numeric_limits<float>::quiet_NaN()); },
      c + " holds a value that is not a finite number (-nan, value 0 of the king rows' first moments)" },
    { "a second moment below zero", [&] { patchValue<float>(c, secondMoments, -1.0f); },
      c + " holds a second moment below zero (-1, value 0 of the king rows' second moments)" },
  };
  for (const auto& k : cases) {
    if (k.unreadable && geteuid() == 0)
      continue;  // root reads every file
    // Run after the check for root and before the arguments are put together; the row "another
    // run" changes nothing in the file and differs by its seed alone.
    k.make();
    std::vector<std::string> more = { "--epochs", "2", "--resume" };
    more.insert(more.end(), k.more.begin(), k.more.end());
    const ToolRun run = trainOnce(net, { data }, more);
    EXPECT_EQ(run.exitCode, 1) << k.what << "\n" << run.output;
    // The reason is expected directly after "train: --resume: ", so it must be given as the cause
    // of the refusal and not merely appear somewhere in the output.
    EXPECT_TRUE(contains(run.output, "train: --resume: " + k.message)) << k.what << "\n" << run.output;
    EXPECT_FALSE(contains(run.output, "epoch 2:")) << k.what;
    EXPECT_EQ(std::vector<std::string>({ fileSet(net)[0], fileSet(net)[2] }), before) << k.what;
    // remove_all takes whatever the row left: a file, a link, a FIFO or nothing at all. The name
    // must be free, since copy_file does not overwrite, and a new file also gets back the
    // permissions that one row took away.
    std::filesystem::remove_all(c);
    std::filesystem::copy_file(saved, c);
  }
  // With the untouched copy back in place the same command goes on from epoch 1, so the refusals
  // above were due to what each row changed.
  const ToolRun resumed = trainOnce(net, { data }, { "--epochs", "2", "--resume" });
  EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_TRUE(contains(resumed.output, "train: resuming after epoch 1")) << resumed.output;
}

}  // namespace
