// The one way the tools read numbers: the same text means the same thing to
// every tool, malformed texts are refused whatever strtol or strtod would
// make of them, ranges are named, and what the tools print reads back.
#include "tools/trainer/numbers.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks that number texts are sorted into read, malformed, signed zero, too small or out of
// range, and that a value is delivered for those that are read. The first two tests drive
// readWholeNumber and readRealNumber from tables of texts; the third goes through wholeArgument
// and realArgument, which turn a refusal into a message for the user. The last one closes the
// circle by printing values and reading them back to the same bits.
TEST(NumberReadTest, WholeNumbersAreDigitsWithinTheirRange) {
  const struct {
    const char* text;
    uint64_t lo, hi;
    NumberRead read;
    uint64_t value;
  } cases[] = {
    { "5", 0, 50, NumberRead::kRead, 5 },
    { "0", 0, 50, NumberRead::kRead, 0 },
    { "007", 0, 50, NumberRead::kRead, 7 },
    { "50", 0, 50, NumberRead::kRead, 50 },
    { "18446744073709551615", 0, UINT64_MAX, NumberRead::kRead, UINT64_MAX },
    { "51", 0, 50, NumberRead::kOutOfRange, 0 },
    { "0", 1, 50, NumberRead::kOutOfRange, 0 },
    { "-1", 0, UINT64_MAX, NumberRead::kOutOfRange, 0 },
    { "18446744073709551616", 0, UINT64_MAX, NumberRead::kOutOfRange, 0 },
    { "", 0, 50, NumberRead::kMalformed, 0 },
    { " 5", 0, 50, NumberRead::kMalformed, 0 },
    { "5 ", 0, 50, NumberRead::kMalformed, 0 },
    { "+5", 0, 50, NumberRead::kMalformed, 0 },
    { "0x10", 0, 50, NumberRead::kMalformed, 0 },
    { "5.0", 0, 50, NumberRead::kMalformed, 0 },
    { "1e3", 0, 5000, NumberRead::kMalformed, 0 },
    { "-", 0, 50, NumberRead::kMalformed, 0 },
    { "--5", 0, 50, NumberRead::kMalformed, 0 },
    { "five", 0, 50, NumberRead::kMalformed, 0 },
    // Zero takes no sign, within the range or not.
    { "-0", 0, 50, NumberRead::kSignedZero, 0 },
    { "-00", 0, 50, NumberRead::kSignedZero, 0 },
    { "-0", 1, 50, NumberRead::kSignedZero, 0 },
  };
  for (const auto& c : cases) {
    // A marker that no row expects: a text that is read must overwrite it, and a refused one must
    // leave it alone.
    uint64_t value = 12345;
    EXPECT_EQ(readWholeNumber(c.text, c.lo, c.hi, value), c.read) << "'" << c.text << "'";
    if (c.read == NumberRead::kRead) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, 12345u) << "a refused text leaves the value: " << c.text;
    }
  }
}

