// Syzygy endgame tablebases: discovery under "SyzygyPath", WDL and DTZ
// probes, and the ranking of root moves by their tablebase results.
//
// initTablebases finds the ".rtbw" files of every material combination of up
// to seven pieces in the directories of "SyzygyPath"; a table's file (and its
// ".rtbz" twin) is mapped read-only on the first probe that needs it. Only
// regular files count. A table whose file is missing, of the wrong size,
// unmappable or damaged is unusable: its probes report ProbeFailed, and the
// engine goes on (a missing file silently, the others reported once on the
// error stream).
//
// Threads: initTablebases and the root ranking run on the command thread
// while no search runs; probes run on any thread at once, each on its
// caller's own Board, which they leave as they found it. A probe allocates
// nothing once its tables are mapped. The search settings below are written
// by the root ranking before the search threads are woken and only read
// while they search.
#pragma once

#include <cstddef>
#include <string>

#include "board/board.h"

enum WdlOutcome : int {
  WdlLoss = -2,
  WdlBlessedLoss = -1,  // lost, but the fifty-move rule saves the loser
  WdlDraw = 0,
  WdlCursedWin = 1,     // won, but not within the fifty-move rule
  WdlWin = 2
};

enum ProbeState : int {
  ProbeOpponentSide = -1,  // the DTZ table stores the other side to move
  ProbeFailed = 0,
  ProbeSuccess = 1,
  ProbeZeroingBestMove = 2  // the best move zeroes the fifty-move counter
};

// The largest number of pieces (kings included) of any table found; 0 when none.
extern int maxTablebasePieces;

// Search settings written by every root ranking.
extern int tbProbeDepth;
extern int tbPieceLimit;  // 0: no search node probes
extern bool tbRule50;     // cursed wins and blessed losses score as draws
extern bool rootInTablebases;  // the root candidates carry tablebase ranks and scores

// Rebuilds the catalogue from `paths` (directories separated by ';' or ':'),
// dropping every mapping first. An empty path or "<empty>" finds nothing and
// prints nothing; otherwise "info string Found N tablebases" is printed.
void initTablebases(const std::string& paths);

// Win, draw or loss for the side to move. `state` tells whether the probe
// worked (ProbeFailed: the result is Draw and means nothing).
WdlOutcome wdlAt(Board& b, ProbeState& state);
// Plies to the next zeroing move on the best path, from the side to move's
// view: positive when it wins, negative when it loses, beyond 100 in size
// for a cursed win or blessed loss, 0 for a draw or a failed probe.
int dtzAt(Board& b, ProbeState& state);

// One root move as the ranking sees it.
struct TablebaseRootMove {
  Move move;
  int tablebaseRank;
  Value tablebaseScore;
};

// Sets the four search settings from "SyzygyProbeDepth", "SyzygyProbeLimit"
// and the tables found, then ranks and scores the root moves and sorts them,
// highest rank first, when the root is within the tables; otherwise every
// rank becomes 0 and the order stays. Makes and takes back moves on `root`.
void rankRootCandidatesByTablebases(Board& root, TablebaseRootMove* moves, size_t count);
// Rank and score every move by DTZ or by WDL; false when a probe failed
// (the moves ranked before the failure keep their new values).
bool rankRootCandidatesByDtz(Board& root, TablebaseRootMove* moves, size_t count);
bool rankRootCandidatesByWdl(Board& root, TablebaseRootMove* moves, size_t count);

// The texts of the "d" command's tablebase lines.
const char* wdlOutcomeText(int wdl);
const char* probeStateText(int state);
