// The "bench" command: runs a list of positions through the command loop's
// own functions and reports time and nodes on the error stream.
//
// INTERIM: the benchmark is not built yet; "bench" says so on the error stream.
#pragma once

#include <sstream>

#include "board/board.h"

// Runs the benchmark with the arguments after "bench" on the command loop's
// board and game history. Command thread only.
void runBench(Board& board, std::istringstream& arguments, BoardStateListPtr& states);