// The kind of refusal is settled in an order: form first, then a signed zero, then a number too
// small to hold, and the range last. So "-0e5" is a signed zero and "1e-400" too small even where
// the range excludes 0, while an overflowing "1e999" counts as out of range. "0e-999" is a true
// zero and is read, whatever its exponent.
TEST(NumberReadTest, RealNumbersAreDecimalWithinTheirRange) {
  // The flag says whether the lower bound itself belongs to the range; the upper bound does in
  // both, as "1" is read with `positive`.
  const RealRange positive = { 0.0, false, 1.0 }, fromZero = { 0.0, true, 1.0 };
  const struct {
    const char* text;
    RealRange range;
    NumberRead read;
    double value;
  } cases[] = {
    { "0.003", positive, NumberRead::kRead, 0.003 },
    { "1", positive, NumberRead::kRead, 1.0 },
    { "1e-05", positive, NumberRead::kRead, 1e-05 },
    { "2.5E-1", positive, NumberRead::kRead, 0.25 },
    { "1e+0", positive, NumberRead::kRead, 1.0 },
    { "0", fromZero, NumberRead::kRead, 0.0 },
    { "0", positive, NumberRead::kOutOfRange, 0 },
    { "-0.5", fromZero, NumberRead::kOutOfRange, 0 },
    { "1.0000001", positive, NumberRead::kOutOfRange, 0 },
    { "1e23", positive, NumberRead::kOutOfRange, 0 },
    { "1e999", positive, NumberRead::kOutOfRange, 0 },
    { "", positive, NumberRead::kMalformed, 0 },
    { " 0.5", positive, NumberRead::kMalformed, 0 },
    { "0.5 ", positive, NumberRead::kMalformed, 0 },
    { "+0.5", positive, NumberRead::kMalformed, 0 },
    { ".5", positive, NumberRead::kMalformed, 0 },
    { "5.", positive, NumberRead::kMalformed, 0 },
    { "0x0.1p0", positive, NumberRead::kMalformed, 0 },
    { "inf", positive, NumberRead::kMalformed, 0 },
    { "nan", positive, NumberRead::kMalformed, 0 },
    { "1e", positive, NumberRead::kMalformed, 0 },
    { "0.5,", positive, NumberRead::kMalformed, 0 },
    // Zero takes no sign here either; a number too near 0 to be held is
    // too small, whether the range holds 0 or not.
    { "-0", fromZero, NumberRead::kSignedZero, 0 },
    { "-0.0", fromZero, NumberRead::kSignedZero, 0 },
    { "-0e5", positive, NumberRead::kSignedZero, 0 },
    { "1e-400", fromZero, NumberRead::kTooSmall, 0 },
    { "1e-400", positive, NumberRead::kTooSmall, 0 },
    { "0.00001e-320", positive, NumberRead::kTooSmall, 0 },
    { "-1e-400", fromZero, NumberRead::kTooSmall, 0 },
    { "4.9e-324", positive, NumberRead::kRead, 4.9e-324 },
    { "0e-999", fromZero, NumberRead::kRead, 0 },
    { "0.0", fromZero, NumberRead::kRead, 0 },
    { "100000e-5", positive, NumberRead::kRead, 1.0 },
  };
  for (const auto& c : cases) {
    double value = 42.0;
    EXPECT_EQ(readRealNumber(c.text, c.range, value), c.read) << "'" << c.text << "'";
    if (c.read == NumberRead::kRead) {
      // Compared exactly, without a tolerance: the text and the literal of a row must give the
      // same double.
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// A message is the option, the text as it was given, and the reason. The numbers are read by the
// same rules as above, so "-1" for a seed is a whole number out of range and not a malformed one.
TEST(NumberReadTest, TheMessagesNameTheOptionAndTheRange) {
  uint64_t n = 0;
  double v = 0;
  std::string error;
  EXPECT_FALSE(wholeArgument("--workers", "0", 1, 256, n, error));
  EXPECT_EQ(error, "--workers 0: must be 1 to 256");
  EXPECT_FALSE(wholeArgument("--seed", "-1", 0, UINT64_MAX, n, error));
  EXPECT_EQ(error, "--seed -1: must be 0 to 18446744073709551615");
  EXPECT_FALSE(wholeArgument("--validation", " 5", 0, 50, n, error));
  // One of the two blanks separates the option from its text, the other belongs to the text " 5",
  // which is quoted unchanged.
  EXPECT_EQ(error, "--validation  5: not a whole number");
  EXPECT_FALSE(realArgument("--lr", "1e23", { 0.0, false, 1.0 }, v, error));
  // The wording follows the lower bound's flag: "above 0" where the bound is excluded, "at least
  // 1" below where it is included.
  EXPECT_EQ(error, "--lr 1e23: must be above 0 and at most 1");
  EXPECT_FALSE(realArgument("--k", "0.5", { 1.0, true, 10000.0 }, v, error));
  EXPECT_EQ(error, "--k 0.5: must be at least 1 and at most 10000");
  EXPECT_FALSE(realArgument("--k", "abc", { 1.0, true, 10000.0 }, v, error));
  EXPECT_EQ(error, "--k abc: not a number");
  // "-0" reads alike as a whole and as a real number; a number too small to
  // be held is called so, not out of a range it lies in.
  EXPECT_FALSE(wholeArgument("--validation", "-0", 0, 50, n, error));
  EXPECT_EQ(error, "--validation -0: zero takes no sign (write 0)");
  EXPECT_FALSE(realArgument("--lambda", "-0", { 0.0, true, 1.0 }, v, error));
  EXPECT_EQ(error, "--lambda -0: zero takes no sign (write 0)");
  EXPECT_FALSE(realArgument("--lambda", "1e-400", { 0.0, true, 1.0 }, v, error));
  // 5e-324 is the shortest text of the smallest positive double.
  EXPECT_EQ(error, "--lambda 1e-400: too small: no number between 0 and 5e-324 can be held (0 is written 0)");
  // Drops the last refusal's message, so that the check below shows that a success adds none.
  error.clear();
  EXPECT_TRUE(wholeArgument("--seed", "18446744073709551615", 0, UINT64_MAX, n, error));
  EXPECT_TRUE(error.empty());
}

TEST(NumberReadTest, WhatTheToolsPrintReadsBackToTheSameValue) {
  EXPECT_EQ(shortestReal(0.003), "0.003");
  // The division does not land on the double nearest to 0.00015, so the short text would read back
  // as a neighbour; all these digits are needed to name this one.
  EXPECT_EQ(shortestReal(0.003 / 20), "0.00015000000000000001");
  EXPECT_EQ(shortestReal(250), "250");
  // Wide enough for every value below, the negative one included, so a failure here is one of form
  // or precision and not of range.
  const RealRange any = { -1e300, true, 1e300 };
  for (const double v : { 0.003, 0.003 / 20, 250.0, 1e-05, 1.5e-7, 123456789.125, 0.1 + 0.2, -0.75, 1e100 }) {
    double back = 0;
    ASSERT_EQ(readRealNumber(shortestReal(v), any, back), NumberRead::kRead) << shortestReal(v);
    EXPECT_EQ(back, v) << shortestReal(v);
  }
  // The two ends of the range, and 2^63, the first value that a signed 64-bit integer cannot hold.
  for (const uint64_t n : { uint64_t(0), uint64_t(18446744073709551615ULL), uint64_t(9223372036854775808ULL) }) {
    // Starts as 1, which is none of the three values, so that even 0 has to be written by the
    // read.
    uint64_t back = 1;
    ASSERT_EQ(readWholeNumber(std::to_string(n), 0, UINT64_MAX, back), NumberRead::kRead);
    EXPECT_EQ(back, n);
  }
}

}  // namespace
