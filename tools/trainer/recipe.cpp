/*
 * Turns a datagen folder's settings and run history into a text record and back, and supplies the
 * hashing, escaping, quoting and time text that go with it. One table of fields drives the
 * argument text, the comparison of settings, the writer and the parser, so a setting is described
 * in one place. Reading goes from the file's bytes through the parser into a fresh record, and the
 * caller's record changes only when the whole text holds. Nothing is kept between calls.
 */
#include "tools/trainer/recipe.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>

#include "tools/trainer/numbers.h"
#include "tools/trainer/record_file.h"

namespace {

constexpr int kRecordFormat = 1;
// Written for an empty file name or hash, because their setters refuse an empty value; reading
// turns it back into the empty string.
constexpr const char* kNone = "-";

// One setting: its key in the record (the datagen option without "--"), and
// how it reads and writes.
struct Field {
  const char* key;
  std::string (*get)(const DatagenSettings&);
  bool (*set)(DatagenSettings&, const std::string&);
};

// A whole number of the field's type, read as the tools read every number.
template <typename Int>
bool parseWhole(const std::string& text, Int& value) {
  // The range handed over ends at the largest Int, so the cast below loses nothing: for an int,
  // 2147483648 is out of range. On failure value keeps what it had.
  uint64_t n = 0;
  if (readWholeNumber(text, 0, uint64_t(std::numeric_limits<Int>::max()), n) != NumberRead::kRead)
    return false;
  value = Int(n);
  return true;
}

constexpr const char* kFirstGameKey = "first-game";

// Padded with zeros because parseHex16 accepts nothing but 16 digits: 255 becomes
// 00000000000000ff. The digits and the terminator fill the 17 bytes exactly.
std::string hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", (unsigned long long)v);
  return text;
}

// The length and the digits are checked first because std::stoull throws on text it cannot
// convert; 16 hex digits always fit 64 bits.
bool parseHex16(const std::string& text, uint64_t& value) {
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  value = std::stoull(text, nullptr, 16);
  return true;
}

// "worker W game G records N checksum C", as datagenRecordText writes it.
std::string firstGameText(int worker, const GameKey& k) {
  return "worker " + std::to_string(worker) + " game " + std::to_string(k.game) + " records " +
         std::to_string(k.records) + " checksum " + hex16(k.checksum);
}

// Takes eight words, refuses a ninth, then rebuilds the text from the parsed values and compares.
// The comparison rejects what the stream passes over, such as two blanks in a row. On false,
// worker and k may already be partly filled.
bool parseFirstGame(const std::string& text, int& worker, GameKey& k) {
  std::istringstream in(text);
  std::string words[8], extra;
  for (std::string& w : words) in >> w;
  return !(in >> extra) && words[0] == "worker" && words[2] == "game" && words[4] == "records" &&
         words[6] == "checksum" && parseWhole(words[1], worker) &&
         parseWhole(words[3], k.game) && parseWhole(words[5], k.records) && parseHex16(words[7], k.checksum) &&
         text == firstGameText(worker, k);
}

// The lambdas capture nothing, so they convert to Field's plain function pointers. parseWhole
// takes its upper limit from the type of the member.
#define TORVANE_NUMBER_FIELD(key, member)                                                            \
  Field {                                                                                            \
    key, [](const DatagenSettings& s) { return std::to_string(s.member); },                          \
        [](DatagenSettings& s, const std::string& v) { return parseWhole(v, s.member); }              \
  }

// Table order is the order of the record's lines and of the arguments. An entry added here also
// becomes a line that parseDatagenRecord demands, so a record written without it is refused.
const Field kFields[] = {
  TORVANE_NUMBER_FIELD("nodes", nodes),
  TORVANE_NUMBER_FIELD("opening-nodes", openingNodes),
  TORVANE_NUMBER_FIELD("opening-window", openingWindow),
  TORVANE_NUMBER_FIELD("random-plies", randomPlies),
  TORVANE_NUMBER_FIELD("random-moves", randomMoves),
  TORVANE_NUMBER_FIELD("win-score", winScore),
  TORVANE_NUMBER_FIELD("seed", seed),
  TORVANE_NUMBER_FIELD("workers", workers),
  Field{ "eval-file", [](const DatagenSettings& s) { return s.evalFile.empty() ? std::string(kNone) : s.evalFile; },
         [](DatagenSettings& s, const std::string& v) {
           s.evalFile = v == kNone ? "" : v;
           return !v.empty();
         } },
  Field{ "eval-file-hash",
         [](const DatagenSettings& s) { return s.evalFileHash.empty() ? std::string(kNone) : s.evalFileHash; },
         [](DatagenSettings& s, const std::string& v) {
           s.evalFileHash = v == kNone ? "" : v;
           return !v.empty();
         } },
};

