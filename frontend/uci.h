// The UCI command loop and its commands.
//
// uciLoop is the engine's only reader of commands. It runs on the process's
// own thread, keeps the current game (a Board and the BoardStateList of its
// history, owned by the loop until "go" hands the list to the thread pool)
// and dispatches each line on its first word. Every answer on standard
// output is written under the console output lock. Bad input is ignored or
// answered with a line of its own; nothing here fails.
//
// Reading from standard input, a thread of its own reads the lines, so that
// the command thread never blocks on a running search: "stop", "ponderhit",
// "isready" and "quit" are always answered. A command that needs an idle
// engine ("go", "ucinewgame", "bench", and "setoption" of an option whose
// handler rebuilds a shared object), read while a search runs, waits until
// that search has ended, and the lines after it wait behind it, in order.
//
// The functions below run on the command thread (or the benchmark's) to their
// end; those that need an idle engine wait for the main search thread first.
#pragma once

#include <sstream>
#include <string>

#include "board/board.h"
#include "protocol/options.h"
#include "search/thread.h"

// Start position.
constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The engine's option change handlers (they reach every subsystem).
extern const OptionHandlers engineOptionHandlers;

// Reads commands until "quit" or the end of input; with arguments, runs them
// joined into one command line once.
void uciLoop(int argc, char* argv[]);

// "setoption name <name> [value <value>]".
void setOption(std::istringstream& is);
// "position (startpos | fen <fen>) [moves <moves>]". A FEN the board cannot
// represent is rejected with a line; the position and history stay.
void setPosition(Board& board, std::istringstream& is, BoardStateListPtr& states);
// The limits of "go ..." (the words after "go"); `ponder` tells whether "ponder" was given.
SearchLimits readGoLimits(const Board& board, std::istringstream& is, bool& ponder);
// "go ...": reads the limits and starts the search (the pool takes `states`
// over). The search's clock starts at `receivedAt`, when the line was read,
// if given, else now. Waits for a search still running.
void goCommand(Board& board, std::istringstream& is, BoardStateListPtr& states, TimePoint receivedAt = 0);
// "eval": the evaluation table of the position, on a board of its own. While
// no search runs it uses the main thread's tables and style state; during a
// search, tables of its own.
void runEvalCommand(const Board& board);
// "bench ...": builds the benchmark's command lines from the words after
// "bench" and runs them on the loop's board and game history, waiting for
// each search; then reports total time, nodes and speed.
void runBench(Board& board, std::istringstream& arguments, BoardStateListPtr& states);
// The text of "d" without its final line end: the picture and, within the
// tablebases, their results.
std::string boardDisplayText(const Board& board);
