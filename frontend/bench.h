// The "bench" command: a list of ordinary command lines built from its
// arguments, run through the command loop's own functions one after another,
// with progress and totals on the error stream (standard output carries only
// what the searches print).
//
// Command thread only: the benchmark blocks the command loop until its last
// search has ended, so no command (not even "stop") is read while it runs.
#pragma once

#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"

// The built-in positions and option lines of the default run, in order.
extern const std::vector<std::string> benchDefaultList;

// The command lines of a run. `arguments` holds, in this order and each
// optional (a missing one and all after it take the default): hash size in MB
// ("16"), thread count ("1"), limit ("13"), position source ("default",
// "current" for the FEN of `board`, or a file name), limit kind ("depth", any
// other "go" word, or "eval") and evaluation kind ("mixed", "classical",
// "NNUE"; any other word switches nothing). A position file that cannot be
// opened ends the process with exit code 1.
std::vector<std::string> buildBenchCommands(const Board& board, std::istream& arguments);

// Builds the command lines and runs them on the command loop's board and game
// history, waiting for each search; then reports total time, nodes and speed.
void runBench(Board& board, std::istringstream& arguments, BoardStateListPtr& states);