#undef TORVANE_NUMBER_FIELD

bool isHistoryLine(const std::string& key) { return key == "run" || key == "note"; }

}  // namespace

// The hash follows from the file's content, so it is not given as an argument, and an empty
// evalFile is dropped rather than shown as a dash.
std::string datagenArguments(const DatagenSettings& s) {
  std::string text;
  for (const Field& f : kFields) {
    if (std::strcmp(f.key, "eval-file-hash") == 0 || (std::strcmp(f.key, "eval-file") == 0 && s.evalFile.empty()))
      continue;
    text += std::string(text.empty() ? "" : " ") + "--" + f.key + " " + f.get(s);
  }
  return text;
}

std::vector<std::string> settingDifferences(const DatagenSettings& recorded, const DatagenSettings& given) {
  std::vector<std::string> differences;
  for (const Field& f : kFields) {
    const std::string was = f.get(recorded), now = f.get(given);
    if (std::strcmp(f.key, "eval-file") == 0) {
      // The network's content decides the games, not its name.
      if (recorded.evalFileHash == given.evalFileHash)
        continue;
      auto name = [](const std::string& file) { return file.empty() ? std::string("none") : file; };
      if (recorded.evalFile == given.evalFile)
        differences.push_back("--eval-file " + now + ": its content has changed since the folder was begun");
      else
        differences.push_back("--eval-file: " + name(recorded.evalFile) + " in the folder, " + name(given.evalFile) +
                              " given");
      continue;
    }
    if (std::strcmp(f.key, "eval-file-hash") == 0)
      continue;
    if (was != now)
      differences.push_back(std::string("--") + f.key + ": " + was + " in the folder, " + now + " given");
  }
  return differences;
}

std::string datagenRecordText(const DatagenRecord& record) {
  std::string text =
      "# datagen's record of this folder: the settings that decide its games (a resume\n"
      "# must give the same ones), then one line per run, oldest first.\n";
  text += "format " + std::to_string(kRecordFormat) + "\n";
  for (const Field& f : kFields) text += std::string(f.key) + " " + f.get(record.settings) + "\n";
  for (const auto& [worker, game] : record.firstGames)
    text += std::string(kFirstGameKey) + " " + firstGameText(worker, game) + "\n";
  for (const std::string& line : record.history) text += line + "\n";
  return text;
}

