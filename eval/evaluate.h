// The static evaluation the search calls at every node, and the term table of
// the "eval" command.
//
// `evaluate` chooses the network (while `networkEnabled`), a specialised
// endgame evaluator named by the material table, or the classical evaluation;
// every result is damped by the fifty-move counter and kept out of the
// tablebase range. It runs on every search thread at once without locks: the
// board must be owned by an EvalContext (search threads are EvalContexts), whose
// pawn and material tables it fills and whose style state it reads.
//
// `traceEvaluation` is for the command thread only (it alone uses the
// process-wide trace table).
#pragma once

#include <atomic>
#include <string>

#include "board/board.h"

// Evaluation gates, set from "UCI_Elo" by the main search thread at every
// search start (before it wakes the helpers, so relaxed order suffices: the
// wake-up orders the write before the helpers' reads). All off at program start.
extern std::atomic<bool> evalPiecesEnabled;     // pawn structure, pieces, mobility, passed pawns
extern std::atomic<bool> evalWinnableEnabled;   // winnable adjustment
extern std::atomic<bool> evalImbalanceEnabled;  // material imbalance

// Static evaluation of the position for the side to move, within ±31507.
Value evaluate(const Board& b);

// The text of the "eval" command after the network check line: the term table
// and the classical, network and final values from white's side, or
// "Final evaluation: none (in check)". The caller prints a newline before it.
std::string traceEvaluation(const Board& b);

// Rows of the "eval" term table (0 and 7 are never written).
enum EvalTerm : int {
  TermPawns = 1, TermKnights, TermBishops, TermRooks, TermQueens, TermKingSafety,
  TermMaterial = 8, TermImbalance, TermMobility, TermThreats, TermPassed, TermSpace, TermWinnable, TermTotal,
  TermNb = 16
};

// Each term of the last trace per colour (white 0, black 1), as packed scores.
struct EvalTraceTable {
  Score rows[TermNb][COLOR_NB];
};

// The table the last traceEvaluation filled (command thread only).
const EvalTraceTable& lastEvalTrace();
