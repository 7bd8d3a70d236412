// The "bench" command as a list of ordinary command lines built from its
// arguments, and its closing report. The command loop runs the list with its
// own functions, one line after another, with progress and totals on the
// error stream (standard output carries only what the searches print).
//
// Command thread only: the benchmark runs on the command thread, waiting for
// each of its searches; the session hears the console meanwhile ("stop" ends
// the current search, or the next one once the current one has reported;
// "quit" ends the benchmark; see frontend/session.h) and holds every other
// command until the benchmark's end.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "board/board.h"
#include "platform/clock.h"

// The built-in positions and option lines of the default run, in order.
extern const std::vector<std::string> benchDefaultList;

// The arguments of a run, each optional, in this order: hash size in MB,
// thread count, limit, position source ("default", "current" for the FEN of
// the command loop's board, or a file name), limit kind ("depth", any other
// "go" word, or "eval") and evaluation kind ("mixed", "classical", "NNUE";
// any other word switches nothing).
struct BenchSettings {
  std::string hashMb = "16";
  std::string threads = "1";
  std::string limit = "13";
  std::string source = "default";
  std::string limitKind = "depth";
  std::string evalKind = "mixed";
};

// Reads the arguments in order; a missing one and all after it take the default.
BenchSettings readBenchSettings(std::istream& arguments);
// The positions and option lines that `source` names: the built-in list, the
// FEN of `board`, or the non-empty lines of a file. A position file that
// cannot be opened ends the process with exit code 1.
std::vector<std::string> benchEntries(const std::string& source, const Board& board);
// The command lines that search (or evaluate) every position of `entries`
// under `settings`; option lines among them are run unchanged. No state.
std::vector<std::string> benchCommands(const BenchSettings& settings, const std::vector<std::string>& entries);
// The command lines of a run from its arguments (see BenchSettings).
std::vector<std::string> buildBenchCommands(const Board& board, std::istream& arguments);

// The "go" and "eval" lines of a command list: the positions of a run.
int64_t benchPositionCount(const std::vector<std::string>& commands);
// The closing report on the error stream: the debug counters, then total
// time, nodes and speed.
void printBenchReport(TimePoint elapsed, uint64_t nodes);
