// The UCI option table: every setting of the engine, by its UCI name.
//
// One process-wide table, `optionTable`, is filled at start-up by initOptions
// and never changes shape afterwards; only current values change, through
// Option::assign on the command thread. Every subsystem reads values by name
// (names compare without regard to case). A name the table does not define
// reads as 0 and as the empty text and leaves the table unchanged.
//
// Threads: values are written only by the command thread; search threads read
// some of them while a search runs. The current text of every option is
// guarded by one lock, so a read never sees a half-written value. Change
// handlers run on the assigning thread after the value is stored, outside
// that lock (they may read options themselves). An option marked
// `needsIdleEngine` rebuilds or replaces something a running search uses: the
// command loop changes it only while no search runs (the table only says so;
// it waits for nothing itself).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

// File name of the network that "EvalFile" names by default.
constexpr const char* kDefaultEvalFile = "nn-82215d0fd0df.nnue";
// The built-in address of the online opening-position database.
constexpr const char* kDefaultLiveBookUrl = "http://www.chessdb.cn/cdb.php";

class Option;
using OptionChangeHandler = void (*)(const Option&);

// Order of the table: character by character after lowering the case; a
// proper prefix comes first.
bool lessIgnoringCase(const std::string& a, const std::string& b);

struct LessIgnoringCase {
  bool operator()(const std::string& a, const std::string& b) const { return lessIgnoringCase(a, b); }
};

class Option {
 public:
  // button
  explicit Option(OptionChangeHandler handler = nullptr);
  // check
  explicit Option(bool value, OptionChangeHandler handler = nullptr);
  // string
  explicit Option(const char* value, OptionChangeHandler handler = nullptr);
  // spin: the value is kept as text with six decimals ("16.000000")
  Option(double value, int minimum, int maximum, OptionChangeHandler handler = nullptr);
  // combo: `choices` is the list with "var" before every choice
  Option(const char* choices, const char* defaultChoice, OptionChangeHandler handler = nullptr);

  Option(const Option& other);
  Option& operator=(const Option& other);

  // Spin: the current text read as a single-precision number; other kinds:
  // 1 when the current text is exactly "true", else 0.
  double asNumber() const;
  std::string asString() const;
  // The current text equals `text` ignoring case.
  bool equals(const std::string& text) const;

  // Validates `value`, stores it unchanged and calls the handler (for every
  // accepted value, also an unchanged one, and for a button whatever the
  // value). A rejected value changes nothing and says nothing. Returns
  // whether the value was accepted.
  bool assign(const std::string& value);

  const std::string& kind() const { return kindText; }

  // Marks the option as one that may change only while no search runs.
  Option& changedOnlyWhenIdle() {
    needsIdleEngine = true;
    return *this;
  }

  // Fields in the order of the option record.
  std::string defaultText;
  std::string kindText;
  int minimum = 0;
  int maximum = 0;
  uint64_t insertionIndex = 0;
  OptionChangeHandler onChange = nullptr;
  bool needsIdleEngine = false;

 private:
  std::string currentText;  // guarded by the table-wide value lock
};

class OptionTable {
 public:
  using Map = std::map<std::string, Option, LessIgnoringCase>;

  // Adds an option under `name` with the table's next insertion index.
  void insert(const std::string& name, const Option& option);

  Option* find(const std::string& name);
  const Option* find(const std::string& name) const;
  bool defines(const std::string& name) const { return find(name) != nullptr; }

  // Reads by name; an undefined name gives 0, "" and false.
  double asNumber(const std::string& name) const;
  std::string asString(const std::string& name) const;
  bool equals(const std::string& name, const std::string& text) const;

  size_t size() const { return options.size(); }
  Map::const_iterator begin() const { return options.begin(); }
  Map::const_iterator end() const { return options.end(); }

 private:
  Map options;
  uint64_t insertionCounter = 0;  // the index of the next option inserted
};

extern OptionTable optionTable;

// The change handlers of the engine; absent ones stay null. The engine's set
// lives in the front end (it reaches every subsystem); a table filled without
// handlers holds the same options with the same defaults.
struct OptionHandlers {
  OptionChangeHandler onDebugLogFile = nullptr;
  OptionChangeHandler onThreads = nullptr;
  OptionChangeHandler onHash = nullptr;
  OptionChangeHandler onClearHash = nullptr;
  OptionChangeHandler onSyzygyPath = nullptr;
  OptionChangeHandler onUseNnue = nullptr;
  OptionChangeHandler onEvalFile = nullptr;
  OptionChangeHandler onLiveBookUrl = nullptr;
  OptionChangeHandler onLiveBookTimeout = nullptr;
  OptionChangeHandler onLiveBookDepth = nullptr;
  OptionChangeHandler onFullDepthThreads = nullptr;
  OptionChangeHandler onPersistedLearning = nullptr;
};

// Inserts the 32 options of the engine with their defaults, in listing order.
void initOptions(OptionTable& table, const OptionHandlers& handlers = OptionHandlers());

// The option list of the "uci" answer: one entry per option in insertion
// order, each beginning with a line end. Takes no lock.
void printOptions(std::ostream& os, const OptionTable& table);
