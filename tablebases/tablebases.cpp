/*
 * Answers the tablebase interface without opening a table: the largest piece count stays 0, both
 * probes report ProbeFailed, and the root ranking clears the ranks it is given. Ranking reads the
 * piece count that initTablebases resets and writes the globals that the search reads.
 */
#include "tablebases/tablebases.h"

#include <iostream>

#include "frontend/options.h"
#include "platform/output.h"

int maxTablebasePieces = 0;
int tbProbeDepth = 0;
int tbPieceLimit = 0;
bool tbRule50 = true;
bool rootInTablebases = false;

namespace {

std::string tablebasePaths;

}  // namespace

void initTablebases(const std::string& paths) {
  maxTablebasePieces = 0;
  tablebasePaths = paths;
  if (paths.empty() || paths == "<empty>")
    return;
  std::cout << syncOut << "info string Syzygy tablebases are not available in this build" << std::endl
            << syncEnd;
}

// The draw is a filler value; a caller must look at `state` before using it, as with the 0 from
// dtzAt.
WdlOutcome wdlAt(Board&, ProbeState& state) {
  state = ProbeFailed;
  return WdlDraw;
}

int dtzAt(Board&, ProbeState& state) {
  state = ProbeFailed;
  return 0;
}

void rankRootCandidatesByTablebases(Board& root, TablebaseRootMove* moves, size_t count) {
  rootInTablebases = false;
  tbRule50 = true;
  tbProbeDepth = int(optionTable.asNumber("SyzygyProbeDepth"));
  tbPieceLimit = int(optionTable.asNumber("SyzygyProbeLimit"));
  // A limit option of 7 against 0 pieces found gives limit 0 and depth 0. An option of 0 skips
  // this branch and keeps its probe depth.
  if (tbPieceLimit > maxTablebasePieces) {
    tbPieceLimit = maxTablebasePieces;
    tbProbeDepth = 0;
  }

  // With no tables found the piece limit is 0, below the two kings of any
  // root, so the root is never ranked and every rank is 0.
  (void)root;
  for (size_t i = 0; i < count; ++i)
    moves[i].tablebaseRank = 0;
}

const char* wdlOutcomeText(int wdl) {
  switch (wdl) {
    case WdlLoss: return "Loss";
    case WdlBlessedLoss: return "Blessed loss";
    case WdlDraw: return "Draw";
    case WdlCursedWin: return "Cursed win";
    case WdlWin: return "Win";
    default: return "None";
  }
}

const char* probeStateText(int state) {
  switch (state) {
    case ProbeFailed: return "Failed";
    case ProbeSuccess: return "Success";
    case ProbeOpponentSide: return "Probed opponent side";
    case ProbeZeroingBestMove: return "Best move zeroes DTZ";
    default: return "None";
  }
}
