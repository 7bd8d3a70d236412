/*
 * Keeps the engine's settings as text and checks each new value against its option's kind before
 * storing it. Once initOptions has filled the table, reads by name go through OptionTable, which
 * finds the Option and passes the question on. Numbers are not kept: asNumber parses the text at
 * each read. Reading or replacing the text of an existing option takes the one lock from valueLock
 * just for the copy, so parsing, validation and change handlers run without it.
 */
#include "protocol/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <sstream>

OptionTable optionTable;

namespace {

// Guards the current text of every option: the command thread writes it while
// search threads read it.
std::mutex& valueLock() {
  // Built at the first call, so the lock also exists for an Option copied while another file's
  // globals are still being initialised.
  static std::mutex lock;
  return lock;
}

// Two texts are equal when neither sorts before the other, so this agrees with the way the table
// matches names.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return !lessIgnoringCase(a, b) && !lessIgnoringCase(b, a);
}

std::string fixedSix(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// Reads a single-precision number from the start of `text` (leading blanks
// skipped, trailing characters ignored). False when the text does not begin
// with a number, the number is out of range, or it is not finite.
bool readSpinNumber(const std::string& text, float& number) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtof leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  // "12abc" gives 12, "abc" consumes nothing and fails, "1e60" overflows with ERANGE, and "inf" or
  // "nan" parse without an error and are caught by isfinite.
  errno = 0;
  const float value = std::strtof(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(value))
    return false;
  number = value;
  return true;
}

// The current text of a spin option as a number; text that is no finite
// number reads as 0 (assign never stores such text).
float spinValue(const std::string& text) {
  float number = 0;
  return readSpinNumber(text, number) ? number : 0.0f;
}

}  // namespace

bool lessIgnoringCase(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb)
      return ca < cb;
  }
  return a.size() < b.size();
}

Option::Option(OptionChangeHandler handler) : kindText("button"), onChange(handler) {}

Option::Option(bool value, OptionChangeHandler handler)
    : defaultText(value ? "true" : "false"), kindText("check"), onChange(handler),
      currentText(defaultText) {}

// Without this overload a string literal would convert to bool and make a check option.
Option::Option(const char* value, OptionChangeHandler handler)
    : defaultText(value), kindText("string"), onChange(handler), currentText(defaultText) {}

// A default of 1 reads as "1.000000" through asString; after an accepted assign the text is
// whatever was passed in, such as "8".
Option::Option(double value, int minimum, int maximum, OptionChangeHandler handler)
    : defaultText(fixedSix(value)), kindText("spin"), minimum(minimum), maximum(maximum),
      onChange(handler), currentText(defaultText) {}

// Here defaultText holds the whole choice list, which assign searches and printOptions prints; the
// chosen default goes into currentText only.
Option::Option(const char* choices, const char* defaultChoice, OptionChangeHandler handler)
    : defaultText(choices), kindText("combo"), onChange(handler), currentText(defaultChoice) {}

Option::Option(const Option& other)
    : defaultText(other.defaultText), kindText(other.kindText), minimum(other.minimum),
      maximum(other.maximum), insertionIndex(other.insertionIndex), onChange(other.onChange),
      needsIdleEngine(other.needsIdleEngine), currentText(other.asString()) {}

Option& Option::operator=(const Option& other) {
  if (this == &other)
    return *this;
  // Copied out before the guard below is taken: asString locks the same non-recursive mutex, so
  // calling it under the guard would deadlock.
  const std::string text = other.asString();
  defaultText = other.defaultText;
  kindText = other.kindText;
  minimum = other.minimum;
  maximum = other.maximum;
  insertionIndex = other.insertionIndex;
  onChange = other.onChange;
  needsIdleEngine = other.needsIdleEngine;
  std::lock_guard<std::mutex> guard(valueLock());
  currentText = text;
  return *this;
}

std::string Option::asString() const {
  std::lock_guard<std::mutex> guard(valueLock());
  return currentText;
}

double Option::asNumber() const {
  const std::string text = asString();
  if (kindText == "spin")
    return double(spinValue(text));
  return text == "true" ? 1.0 : 0.0;
}

bool Option::equals(const std::string& text) const { return equalIgnoringCase(asString(), text); }

bool Option::assign(const std::string& value) {
  if (kindText != "button" && value.empty())
    return false;

  if (kindText == "check" && value != "true" && value != "false")
    return false;

  if (kindText == "spin") {
    float number = 0;
    if (!readSpinNumber(value, number))
      return false;
    // Both bounds are inclusive. NaN would pass these comparisons, so the check relies on
    // readSpinNumber having refused it.
    if (float(minimum) > number || number > float(maximum))
      return false;
  }

  if (kindText == "combo") {
    // "var" separates the choices; it is never a choice itself.
    if (equalIgnoringCase(value, "var"))
      return false;
    // Choices are matched word by word, so one cannot contain a blank. "standard" matches
    // "Standard" and is stored as typed, so readers should compare with equals.
    std::istringstream words(defaultText);
    std::string word;
    bool known = false;
    while (words >> word)
      known = known || equalIgnoringCase(word, value);
    if (!known)
      return false;
  }

  // The guard ends with this block, before the handler runs; a handler calling asString with the
  // mutex still held would deadlock. A button's text is never written.
  if (kindText != "button") {
    std::lock_guard<std::mutex> guard(valueLock());
    currentText = value;
  }

  if (onChange)
    onChange(*this);
  return true;
}

