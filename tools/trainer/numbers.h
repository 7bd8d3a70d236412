// How the training tools read numbers, on their command lines and in their
// own records, so that a text means the same to datagen, train and eval_loss
// and what they print reads back to the same value.
//
// A whole number is decimal digits, with a '-' in front for one below zero;
// a real number is a whole number optionally followed by a fraction and an
// exponent ("0.003", "1e-05", "2.5E+3"). Nothing else is a number: no blanks
// around it, no '+' in front, no hex, no "inf" or "nan". A number that is
// well formed but outside the range asked for is out of range (so "-1" is
// out of the range 0 to 10, not malformed; the whole numbers read here are
// never below zero). Zero takes no sign: "-0" (or "-0.0", "-0e5") is
// refused alike by whole and real readings, whatever the range, as zero
// written with a sign. A real number nearer to zero than the least one held
// (about 4.9e-324), but not zero, is refused as too small, whatever the
// range, rather than taken for zero or called out of a range it lies in.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

enum class NumberRead { kRead, kMalformed, kOutOfRange, kSignedZero, kTooSmall };

// A whole number within [lo, hi].
NumberRead readWholeNumber(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& value);

// The range of a real setting: above `lo` (or from `lo` on, when
// `loIncluded`) and at most `hi`.
struct RealRange {
  double lo;
  bool loIncluded;
  double hi;
};
NumberRead readRealNumber(const std::string& text, const RealRange& range, double& value);

// A command-line value of option `option`: false, with
// "<option> <text>: not a whole number" or ": must be LO to HI" (or ": zero
// takes no sign") in `error`.
bool wholeArgument(const std::string& option, const std::string& text, uint64_t lo, uint64_t hi,
                   uint64_t& value, std::string& error);
// The same for a real value: ": not a number", ": must be above LO and at
// most HI" (or "at least LO"), ": zero takes no sign" or ": too small".
bool realArgument(const std::string& option, const std::string& text, const RealRange& range, double& value,
                  std::string& error);

// A real number in its shortest form that reads back to the same value.
std::string shortestReal(double v);
