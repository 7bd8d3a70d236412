// The stream buffer that copies console traffic into the debug log.
#include "frontend/debug_log.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// A log buffer whose every write fails, like a full disk.
class FailingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// A console pair (input text, output text) routed through Ties into one log.
class TieTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The line-start memory is shared by every Tie: leave it at a line start.
    Tie(&consoleOut, &log).log('\n', "   ");
  }

  std::string read(const std::string& input) {
    consoleIn.str(input);
    std::istream in(&inTie);
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::stringbuf consoleIn, consoleOut, log;
  Tie inTie{&consoleIn, &log};
  Tie outTie{&consoleOut, &log};
};

TEST_F(TieTest, EachLineIsMarkedWithItsDirection) {
  EXPECT_EQ(read("isready\n"), "isready");
  std::ostream out(&outTie);
  out << "readyok" << std::endl;
  EXPECT_TRUE(out.good());
  EXPECT_EQ(consoleOut.str(), "readyok\n");
  EXPECT_EQ(log.str(), ">> isready\n<< readyok\n");
}

TEST_F(TieTest, ALineBegunInOneDirectionTakesTheOtherWithoutPrefix) {
  std::ostream out(&outTie);
  out << "info string half";
  EXPECT_EQ(read("stop\n"), "stop");
  out << " done\n";
  EXPECT_EQ(log.str(), "<< info string halfstop\n<<  done\n");
}

TEST_F(TieTest, EndOfInputReachesTheReader) {
  std::istream in(&inTie);
  consoleIn.str("quit");
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "quit");
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(log.str(), ">> quit");
}

TEST_F(TieTest, AFailedLogWriteLeavesTheConsoleWorking) {
  FailingBuffer full;
  Tie failingOut(&consoleOut, &full);
  Tie failingIn(&consoleIn, &full);
  std::ostream out(&failingOut);
  out << "bestmove e2e4" << std::endl;
  EXPECT_TRUE(out.good());
  EXPECT_EQ(consoleOut.str(), "bestmove e2e4\n");

  consoleIn.str("go\n");
  std::istream in(&failingIn);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "go");
}

TEST_F(TieTest, AFailedLogWriteSuppressesTheNextPrefix) {
  FailingBuffer full;
  Tie(&consoleOut, &full).log('x', "<< ");
  std::ostream(&outTie) << "ok\n";
  EXPECT_EQ(log.str(), "ok\n");
}

}  // namespace