void OptionTable::insert(const std::string& name, const Option& option) {
  // The copy brings the source's index along, so the real one is set after storing. printOptions
  // needs the indices to run from 0 to size - 1, which holds while each name is inserted once.
  Option& stored = options.insert_or_assign(name, option).first->second;
  stored.insertionIndex = insertionCounter++;
}

Option* OptionTable::find(const std::string& name) {
  const Map::iterator it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

const Option* OptionTable::find(const std::string& name) const {
  const Map::const_iterator it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

double OptionTable::asNumber(const std::string& name) const {
  const Option* option = find(name);
  return option ? option->asNumber() : 0.0;
}

std::string OptionTable::asString(const std::string& name) const {
  const Option* option = find(name);
  return option ? option->asString() : std::string();
}

bool OptionTable::equals(const std::string& name, const std::string& text) const {
  const Option* option = find(name);
  return option && option->equals(text);
}

void initOptions(OptionTable& table, const OptionHandlers& h) {
#if defined(TORVANE_IS_64BIT)
  constexpr int kMaxHashMb = 33554432;
#else
  constexpr int kMaxHashMb = 2048;
#endif

  table.insert("Debug Log File", Option("", h.onDebugLogFile));
  table.insert("Threads", Option(1, 1, 512, h.onThreads).changedOnlyWhenIdle());
  table.insert("Hash", Option(16, 1, kMaxHashMb, h.onHash).changedOnlyWhenIdle());
  table.insert("Clear Hash", Option(h.onClearHash).changedOnlyWhenIdle());
  table.insert("Ponder", Option(false));
  table.insert("MultiPV", Option(1, 1, 500));
  table.insert("Move Overhead", Option(10, 0, 5000));
  table.insert("Slow Mover", Option(100, 10, 1000));
  table.insert("UCI_Chess960", Option(false));
  table.insert("UCI_AnalyseMode", Option(false));
  table.insert("UCI_LimitStrength", Option(false));
  table.insert("UCI_Elo", Option(2850, 1350, 2850));
  table.insert("UCI_ShowWDL", Option(false));
  table.insert("SyzygyPath", Option("<empty>", h.onSyzygyPath).changedOnlyWhenIdle());
  table.insert("SyzygyProbeDepth", Option(1, 1, 100));
  table.insert("SyzygyProbeLimit", Option(7, 0, 7));
  table.insert("Use NNUE", Option(true, h.onUseNnue).changedOnlyWhenIdle());
  table.insert("EvalFile", Option(kDefaultEvalFile, h.onEvalFile).changedOnlyWhenIdle());
  table.insert("Live Book", Option(false));
  table.insert("Live Book URL", Option(kDefaultLiveBookUrl, h.onLiveBookUrl).changedOnlyWhenIdle());
  table.insert("Live Book Timeout", Option(5000, 0, 10000, h.onLiveBookTimeout).changedOnlyWhenIdle());
  table.insert("Live Book Retry", Option(3, 1, 100));
  table.insert("Live Book Diversity", Option(false));
  table.insert("Live Book Contribute", Option(false));
  table.insert("Live Book Depth", Option(100, 1, 100, h.onLiveBookDepth).changedOnlyWhenIdle());
  table.insert("Full depth threads", Option(0, 0, 512, h.onFullDepthThreads));
  table.insert("Opening variety", Option(0, 0, 40));
  // The first word is the default shown in the listing and the choices follow, each after "var";
  // the second argument is the starting text and should name the same default.
  table.insert("Persisted learning", Option("Off var Off var Standard var Self", "Off", h.onPersistedLearning).changedOnlyWhenIdle());
  table.insert("Read only learning", Option(false));
  table.insert("Kestrin", Option(false));
  table.insert("Mirellan", Option(false));
  table.insert("Dovrath", Option(false));
}

void printOptions(std::ostream& os, const OptionTable& table) {
  // The map iterates by name, so each pass looks for the one option with the next index: with the
  // engine's table, 32 passes over at most 32 entries.
  for (uint64_t index = 0; index < table.size(); ++index)
    for (const auto& [name, option] : table) {
      if (option.insertionIndex != index)
        continue;
      // The option fields read here are ones assign leaves alone, which is why no lock is needed.
      // A spin prints its "16.000000" as 16, a button just its name and type.
      os << "\noption name " << name << " type " << option.kindText;
      if (option.kindText == "string" || option.kindText == "check" || option.kindText == "combo")
        os << " default " << option.defaultText;
      else if (option.kindText == "spin")
        os << " default " << int(spinValue(option.defaultText)) << " min " << option.minimum
           << " max " << option.maximum;
      break;
    }
}
