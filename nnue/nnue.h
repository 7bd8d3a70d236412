// Network evaluation: loading the network file named by "EvalFile" and
// evaluating positions with it.
//
// The parameter blocks are read by all search threads without locks and
// replaced only on the command thread while no search runs.
#pragma once

#include "board/board.h"

// Reads "Use NNUE" and "EvalFile" and loads the network when needed; sets
// `networkEnabled`. Failures are reported later, by verifyNnue.
void initNnueFromOptions();

// Prints which evaluation is in use; when the network is needed but not
// loaded, prints the error lines and ends the process with exit code 1.
void verifyNnue();

// Raw network output for the side to move of the board's current state, in
// internal units before the evaluate entry scales it. Updates the state's
// accumulator and cached score. Only called while `networkEnabled`.
Value nnueEvaluate(const Board& b);
