// The UCI commands, and the command loop that runs them.
//
// uciLoop is the engine's only reader of commands. It runs on the process's
// own thread and keeps the current game (a Board and the BoardStateList of
// its history, owned by the loop until "go" hands the list to the thread
// pool). Without arguments it runs a session (frontend/session.h: console
// input read on a thread of its own, and the order in which commands take
// effect); each line is dispatched on its first word by runCommand. Every
// answer on standard output is written under the console output lock. Bad
// input is ignored or answered with a line of its own; nothing here fails.
//
// The functions below run on the command thread to their end. Those that
// change what a running search uses wait for the main search thread first
// (the session sees to it that they are only run once the search has
// ended, so that the wait is only a safeguard).
#pragma once

#include <sstream>
#include <string>

#include "board/board.h"
#include "platform/clock.h"
#include "protocol/options.h"
#include "search/thread.h"

// Start position.
constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The engine's option change handlers (they reach every subsystem).
extern const OptionHandlers engineOptionHandlers;

// Reads commands until "quit" or the end of input; with arguments, runs them
// joined into one command line once.
void uciLoop(int argc, char* argv[]);

// A command line and the time it was read: a "go" counts its time from then,
// also when it has to wait for other commands first.
struct CommandLine {
  std::string text;
  TimePoint receivedAt = 0;
  bool endOfInput = false;  // no line: the input has ended (runs as "quit")
};

// The first word of a command line: the command.
std::string commandWord(const std::string& text);

// Whether a command line changes what a running search uses, and so may run
// only while no search runs: "go", "ucinewgame", "bench", and "setoption" of
// an option the table marks so.
bool commandNeedsIdleEngine(const std::string& text);

// How a command that runs searches of its own (the benchmark) waits for each
// to end. The session's waiter keeps hearing the console meanwhile ("stop"
// ends the search, "quit" the whole command).
class SearchWaiter {
 public:
  // Blocks until the main search thread is idle. False when the command
  // should give up what is left of it (the session is quitting).
  virtual bool waitForSearch() = 0;

 protected:
  ~SearchWaiter() = default;
};

// The waiter that only waits.
SearchWaiter& plainSearchWaiter();

// The loop's game: the position and, until "go" hands it over, its history.
struct Game {
  Game();
  Board board;
  BoardStateListPtr states;
};

// Runs one command line to its end on the command thread; a benchmark waits
// for its searches through `waiter`.
void runCommand(Game& game, const CommandLine& line, SearchWaiter& waiter);

// "setoption name <name> [value <value>]". An option that needs an idle
// engine is changed once the main search thread is idle.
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
// each search through `waiter` (the plain wait when null); then reports total
// time, nodes and speed. A waiter that gives up ends the run without a report.
void runBench(Board& board, std::istringstream& arguments, BoardStateListPtr& states,
              SearchWaiter* waiter = nullptr);
// The text of "d" without its final line end: the picture and, within the
// tablebases, their results.
std::string boardDisplayText(const Board& board);