// Works on a local record and copies it out at the end, so a text refused halfway leaves the
// caller's record alone. Settings may come in any order, but each must appear exactly once.
bool parseDatagenRecord(const std::string& text, DatagenRecord& record, std::string& error) {
  DatagenRecord parsed;
  std::istringstream in(text);
  std::string line;
  bool format = false;
  bool seen[std::size(kFields)] = {};
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#')
      continue;
    // Only the first blank separates, so a file name with blanks stays whole in the value. A line
    // without a blank is all key, with an empty value.
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
    // Returns false so that callers can report and leave in one statement. std::getline leaves the
    // CR of a CR LF end on the line, which makes "format 1" fail the comparison below; the hint
    // explains why.
    auto wrong = [&](const std::string& what) {
      error = "line " + std::to_string(number) + " (" + printableText(line) + "): " + what +
              (!line.empty() && line.back() == '\r' ? " (its line ends in a CR: CR LF line ends?)" : "");
      return false;
    };
    if (key == "format") {
      if (value != std::to_string(kRecordFormat))
        return wrong("a format this datagen does not know");
      format = true;
      continue;
    }
    if (isHistoryLine(key)) {
      parsed.history.push_back(line);
      continue;
    }
    if (key == kFirstGameKey) {
      int worker = 0;
      GameKey game;
      if (!parseFirstGame(value, worker, game))
        return wrong("not a worker's first game");
      // emplace keeps the entry already there and reports false, which is how a second line for
      // the same worker is noticed.
      if (!parsed.firstGames.emplace(worker, game).second)
        return wrong("given twice");
      continue;
    }
    size_t i = 0;
    while (i < std::size(kFields) && key != kFields[i].key) ++i;
    if (i == std::size(kFields))
      return wrong("not a line of a datagen record");
    // The seen test comes first, so a repeated key never reaches the setter and the message can
    // tell the two cases apart.
    if (seen[i] || !kFields[i].set(parsed.settings, value))
      return wrong(seen[i] ? "given twice" : "not a value of this setting");
    seen[i] = true;
  }
  if (!format) {
    error = "no format line";
    return false;
  }
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (!seen[i]) {
      error = std::string("no ") + kFields[i].key + " line";
      return false;
    }
  record = parsed;
  return true;
}

// A missing file is kept apart from a damaged one, and leaves text and error untouched. For a
// record that fails to parse, text still holds what was read.
RecordRead readDatagenRecord(const std::string& dir, DatagenRecord& record, std::string& text, std::string& error) {
  const std::string path = (std::filesystem::path(dir) / kDatagenRecordName).string();
  BinaryFileReader in(path);
  if (in.absent())
    return RecordRead::kAbsent;
  text.clear();
  if (in.isOpen()) {
    char block[4096];
    bool whole = true;
    // The last read returns false yet may deliver bytes, so the append comes before the test: 5000
    // bytes arrive as 4096 and then 904.
    do {
      whole = in.read(block, sizeof(block));
      text.append(block, in.lastRead());
    } while (whole);
  }
  if (!in.isOpen() || in.failed()) {
    error = in.isOpen() ? "cannot read " + path : in.openFailure();
    return RecordRead::kDamaged;
  }
  if (!parseDatagenRecord(text, record, error)) {
    error = path + ", " + error;
    return RecordRead::kDamaged;
  }
  return RecordRead::kRead;
}

bool writeDatagenRecord(const std::string& dir, const DatagenRecord& record, std::string& error) {
  const std::string text = datagenRecordText(record);
  return writeFileReplacing((std::filesystem::path(dir) / kDatagenRecordName).string(), text.data(), text.size(),
                            error);
}

bool fileContentHash(const std::string& path, std::string& hash, std::string& error) {
  BinaryFileReader in(path);
  if (!in.isOpen()) {
    error = in.absent() ? "no file " + path : in.openFailure();
    return false;
  }
  // FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^64. An empty
  // file therefore hashes to this start value.
  uint64_t h = 0xCBF29CE484222325ULL;
  unsigned char block[1 << 16];
  bool whole = true;
  do {
    whole = in.read(block, sizeof(block));
    for (size_t i = 0; i < in.lastRead(); ++i) h = (h ^ block[i]) * 0x100000001B3ULL;
  } while (whole);
  if (in.failed()) {
    error = "cannot read " + path;
    return false;
  }
  hash = hex16(h);
  return true;
}

std::string printableText(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // A plain char may be signed, and bytes from 0x80 up would then compare below 0x20. As
    // unsigned they pass through, which keeps UTF-8 names readable.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
    shown += c == '\r' ? "\\r" : c == '\t' ? "\\t" : escaped;
  }
  return shown;
}

std::string commandLine(int argc, char* argv[]) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (i == 0)
      arg = std::filesystem::path(arg).filename().string();
    // An empty argument counts as not plain, so it shows up as '' instead of vanishing between two
    // blanks.
    const bool plain = !arg.empty() && arg.find_first_of(" \t\"'\\$`") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting opened again: it's becomes 'it'\''s'.
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      arg = quoted + "'";
    }
    line += (i ? " " : "") + arg;
  }
  return line;
}

std::string utcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's struct instead of a shared one, which keeps this usable from
  // several threads.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}
