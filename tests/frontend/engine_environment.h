// The engine set up as start-up leaves it, for in-process tests: the option
// table with the engine's handlers, every lookup table, and a pool of one
// search thread with its transposition table. Suites register it once with
// AddGlobalTestEnvironment; the pool is emptied at the end.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "frontend/engine.h"
#include "frontend/uci.h"
#include "protocol/options.h"
#include "search/thread.h"

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { startEngine(); }
  void TearDown() override { stopEngine(); }
};

// The whole content of a file of tests/data.
inline std::string readTestData(const std::string& name) {
  std::ifstream in(std::string(TORVANE_TEST_DATA) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
