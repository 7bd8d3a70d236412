/*
 * Reads whole and real numbers from text by a stricter grammar than std::from_chars, and prints
 * reals so that they read back unchanged. The two readers check the form first, then refuse a
 * signed zero, then convert and compare with the range; they set `value` only when they return
 * kRead. wholeArgument and realArgument turn each other outcome into a message that names the
 * option and the text.
 */
#include "tools/trainer/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

constexpr const char* kSignedZeroText = "zero takes no sign (write 0)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at `at`.
size_t digitsAt(const std::string& text, size_t at) {
  size_t n = 0;
  while (at + n < text.size() && isDigit(text[at + n])) ++n;
  return n;
}

// Whether `text` is a well-formed real number (a whole number is one).
bool realForm(const std::string& text) {
  // `at` moves past each part in turn, and each part present needs a digit: "-2.5E+3" passes,
  // while "1.", ".5" and "1e" fail. Whatever is left after the exponent, such as a blank, fails
  // the last test.
  size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const size_t whole = digitsAt(text, at);
  if (whole == 0)
    return false;
  at += whole;
  if (at < text.size() && text[at] == '.') {
    const size_t fraction = digitsAt(text, at + 1);
    if (fraction == 0)
      return false;
    at += 1 + fraction;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      ++at;
    const size_t exponent = digitsAt(text, at);
    if (exponent == 0)
      return false;
    at += exponent;
  }
  return at == text.size();
}

// Whether every digit before the exponent of a well-formed number is 0.
bool zeroDigits(const std::string& text) {
  // The sign and the point are passed over, so "-0.0e5" counts as zero and "-0.01" does not.
  for (char c : text) {
    if (c == 'e' || c == 'E')
      break;
    if (isDigit(c) && c != '0')
      return false;
  }
  return true;
}

// The power of ten of the first digit that is not 0 of a well-formed
// number that has one ("120" 2, "0.05" -2, "5e-400" -400): whether a
// number too large or too small to be held is the one or the other.
long decimalMagnitude(const std::string& text) {
  const size_t exponentAt = text.find_first_of("eE");
  // The loop below stops once this reaches 100000, so it is at most 999999 and fits a long of 32
  // bits, however many digits the text has.
  long exponent = 0;
  if (exponentAt != std::string::npos) {
    size_t at = exponentAt + 1;
    const bool negative = text[at] == '-';
    // The test adds 1 when there is a sign to step over and 0 otherwise.
    at += text[at] == '-' || text[at] == '+';
    // Beyond any magnitude a double has: the sign alone tells.
    for (; at < text.size() && exponent < 100000; ++at) exponent = exponent * 10 + (text[at] - '0');
    exponent = negative ? -exponent : exponent;
  }
  const std::string mantissa = text.substr(0, exponentAt);
  const size_t point = mantissa.find('.');
  const size_t wholeEnd = point == std::string::npos ? mantissa.size() : point;
  const size_t first = mantissa.find_first_of("123456789");
  // In "120" the whole part ends at 3 and the first digit is at 0, which gives 2: the units digit
  // has power 0, hence the -1. In "0.05" the point is at 1 and the 5 at 3, which gives -2; here
  // the point itself takes up a place, so nothing is subtracted.
  const long place = first < wholeEnd ? long(wholeEnd - first) - 1 : -long(first - wholeEnd);
  return place + exponent;
}

}  // namespace

NumberRead readWholeNumber(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t start = negative ? 1 : 0;
  // The first test refuses an empty text and a lone "-"; the second refuses anything but digits up
  // to the end.
  if (text.size() == start || digitsAt(text, start) != text.size() - start)
    return NumberRead::kMalformed;
  // Below zero: out of every range of these unsigned values; zero takes no
  // sign.
  if (negative)
    return zeroDigits(text) ? NumberRead::kSignedZero : NumberRead::kOutOfRange;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits beyond 64 bits, such as 18446744073709551616, are well formed and so count as out of
  // range, not as malformed.
  if (ec == std::errc::result_out_of_range)
    return NumberRead::kOutOfRange;
  if (ec != std::errc() || end != text.data() + text.size())
    return NumberRead::kMalformed;
  if (n < lo || n > hi)
    return NumberRead::kOutOfRange;
  value = n;
  return NumberRead::kRead;
}

NumberRead readRealNumber(const std::string& text, const RealRange& range, double& value) {
  if (!realForm(text))
    return NumberRead::kMalformed;
  // realForm has made sure that there is a first character. This comes before the range test, as a
  // converted -0.0 compares equal to 0 and would pass a range that includes it.
  if (text[0] == '-' && zeroDigits(text))
    return NumberRead::kSignedZero;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports too large and too small with the same error, so the magnitude decides:
  // "1e400" gives 400 and is out of range, "5e-400" gives -400 and is too small. The text has a
  // digit other than 0 here, as decimalMagnitude needs, because a zero converts without error.
  if (ec == std::errc::result_out_of_range)
    return decimalMagnitude(text) < 0 ? NumberRead::kTooSmall : NumberRead::kOutOfRange;
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return NumberRead::kMalformed;
  if ((range.loIncluded ? v < range.lo : v <= range.lo) || v > range.hi)
    return NumberRead::kOutOfRange;
  value = v;
  return NumberRead::kRead;
}

bool wholeArgument(const std::string& option, const std::string& text, uint64_t lo, uint64_t hi,
                   uint64_t& value, std::string& error) {
  switch (readWholeNumber(text, lo, hi, value)) {
    case NumberRead::kRead:
      return true;
    case NumberRead::kMalformed:
      error = option + " " + text + ": not a whole number";
      return false;
    case NumberRead::kOutOfRange:
    // readWholeNumber does not return kTooSmall; the case only shares the range message.
    case NumberRead::kTooSmall:
      error = option + " " + text + ": must be " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    case NumberRead::kSignedZero:
      error = option + " " + text + ": " + kSignedZeroText;
      return false;
  }
  return false;
}

bool realArgument(const std::string& option, const std::string& text, const RealRange& range, double& value,
                  std::string& error) {
  switch (readRealNumber(text, range, value)) {
    case NumberRead::kRead:
      return true;
    case NumberRead::kMalformed:
      error = option + " " + text + ": not a number";
      return false;
    case NumberRead::kOutOfRange:
      error = option + " " + text + ": must be " + (range.loIncluded ? "at least " : "above ") +
              shortestReal(range.lo) + " and at most " + shortestReal(range.hi);
      return false;
    case NumberRead::kSignedZero:
      error = option + " " + text + ": " + kSignedZeroText;
      return false;
    case NumberRead::kTooSmall:
      error = option + " " + text + ": too small: no number between 0 and " +
              shortestReal(std::numeric_limits<double>::denorm_min()) + " can be held (0 is written 0)";
      return false;
  }
  return false;
}

std::string shortestReal(double v) {
  char text[64];
  // Without a precision, to_chars gives the shortest text that converts back to the same double.
  // It writes no terminating zero, so the string is built up to `end`.
  const auto [end, ec] = std::to_chars(text, text + sizeof(text), v);
  return ec == std::errc() ? std::string(text, end) : std::to_string(v);
}
