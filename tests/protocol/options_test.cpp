/*
 * Checks the option table from both sides: the texts that assign takes or refuses, and what
 * asNumber, asString, equals, find and printOptions give back. The fixture's table comes from
 * initOptions, so its tests also pin the engine's names, defaults and limits; the handler test
 * builds a small table of its own. The last test reads an option on one thread while another
 * assigns it.
 */
#include "protocol/options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "frontend/engine_environment.h"

namespace {

// A fresh table with the engine's options and defaults, but no handlers.
class OptionTableTest : public ::testing::Test {
 protected:
  void SetUp() override { initOptions(table); }
  OptionTable table;
};

struct AssignCase {
  const char* name;
  const char* value;
  bool accepted;
  const char* storedText;  // the current text afterwards
};

// Spin defaults read with six decimals ("16.000000") until an accepted text replaces them as
// written, so the stored form also shows whether a value got in. The limits are inclusive and
// compared with the fraction kept: 512 passes for Threads and 512.5 does not. 1e39 and 0x1p200
// exceed the largest single-precision number, about 3.4e38. A button stores nothing even when it
// accepts.
const AssignCase assignCases[] = {
    // spin: numbers from the start of the text, limits, not-a-number forms
    {"Hash", "64", true, "64"},
    {"Hash", "64MB", true, "64MB"},
    {"Hash", "  32", true, "  32"},
    {"Hash", "0", false, "16.000000"},
    {"Hash", "abc", false, "16.000000"},
    {"Hash", "", false, "16.000000"},
    {"Hash", "-5", false, "16.000000"},
    {"Hash", "nan", false, "16.000000"},
    {"Hash", "NaN", false, "16.000000"},
    {"Hash", "inf", false, "16.000000"},
    {"Hash", "-Infinity", false, "16.000000"},
    {"Hash", "INFINITY", false, "16.000000"},
    {"Hash", "1e39", false, "16.000000"},
    {"Hash", "0x1p200", false, "16.000000"},
    {"Threads", "512", true, "512"},
    {"Threads", "512.5", false, "1.000000"},
    {"Threads", "1.5", true, "1.5"},
    {"UCI_Elo", "1349", false, "2850.000000"},
    {"UCI_Elo", "1350", true, "1350"},
    {"Move Overhead", "0", true, "0"},
    // check: exactly "true" or "false"
    {"Ponder", "true", true, "true"},
    {"Ponder", "TRUE", false, "false"},
    {"Ponder", "1", false, "false"},
    // combo: a choice in any case, never the separator word
    {"Persisted learning", "standard", true, "standard"},
    {"Persisted learning", "Self", true, "Self"},
    {"Persisted learning", "var", false, "Off"},
    {"Persisted learning", "VAR", false, "Off"},
    {"Persisted learning", "Var", false, "Off"},
    {"Persisted learning", "Sometimes", false, "Off"},
    // string: any text but the empty one
    {"Debug Log File", "", false, ""},
    {"SyzygyPath", "/tables;/more", true, "/tables;/more"},
    // button: any value or none
    {"Clear Hash", "", true, ""},
    {"Clear Hash", "now", true, ""},
};

TEST_F(OptionTableTest, AssignAcceptsOnlyValuesOfTheRightForm) {
  for (const AssignCase& c : assignCases) {
    // Back to the defaults for each row; otherwise the row that refuses "0" would find "  32" left
    // by the row before it.
    initOptions(table);
    Option* option = table.find(c.name);
    ASSERT_NE(option, nullptr) << c.name;
    EXPECT_EQ(option->assign(c.value), c.accepted) << c.name << " = '" << c.value << "'";
    EXPECT_EQ(option->asString(), c.storedText) << c.name << " = '" << c.value << "'";
  }
}

TEST_F(OptionTableTest, SpinValuesReadAsSinglePrecisionNumbers) {
  table.find("Hash")->assign("64MB");
  EXPECT_EQ(table.asNumber("Hash"), 64.0);
  table.find("Hash")->assign("0x10");
  EXPECT_EQ(table.asNumber("Hash"), 16.0);
  table.find("Threads")->assign("2.5");
  EXPECT_EQ(table.asNumber("Threads"), 2.5);
  EXPECT_EQ(table.asNumber("Hash"), double(float(16.0)));
  // 33554431 is not a single-precision number; it rounds to 2^25.
  table.find("Hash")->assign("33554431");
  EXPECT_EQ(table.asNumber("Hash"), 33554432.0);
}

// A check option reads as 1 or 0 by its text, while a string option such as EvalFile reads as 0
// although its text is not empty.
TEST_F(OptionTableTest, NonSpinOptionsReadAsOneOnlyForTrue) {
  EXPECT_EQ(table.asNumber("Use NNUE"), 1.0);
  EXPECT_EQ(table.asNumber("Ponder"), 0.0);
  EXPECT_EQ(table.asNumber("EvalFile"), 0.0);
  EXPECT_EQ(table.asString("EvalFile"), kDefaultEvalFile);
  EXPECT_EQ(table.asString("Live Book URL"), "http://www.chessdb.cn/cdb.php");
  EXPECT_TRUE(table.equals("Persisted learning", "OFF"));
}

TEST_F(OptionTableTest, NamesAreFoundWhateverTheirCase) {
  ASSERT_NE(table.find("hash"), nullptr);
  EXPECT_EQ(table.find("hash"), table.find("HASH"));
  EXPECT_EQ(table.find("uci_chess960"), table.find("UCI_Chess960"));
  EXPECT_EQ(table.begin()->first, "Clear Hash");  // names keep the case they were inserted in
}

TEST_F(OptionTableTest, UndefinedNamesReadAsZeroAndEmptyWithoutBeingAdded) {
  EXPECT_EQ(table.asNumber("No Such Thing"), 0.0);
  EXPECT_EQ(table.asString("No Such Thing"), "");
  // False although asString gives the empty text: equals needs the option to exist.
  EXPECT_FALSE(table.equals("No Such Thing", ""));
  EXPECT_EQ(table.find("No Such Thing"), nullptr);
  // A read that inserted its name, as operator[] of std::map does, would make this larger than 32.
  EXPECT_EQ(table.size(), 32u);
}

// Two names are the same key when neither is less than the other, as with Hash and hash; a prefix
// sorts before the longer name.
TEST(LessIgnoringCase, ComparesLowerCasedCharactersThenLength) {
  struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"a", "B", true},      {"B", "a", false},    {"Hash", "hash", false}, {"hash", "Hash", false},
      {"Hash", "Hashx", true}, {"Hashx", "Hash", false}, {"", "a", true},   {"", "", false},
      {"Threads", "Thread", false}, {"Clear Hash", "Clear_Hash", true},  // ' ' < '_'
  };
  for (const auto& c : cases)
    EXPECT_EQ(lessIgnoringCase(c.a, c.b), c.less) << "'" << c.a << "' < '" << c.b << "'";
}

