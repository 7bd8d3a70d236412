// Network evaluation: loading the network file named by "EvalFile" and
// evaluating positions with it.
//
// The parameter blocks are read by all search threads without locks and
// replaced only on the command thread while no search runs.
#pragma once

#include "board/board.h"

// Reads "Use NNUE" into `networkEnabled` and, when the network is on and the
// file "EvalFile" names is not the one in memory, loads it. A failed load
// leaves the previous network in place and prints nothing; verifyNnue reports
// it. Command thread only, while no search runs.
void initNnueFromOptions();

// Prints which evaluation is in use ("info string ..." under the output lock).
// When the network is on but the file "EvalFile" names is not in memory, prints
// the five error lines and ends the process with exit code 1. Called at every
// search start (main search thread) and by "eval" (command thread).
void verifyNnue();

// Raw network output for the side to move of the board's current state, in
// internal units before the evaluate entry scales it. Updates the state's
// accumulator and cached score. Only called while `networkEnabled`; returns 0
// when no network file has ever been read.
Value nnueEvaluate(const Board& b);

// The body of nnueEvaluate: the accumulator (cached, updated from the previous
// state, or rebuilt), then the layer stack; the result is cached in the state.
int nnueForward(const Board& b);
