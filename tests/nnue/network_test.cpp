/*
 * Writes valid and deliberately damaged network files into a scratch folder and checks which ones
 * loadNetwork accepts and which network is in use afterwards. A suite's tests share one random
 * network and its file bytes, while the loaded network is process-wide state in networkBlocks, so
 * tests load a known file first or compare with the pointers they saw before. The option tests go
 * through optionTable and initNnueFromOptions, and run verifyNnue in a forked child because it can
 * end the process. The engine tests pipe commands into the built program and check its output and
 * exit code.
 */
#include "nnue/network.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "nnue/nnue.h"
#include "protocol/options.h"
#include "support/layer_stack_compare.h"
#include "support/scratch_directory.h"
#include "test_networks.h"

namespace {

using nnue_test::OwnedNetwork;

constexpr const char* kDescription = "a test network";
// The three 4-byte header fields take 12 bytes and kDescription has 14 characters, so this hash
// starts at byte 26. Changing kDescription means changing the 14 in both offsets and in the "no
// description" and "one byte longer" cases.
constexpr uint64_t kTransformerHashOffset = 12 + 14;  // after the header and the description
// 21004816 is the 12-byte header, the 4-byte transformer hash and 21004800 bytes of transformer
// biases and weights, in the order networkFileBytes writes them.
constexpr uint64_t kLayerHashOffset = 21004816 + 14;

// One random network, its file bytes, and a scratch folder for files.
class NetworkFileTest : public ::testing::Test {
 protected:
  // Runs once per suite, since the network and its file bytes take tens of megabytes and the tests
  // only read them. EvalFileOptionTest inherits it and builds its own set for its own suite.
  static void SetUpTestSuite() {
    net_ = new OwnedNetwork;
    nnue_test::fillRandom(*net_, 77, 50);
    // Lies outside the -20000 to 20000 that fillRandom uses for biases, so finding it after a load
    // shows that the sign and all the upper bytes came through. It must be set before the file
    // bytes are made from the network.
    net_->layers->outputBias = -123456;
    bytes_ = new std::string(nnue_test::networkFileBytes(*net_->transformer, *net_->layers, kDescription));
    folder_ = new std::string(makeScratchDirectory("nnue"));
    ASSERT_FALSE(folder_->empty());
  }
  static void TearDownTestSuite() {
    // The command is built while folder_ still exists. The quotes keep a path with spaces in one
    // piece for the shell.
    const std::string command = "rm -rf '" + *folder_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    delete folder_;
    delete bytes_;
    delete net_;
  }

  // Replaces any file of that name, so tests can reuse names such as "base.nnue". The stream
  // closes when the function returns, which puts the buffered bytes in the file before the caller
  // opens the path.
  static std::string writeFile(const std::string& name, const std::string& contents) {
    const std::string path = *folder_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), std::streamsize(contents.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
  }

  // Compares contents, not addresses, because the loader has its own blocks. The layers go through
  // sameLayerStack: a memcmp of the whole struct would also take in hidden1Int16Span, which the
  // loader derives and fillRandom does not set.
  static bool blocksHoldTheTestNetwork() {
    return networkBlocks.transformer && networkBlocks.layers &&
           std::memcmp(networkBlocks.transformer, net_->transformer, sizeof(TransformerParameters)) == 0 &&
           sameLayerStack(*networkBlocks.layers, *net_->layers);
  }

