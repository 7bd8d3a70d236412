// The interactive command session: how the lines read from the console are
// taken, held and run, and in which order their effects and answers come.
//
// Threads. A thread of its own reads standard input at all times and stamps
// every line with the time it arrived, so a "go" counts its time from then,
// however long it has to wait. The command thread (the caller of runSession)
// takes the lines in the order read and runs them with runCommand; the main
// search thread's listener tells it when a search has printed its result and
// when it has ended. Only the command thread starts searches.
//
// What acts at once and what waits:
// - "stop" and "ponderhit" act at once on the running search. When commands
//   are waiting, the line then also takes its place behind them, for the
//   search that a waiting "go" starts.
// - During a benchmark, a "stop" ends its current search when the session
//   takes it before that search has marked its report; taken after that
//   (while the search finishes, or between two searches), it ends the
//   benchmark's next search, if one follows. The main search thread marks
//   its report in one step with the "bestmove" line, under the console
//   output lock, just before writing it (search/thread.h): a "stop" sent
//   once the "bestmove" has been read always finds the mark, and whatever
//   the session prints after seeing the mark comes after the line.
// - "quit" and the end of input stop the running search at once. The waiting
//   commands still run, in order, every search they start stopped at once (a
//   waiting benchmark gives up after its first search); then the quit step
//   runs (learning is saved) and the session ends. Nothing is read after it.
// - A perft count ("go perft") is not cut short: it runs to its end and
//   prints every line, its total last, whatever is read meanwhile. So "quit"
//   and the end of input end the session only once the running count (and
//   one that a waiting "go" starts) is done. A "stop" still counts for the
//   order: an "isready" after it is answered after the total.
// - "isready" is answered at once while a search thinks: it runs, nobody has
//   stopped it and it has not reported. Otherwise it takes its turn.
// - A command that needs an idle engine (commandNeedsIdleEngine) waits while
//   a search runs, also after its "bestmove" while the search finishes (its
//   learning steps).
// - While a benchmark runs, nothing but "stop", "ponderhit" and "quit" (or
//   the end of input, which end the benchmark without its report, then the
//   session) is taken: every other line, "isready" included, waits for the
//   benchmark's end.
// - Any other command runs at once, unless commands are waiting: then it
//   waits behind them.
//
// Order guarantees:
// - Commands take effect in the order read, but for the lines that act at
//   once as above.
// - "readyok" comes only after every command read before the "isready" has
//   taken effect and after the "bestmove" of every search started before it
//   that is no longer thinking: a "stop" followed by commands and "isready"
//   gives the stopped search's "bestmove" first, then the commands' answers,
//   then "readyok". The only exception is the answer at once to a thinking
//   search (the controller has not stopped it, so it owes no "bestmove" yet).
// - Each line is logged (debug log) when it takes its turn, so every line
//   after a "Debug Log File" change is in the log, also one read while the
//   change waited; a "stop" or "ponderhit" that acted ahead is logged in its
//   place behind the waiting commands.
#pragma once

#include "frontend/uci.h"

// Runs a session on `game` until "quit" or the end of input.
void runSession(Game& game);
