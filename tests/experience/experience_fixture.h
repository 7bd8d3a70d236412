// The vocabulary of the experience tests: a fresh working directory per
// test, experience files written and read record by record, and a game
// played through the engine's own command functions, as the command loop
// runs them, with the search output captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "experience/experience.h"
#include "experience/learning.h"
#include "experience/live_book.h"
#include "frontend/uci.h"
#include "platform/output.h"
#include "protocol/options.h"
#include "search/search.h"
#include "search/thread.h"
#include "support/scratch_directory.h"

using Records = std::vector<ExperienceRecord>;

inline bool operator==(const ExperienceRecord& a, const ExperienceRecord& b) {
  return a.key == b.key && a.depth == b.depth && a.score == b.score && a.move == b.move &&
         a.performance == b.performance;
}

inline std::ostream& operator<<(std::ostream& os, const ExperienceRecord& r) {
  return os << "{key " << r.key << ", depth " << r.depth << ", score " << r.score << ", move " << r.move
            << ", performance " << r.performance << "}";
}

inline std::ostream& operator<<(std::ostream& os, ExperienceLoad load) {
  const char* names[] = {"Absent", "Complete", "ReadError", "OutOfMemory"};
  return os << names[int(load)];
}

// A record as a search would leave it.
inline ExperienceRecord record(Key key, int move, int depth, int score) {
  return ExperienceRecord{key, depth, score, move, kExperiencePerformance};
}

inline std::string fileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string& name) { return std::filesystem::exists(name); }

// The file format written by hand: 24 little-endian bytes per record.
inline std::string encode(const Records& records) {
  std::string bytes;
  for (const ExperienceRecord& r : records) {
    auto put = [&](uint64_t v, int n) {
      for (int i = 0; i < n; ++i, v >>= 8)
        bytes.push_back(char(v & 0xFF));
    };
    put(r.key, 8);
    put(uint32_t(r.depth), 4);
    put(uint32_t(r.score), 4);
    put(uint32_t(r.move), 4);
    put(uint32_t(r.performance), 4);
  }
  return bytes;
}

inline void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

inline void writeRecords(const std::string& name, const Records& records) { writeFile(name, encode(records)); }

// A file's records by key, each key's records in file order.
inline std::map<Key, Records> recordsByKey(const std::string& name) {
  const std::string bytes = fileBytes(name);
  std::map<Key, Records> byKey;
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
  };
  for (size_t at = 0; at + 24 <= bytes.size(); at += 24) {
    const ExperienceRecord r{get(at, 8), int32_t(get(at + 8, 4)), int32_t(get(at + 12, 4)),
                             int32_t(get(at + 16, 4)), int32_t(get(at + 20, 4))};
    byKey[r.key].push_back(r);
  }
  return byKey;
}

inline std::map<Key, Records> groupByKey(const Records& records) {
  std::map<Key, Records> byKey;
  for (const ExperienceRecord& r : records)
    byKey[r.key].push_back(r);
  return byKey;
}

// Every test starts in an empty directory of its own with learning off and
// an empty table, and leaves the options as it found them.
class ExperienceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = makeScratchDirectory("experience");
    ASSERT_FALSE(directory.empty());
    previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    resetLearning();
    board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
  }

  void TearDown() override {
    threadPool.stop = true;
    threadPool.main()->waitUntilIdle();
    const std::pair<const char*, const char*> defaults[] = {
        {"Persisted learning", "Off"}, {"Read only learning", "false"}, {"Live Book", "false"},
        {"Live Book Contribute", "false"}, {"Live Book Diversity", "false"}, {"Live Book Retry", "3"},
        {"UCI_Chess960", "false"}, {"Threads", "1"}};
    for (const auto& [name, value] : defaults)
      if (std::string(name) != "Threads" || optionTable.asNumber(name) != 1)
        optionTable.find(name)->assign(value);
    resetLearning();
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  static void resetLearning() {
    learningMode = LearningMode::Off;
    experienceTable.clear();
    gameRecords.clear();
    resetLearningForNewGame();
  }

  // One command as the command loop runs it; the search commands wait until
  // the search has ended. Returns what the engine printed meanwhile.
  std::string command(const std::string& line) {
    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    std::istringstream is(line);
    std::string word;
    is >> word;
    if (word == "setoption") {
      setOption(is);
      board.thread = threadPool.main();
    } else if (word == "position")
      setPosition(board, is, states);
    else if (word == "go") {
      goCommand(board, is, states);
      threadPool.main()->waitUntilIdle();
    } else if (word == "ucinewgame") {
      threadPool.main()->waitUntilIdle();
      learningNewGameStep(true);
      clearSearch();
    } else if (word == "quit") {
      threadPool.stop = true;
      threadPool.main()->waitUntilIdle();
      learningQuitStep();
    } else
      ADD_FAILURE() << "the fixture does not run " << line;
    lockedOutput(std::cout, OutputAction::Take);
    std::cout.rdbuf(saved);
    lockedOutput(std::cout, OutputAction::Release);
    return text.str();
  }

  // The position's key as "position" sets it up.
  Key keyOf(const std::string& positionCommand) {
    command(positionCommand);
    return board.key();
  }

  std::string directory;
  std::filesystem::path previous;
  BoardStateListPtr states{new BoardStateList(1)};
  Board board;
};