  // Static because googletest makes a new fixture object for each test, while these must last for
  // the whole suite.
  static OwnedNetwork* net_;
  static std::string* bytes_;
  static std::string* folder_;
};

OwnedNetwork* NetworkFileTest::net_ = nullptr;
std::string* NetworkFileTest::bytes_ = nullptr;
std::string* NetworkFileTest::folder_ = nullptr;

void setUint32(std::string& bytes, uint64_t offset, uint32_t v) {
  // Lowest byte first, as appendUint32 writes it: the value 15 at offset 8 becomes 0F 00 00 00 in
  // bytes 8 to 11.
  for (int i = 0; i < 4; ++i) bytes[size_t(offset) + i] = char(uint8_t(v >> (8 * i)));
}

TEST_F(NetworkFileTest, FileSizeMatchesTheLayout) {
  // strlen leaves out the terminating zero, and so does the file: the length field alone marks
  // where the description ends.
  EXPECT_EQ(bytes_->size(), kNetworkFileBytesWithoutDescription + std::strlen(kDescription));
}

// Each change starts from the valid bytes and breaks one thing, so a refusal can be put down to
// that thing. Removing the description stays valid because its 14 bytes and its length field
// change together; with a length of 15 the description would swallow the first byte of the
// transformer hash. The hash cases flip a single bit, in the lowest byte for three of them and in
// the highest for the layer stack, so a comparison of only part of a hash would show.
TEST_F(NetworkFileTest, LoaderAcceptsExactlyTheValidFiles) {
  const struct {
    const char* name;
    std::function<void(std::string&)> change;
    bool loads;
  } cases[] = {
    { "exact size", [](std::string&) {}, true },
    { "no description", [](std::string& b) { b.erase(12, 14); setUint32(b, 8, 0); }, true },
    { "one byte appended", [](std::string& b) { b.push_back('\0'); }, false },
    { "last byte removed", [](std::string& b) { b.pop_back(); }, false },
    { "description one byte longer than written", [](std::string& b) { setUint32(b, 8, 15); }, false },
    { "description length past the end", [](std::string& b) { setUint32(b, 8, 0xFFFFFFFFu); }, false },
    { "wrong version", [](std::string& b) { b[0] ^= 1; }, false },
    { "wrong network hash", [](std::string& b) { b[4] ^= 1; }, false },
    { "wrong transformer hash", [](std::string& b) { b[kTransformerHashOffset] ^= 1; }, false },
    { "wrong layer-stack hash", [](std::string& b) { b[kLayerHashOffset + 3] ^= 0x80; }, false },
    { "cut inside the header", [](std::string& b) { b.resize(10); }, false },
    { "cut inside the transformer weights", [](std::string& b) { b.resize(4000000); }, false },
    { "empty file", [](std::string& b) { b.clear(); }, false },
  };
  for (const auto& c : cases) {
    // Start each case from the test network in use, so a load shows as a change.
    ASSERT_TRUE(loadNetwork(writeFile("base.nnue", *bytes_)));
    // Accepted cases hold the same parameters as the base file, so contents cannot tell whether a
    // load took place. The address can: it must change on success and stay the same on refusal.
    TransformerParameters* const transformerBefore = networkBlocks.transformer;
    LayerStackParameters* const layersBefore = networkBlocks.layers;

    std::string contents = *bytes_;
    c.change(contents);
    const std::string path = writeFile("case.nnue", contents);
    EXPECT_EQ(loadNetwork(path), c.loads) << c.name;
    if (c.loads) {
      EXPECT_NE(networkBlocks.transformer, transformerBefore) << c.name;
    } else {
      EXPECT_EQ(networkBlocks.transformer, transformerBefore) << c.name;
      EXPECT_EQ(networkBlocks.layers, layersBefore) << c.name;
    }
    // Holds for both outcomes: an accepted case carries the test network itself, and a refused one
    // must leave the base network whole.
    EXPECT_TRUE(blocksHoldTheTestNetwork()) << c.name;
  }
  EXPECT_FALSE(loadNetwork(*folder_ + "/no such file.nnue"));
  EXPECT_FALSE(loadNetwork(*folder_));  // a folder is not a network file
  // Nor is a FIFO: opening one without a writer would block for ever.
  const std::string fifo = *folder_ + "/net.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(loadNetwork(fifo));
  // The three refusals above must also have left the last loaded network in place.
  EXPECT_TRUE(blocksHoldTheTestNetwork());
}

TEST_F(NetworkFileTest, ParametersAreCopiedAsTheyLie) {
  ASSERT_TRUE(loadNetwork(writeFile("copy.nnue", *bytes_)));
  EXPECT_TRUE(blocksHoldTheTestNetwork());
  EXPECT_EQ(networkBlocks.layers->outputBias, -123456);
  // Both blocks must start on a 64-byte boundary, whatever offset their bytes had in the file.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(networkBlocks.transformer) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(networkBlocks.layers) % 64, 0u);
}

// The spans are not in the file: the loader derives them from the weights it
// read, afresh for every file.
TEST_F(NetworkFileTest, LoadingDerivesTheInt16SpansOfTheFirstHiddenLayer) {
  // OwnedNetwork cannot be copied, as it releases its blocks, so the parameters are copied block
  // by block. Only the first hidden layer's weights are then replaced.
  OwnedNetwork small;
  std::memcpy(small.transformer, net_->transformer, sizeof(TransformerParameters));
  std::memcpy(small.layers, net_->layers, sizeof(LayerStackParameters));
  TestRandom rng(5);
  for (auto& row : small.layers->hidden1Weights)
    for (auto& w : row) w = int8_t(rng.range(-2, 2));
  ASSERT_TRUE(loadNetwork(writeFile("small.nnue", nnue_test::networkFileBytes(*small.transformer, *small.layers, ""))));
  // With no weight larger than 2 in size, a single span is expected to cover all the inputs in
  // both slots.
  EXPECT_EQ(networkBlocks.layers->hidden1Int16Span[int16SpanSlot(16)], kInputDimensions);
  EXPECT_EQ(networkBlocks.layers->hidden1Int16Span[int16SpanSlot(32)], kInputDimensions);

  // The random network's weights fill the int8 range: one chunk at a time.
  ASSERT_TRUE(loadNetwork(writeFile("copy.nnue", *bytes_)));
  // Loading the first network again must bring the spans down to 16 and 32. Values left over from
  // the small network would still read kInputDimensions here.
  EXPECT_EQ(networkBlocks.layers->hidden1Int16Span[int16SpanSlot(16)], 16);
  EXPECT_EQ(networkBlocks.layers->hidden1Int16Span[int16SpanSlot(32)], 32);
}

TEST_F(NetworkFileTest, HeaderReaderChecksVersionBeforeDescription) {
  // The reader takes a stream, so the header can be tested without a file. It hands back the hash
  // for the caller to compare and the description without its length field.
  std::istringstream good(*bytes_);
  uint32_t hash = 0;
  std::string description;
  EXPECT_TRUE(readNetworkHeader(good, hash, description));
  EXPECT_EQ(hash, kNetworkHash);
  EXPECT_EQ(description, kDescription);

  // 40 bytes hold the whole 26-byte header and description, so the flipped version bit is the only
  // reason to refuse.
  std::string wrongVersion = bytes_->substr(0, 40);
  wrongVersion[1] ^= 2;
  std::istringstream bad(wrongVersion);
  EXPECT_FALSE(readNetworkHeader(bad, hash, description));

  // One byte short of the 12-byte header, which cuts the description length.
  std::istringstream shortHeader(bytes_->substr(0, 11));
  EXPECT_FALSE(readNetworkHeader(shortHeader, hash, description));
}

// What verifyNnue printed and the exit code, run in a child process so that
// its exit path can be observed. `before` runs in the child first.
struct VerifyOutcome {
  std::string output;
  // -1 when the child did not exit normally, for example when a signal ended it.
  int exitCode;
};

// `before` and verifyNnue work on the child's copy of memory, so nothing they change reaches the
// test process. What `before` prints is captured too, as standard output is already redirected
// when it runs.
VerifyOutcome verifyInChild(const std::function<void()>& before = [] {}) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  // Text still buffered here would be copied by fork and come out a second time, in the child's
  // captured output.
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    before();
    verifyNnue();
    std::cout.flush();
    // Reached only when verifyNnue returns, so 0 means that it found nothing to report. _exit
    // skips the exit handlers and static destructors, which belong to the test process.
    _exit(0);
  }
  // The parent must close its write end, or read would never see the end of the pipe. The output
  // is read before waitpid because a child blocked on a full pipe would never exit.
  close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, size_t(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return { output, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

std::string errorLines(const std::string& evalFile) {
  // The expected text in full, compared byte for byte by the option tests. Only the file name
  // varies; the default network named further down stays the same whichever file failed.
  return "info string ERROR: NNUE evaluation used, but the network file " + evalFile +
         " was not loaded successfully.\n"
         "info string ERROR: The UCI option EvalFile might need to specify the full path, including the "
         "directory/folder name, to the file.\n"
         "info string ERROR: The default net can be downloaded from: https://networks.torvane.org/api/nn/"
         "nn-82215d0fd0df.nnue\n"
         "info string ERROR: If the UCI option Use NNUE is set to true, network evaluation parameters "
         "compatible with the program must be available.\n"
         "info string ERROR: The engine will be terminated now.\n";
}

// The options as "setoption" changes them; the table here has no handlers,
// so the test calls what the "Use NNUE" and "EvalFile" handlers call.
class EvalFileOptionTest : public NetworkFileTest {
 protected:
  void SetUp() override {
    // The table is shared by the whole process, so the options are added only if no earlier test
    // did it.
    if (!optionTable.defines("EvalFile")) initOptions(optionTable);
    savedNetworkEnabled_ = networkEnabled;
    // Other tests put blocks in use directly; start from a name that no file has.
    loadedNetworkName = "None";
    // Together with the name, this makes the first setOption of a test read its file, even if an
    // earlier test loaded a network.
    networkLoaded = false;
  }
  void TearDown() override {
    setOption("Use NNUE", "true");
    // Assigned directly and not through setOption, so that no load of the default file is tried.
    // networkEnabled comes last because setOption above can change it.
    optionTable.find("EvalFile")->assign(kDefaultEvalFile);
    networkEnabled = savedNetworkEnabled_;
  }
  static void setOption(const char* name, const std::string& value) {
    ASSERT_TRUE(optionTable.find(name)->assign(value)) << name << " " << value;
    initNnueFromOptions();
  }

  bool savedNetworkEnabled_ = false;
};

TEST_F(EvalFileOptionTest, FailingFileIsReportedAtTheNextCheckAndTheLoadedOneServesAgain) {
  const std::string a = writeFile("a.nnue", *bytes_);
  // One byte short, so the loader refuses it.
  const std::string b = writeFile("b.nnue", bytes_->substr(0, bytes_->size() - 1));
  setOption("Use NNUE", "true");
  setOption("EvalFile", a);
  EXPECT_TRUE(networkEnabled);
  EXPECT_EQ(loadedNetworkName, a);
  const VerifyOutcome withA = verifyInChild();
  EXPECT_EQ(withA.output, "info string NNUE evaluation using " + a + " enabled.\n");
  EXPECT_EQ(withA.exitCode, 0);
  TransformerParameters* const blocksOfA = networkBlocks.transformer;

  setOption("EvalFile", b);
  // After a failed load, the option says b while the name and the blocks still say a. verifyNnue
  // must go by that difference.
  EXPECT_EQ(loadedNetworkName, a);
  EXPECT_EQ(networkBlocks.transformer, blocksOfA);
  const VerifyOutcome withB = verifyInChild();
  EXPECT_EQ(withB.output, errorLines(b));  // names "EvalFile", not the network in memory
  EXPECT_EQ(withB.exitCode, 1);

  // Back to A: in use again without reading the file, which is now broken.
  writeFile("a.nnue", "not a network any more");
  setOption("EvalFile", a);
  // The same address as before shows that the blocks were kept, as a new load would have refused
  // the overwritten file.
  EXPECT_EQ(networkBlocks.transformer, blocksOfA);
  EXPECT_TRUE(blocksHoldTheTestNetwork());
  const VerifyOutcome backToA = verifyInChild();
  EXPECT_EQ(backToA.output, "info string NNUE evaluation using " + a + " enabled.\n");
  EXPECT_EQ(backToA.exitCode, 0);
}

TEST_F(EvalFileOptionTest, ClassicalEvaluationNeverReportsTheFile) {
  const std::string a = writeFile("a.nnue", *bytes_);
  setOption("EvalFile", a);
  TransformerParameters* const blocks = networkBlocks.transformer;
  setOption("Use NNUE", "false");
  setOption("EvalFile", *folder_ + "/missing.nnue");
  EXPECT_FALSE(networkEnabled);
  const VerifyOutcome off = verifyInChild();
  EXPECT_EQ(off.output, "info string classical evaluation enabled.\n");
  EXPECT_EQ(off.exitCode, 0);
  // Switching off released nothing and forgot nothing.
  EXPECT_EQ(networkBlocks.transformer, blocks);
  EXPECT_EQ(loadedNetworkName, a);

  // EvalFile is not set again: the missing file named while the network was off must count as soon
  // as it is switched on.
  setOption("Use NNUE", "true");
  const VerifyOutcome on = verifyInChild();
  EXPECT_EQ(on.output, errorLines(*folder_ + "/missing.nnue"));
  EXPECT_EQ(on.exitCode, 1);
}

TEST_F(EvalFileOptionTest, NoneDoesNotPassForALoadedNetworkBeforeAnyWasRead) {
  const std::string folder = *folder_;
  const VerifyOutcome outcome = verifyInChild([&folder] {
    // The state of a process that has not read a network yet.
    networkLoaded = false;
    // Equal to the option's value below, so a check that compares names alone would take the
    // network for loaded.
    loadedNetworkName = "None";
    // The pointers are dropped without releasing the blocks. That is harmless in the child, which
    // ends soon, and the parent keeps its own pointers.
    networkBlocks.transformer = nullptr;
    networkBlocks.layers = nullptr;
    // The scratch folder holds no file called "None". Exit code 3 keeps a failed chdir apart from
    // the 1 expected of verifyNnue.
    if (chdir(folder.c_str()) != 0) _exit(3);
    setOption("EvalFile", "None");
  });
  EXPECT_EQ(outcome.output, errorLines("None"));
  EXPECT_EQ(outcome.exitCode, 1);
}

// The real engine, run in a folder without a network file and in its own
// build folder, which holds the default network.
struct EngineRun {
  std::string output;
  int exitCode;
};

EngineRun runEngine(const std::string& folder, const std::string& input) {
  // `input` is the format of the shell's printf, which turns the two characters \n into a line
  // break, so it must contain no percent sign or single quote. The pipeline's status is that of
  // its last command, the engine.
  const std::string command = "cd '" + folder + "' && printf '" + input + "' | '" TORVANE_BINARY "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EngineRun run{ "", -1 };
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string binaryFolder() {
  const std::string binary = TORVANE_BINARY;
  // Drops the last slash and the file name: "/x/build/engine" gives "/x/build".
  return binary.substr(0, binary.find_last_of('/'));
}

TEST_F(NetworkFileTest, EngineWithoutItsNetworkStopsAtTheFirstSearchOrEval) {
  for (const char* command : { "eval\\n", "go depth 1\\n" }) {
    const EngineRun run = runEngine(*folder_, command);
    // Searched for and not compared whole, because the engine prints other lines as well.
    EXPECT_NE(run.output.find(errorLines(kDefaultEvalFile)), std::string::npos) << command << run.output;
    EXPECT_EQ(run.exitCode, 1) << command;
  }
  // A perft does not need the network.
  const EngineRun perft = runEngine(*folder_, "go perft 1\\nquit\\n");
  EXPECT_EQ(perft.output.find("ERROR"), std::string::npos);
  EXPECT_EQ(perft.exitCode, 0);

  const EngineRun classical = runEngine(*folder_, "setoption name Use NNUE value false\\ngo depth 1\\nisready\\nquit\\n");
  EXPECT_NE(classical.output.find("info string classical evaluation enabled.\n"), std::string::npos);
  EXPECT_EQ(classical.exitCode, 0);
}

TEST_F(NetworkFileTest, EngineFindsTheDefaultNetworkInItsBuildFolder) {
  const EngineRun run = runEngine(binaryFolder(), "go depth 2\\nisready\\nquit\\n");
  // The network is named without a folder, so it is found only because runEngine changes to the
  // build folder first.
  EXPECT_NE(run.output.find("info string NNUE evaluation using nn-82215d0fd0df.nnue enabled.\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("bestmove"), std::string::npos);
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
