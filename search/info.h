// The "info" lines a search reports: one per principal variation, with
// depth, score, nodes, speed and the line itself.
//
// Called by the main search thread only (while helpers may still run: the
// node and tablebase-hit totals are read with relaxed loads).
#pragma once

#include <string>

#include "board/board.h"
#include "board/types.h"

// The "info depth ..." lines of the root's principal variations, one per
// "MultiPV" line (at most as many as there are root candidates), joined by
// newlines without a trailing one. `alpha` and `beta` are the window of the
// iteration that produced the line shown at `lineIndex`; its score is marked
// as a bound when it lies outside. An empty string when nothing is reported.
std::string formatPvInfo(const Board& rootBoard, int depth, Value alpha, Value beta);