// Counts handler calls of one option.
std::atomic<int> handlerCalls{0};
void countCall(const Option&) { ++handlerCalls; }

TEST(OptionHandler, RunsForEveryAcceptedValueAndNeverForARejectedOne) {
  OptionTable table;
  table.insert("Hash", Option(16, 1, 2048, countCall));
  table.insert("Clear Hash", Option(countCall));
  // The counter is shared by the process; setting it after the inserts leaves just the assigns
  // below to be counted.
  handlerCalls = 0;
  Option& hash = *table.find("Hash");
  hash.assign("16");  // unchanged value: still notified
  hash.assign("32");
  hash.assign("0");   // rejected
  hash.assign("abc"); // rejected
  EXPECT_EQ(handlerCalls, 2);
  table.find("Clear Hash")->assign("");
  table.find("Clear Hash")->assign("whatever");
  EXPECT_EQ(handlerCalls, 4);
}

// The listing starts with a line end and has none at its end, the reverse of the file, so one is
// cut and one put in front.
TEST_F(OptionTableTest, UciListingMatchesTheGoldenText) {
  std::ostringstream ss;
  printOptions(ss, table);
  std::string golden = readTestData("uci.golden");
  ASSERT_FALSE(golden.empty());
  golden.pop_back();  // the file's last line end
  EXPECT_EQ(ss.str(), "\n" + golden);
}

TEST_F(OptionTableTest, UciListingShowsDefaultsNotCurrentValues) {
  table.find("EvalFile")->assign("other.nnue");
  table.find("Threads")->assign("4");
  std::ostringstream ss;
  printOptions(ss, table);
  EXPECT_NE(ss.str().find("\noption name EvalFile type string default nn-82215d0fd0df.nnue\n"), std::string::npos);
  EXPECT_NE(ss.str().find("\noption name Threads type spin default 1 min 1 max 512\n"), std::string::npos);
}

// The reader may see 16 before the first assign and 2 or 1024 after it; another number would come
// from a half-written value. A failed ASSERT returns from the lambda alone, so join still works,
// and done must be set before join or the reader would loop on.
TEST_F(OptionTableTest, ReadsDuringAssignmentsSeeWholeValues) {
  Option& hash = *table.find("Hash");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const double v = table.asNumber("Hash");
      ASSERT_TRUE(v == 16.0 || v == 1024.0 || v == 2.0) << v;
    }
  });
  for (int i = 0; i < 2000; ++i)
    hash.assign(i % 2 ? "1024" : "2");
  done = true;
  reader.join();
}

}  // namespace
