// Syzygy endgame tablebases: discovery under "SyzygyPath", WDL and DTZ probes,
// and the ranking of root moves by their tablebase results.
//
// This build carries no tablebase reader: initTablebases finds no tables,
// every probe reports Failed and the root ranking ranks nothing, exactly as
// the engine behaves when no tables are installed.
//
// Threads: initTablebases and the root ranking run on the command thread
// while no search runs; the probes may run on any search thread. The search
// settings below are written by the root ranking before the search threads
// are woken and only read while they search.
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
extern bool tbRule50;
extern bool rootInTablebases;

// Rebuilds the catalogue from `paths` (directories separated by ';'). An
// empty path or "<empty>" finds nothing and prints nothing; any other path
// reports on standard output that no tablebases can be read in this build.
void initTablebases(const std::string& paths);

// WDL and DTZ of the side to move; `state` tells whether the probe worked.
// The board is left as it was.
WdlOutcome wdlAt(Board& b, ProbeState& state);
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
// rank becomes 0 and the order stays.
void rankRootCandidatesByTablebases(Board& root, TablebaseRootMove* moves, size_t count);

// The texts of the "d" command's tablebase lines.
const char* wdlOutcomeText(int wdl);
const char* probeStateText(int state);
