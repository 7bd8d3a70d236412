// Persisted learning through the real binary, started in a directory of its
// own: what "quit" and the end of input write, and that a decided game is
// saved once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine_process.h"
#include "support/scratch_directory.h"

namespace {

using Lines = std::vector<std::string>;

class LearningSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = makeScratchDirectory("learning");
    ASSERT_FALSE(directory.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  // An engine in the test's directory with learning on; the network file
  // lives elsewhere, so it evaluates classically.
  void start(const char* mode = "Standard") {
    engine.reset(new EngineProcess({}, directory));
    ASSERT_TRUE(engine->started());
    std::string banner;
    ASSERT_TRUE(engine->readLine(banner));
    engine->send("setoption name Use NNUE value false");
    engine->send(std::string("setoption name Persisted learning value ") + mode);
    ASSERT_EQ(answerBeforeReady(*engine), Lines{});
  }

  // Returns once the search and what follows its "bestmove" (a save) are
  // done: the option handler waits until the main search thread is idle.
  void search(const std::string& position, const std::string& go) {
    engine->send(position);
    engine->send(go);
    engine->readUntilPrefix("bestmove");
    engine->send("setoption name Live Book Depth value 100");
    answerBeforeReady(*engine);
  }

  // The experience file's size in records, or -1 without a file.
  long records() const {
    const std::string path = directory + "/experience.bin";
    if (!std::filesystem::exists(path))
      return -1;
    return long(std::filesystem::file_size(path) / 24);
  }

  std::string directory;
  std::unique_ptr<EngineProcess> engine;
};

TEST_F(LearningSessionTest, QuitAndTheEndOfInputSaveTheGame) {
  for (bool endOfInput : {false, true}) {
    SCOPED_TRACE(endOfInput ? "end of input" : "quit");
    std::filesystem::remove(directory + "/experience.bin");
    start();
    search("position startpos", "go depth 6");
    EXPECT_EQ(records(), -1);  // nothing before the game ends
    if (endOfInput)
      engine->closeInput();
    else
      engine->send("quit");
    EXPECT_EQ(engine->waitExit(), 0);
    EXPECT_EQ(records(), 1);
    EXPECT_FALSE(std::filesystem::exists(directory + "/experience_new.bin"));
  }
  // The next engine starts from what was saved and adds its own game.
  start();
  search("position startpos moves e2e4", "go depth 6");
  engine->send("quit");
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_EQ(records(), 2);
}

TEST_F(LearningSessionTest, QuitAfterADecidedGameLeavesTheFileAlone) {
  start();
  search("position fen k7/8/8/8/8/8/8/KQQR4 w - - 0 1", "go depth 6");
  ASSERT_EQ(records(), 1);
  std::filesystem::remove(directory + "/experience.bin");
  engine->send("quit");
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_EQ(records(), -1);
}

TEST_F(LearningSessionTest, ReadOnlyLearningWritesNothing) {
  start("Self");
  engine->send("setoption name Read only learning value true");
  search("position startpos", "go depth 6");
  search("position startpos moves e2e4", "go depth 6");
  engine->send("ucinewgame");
  engine->send("quit");
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(directory));
}

}  // namespace
