#include <gtest/gtest.h>

#include "board/bitboard.h"

namespace {

// The tools fill the bitboard tables before they read a record (a build
// without the population-count instruction counts pieces through a table);
// the tests that read records in this process do the same.
class BitboardTables : public ::testing::Environment {
 public:
  void SetUp() override { initBitboards(); }
};

::testing::Environment* const bitboardTables = ::testing::AddGlobalTestEnvironment(new BitboardTables);

}  // namespace
