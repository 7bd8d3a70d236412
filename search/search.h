// The node searches of every search thread: iterative deepening
// (Thread::search, declared in search/thread.h), the principal-variation and
// zero-window alpha-beta nodes and their two quiescence twins, the strength
// limit, and the search-start settings the main thread's driver sets.
//
// Threads: every search thread runs these functions on its own board, frames
// and tables; they share the transposition table, the node claims, the stop
// flag and (read only) the settings below. The settings are written by the
// main search thread at every search start, before it wakes the helpers (the
// wake-up orders those writes before the helpers' reads), and keep their
// values between searches; all are 0 or false until the first search.
//
// Results: a node returns its value from the side to move's point of view.
// After the pool's stop flag is raised, the values returned are meaningless
// and iterative deepening discards them.
#pragma once

#include "board/board.h"
#include "board/types.h"
#include "search/stack.h"

// Search-start settings.
extern bool limitStrengthOn;   // "UCI_LimitStrength"
extern int openingVariety;     // "Opening variety": the quiescence bonus range
extern bool kestrinStyleOn;    // "Kestrin"
extern bool mirellanStyleOn;   // "Mirellan"
extern bool dovrathStyleOn;    // "Dovrath"
extern int uciElo;             // "UCI_Elo"
extern int eloDepthLimit;      // with the strength limit: the depth a "go depth" searches

// The node searches, for frames of a SearchStack whose root frame has ply 0.
// `board` is owned by the searching Thread. The zero-window node takes
// beta = alpha + 1 and whether the node is expected to fail high.
Value searchPv(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth);
Value searchZeroWindow(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth, bool cutNode);
// Quiescence at `depth` 0 or below: captures, checks at depth 0, evasions.
Value quiescePv(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth);
Value quiesceZeroWindow(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth);

// The strength level of "UCI_Elo" before the random rounding: 0 .. 20.
double strengthLevelOf(int elo);

// The weakened choice among the root candidates while the strength limit is
// on (level below 20). One per search, on the main thread.
struct StrengthLimit {
  // The level from `uciElo`: the whole part of strengthLevelOf, plus one with
  // the probability of its fraction (`randomBits` decide).
  static int levelFor(int elo, uint64_t randomBits);
  // Chooses among the first `multiPV` candidates of the main thread: each
  // score gets a random push that grows with the weakness and the spread of
  // the scores; the highest pushed score wins, a later candidate on a tie.
  // Stores the move as chosenMove and returns it.
  Move pickMove(size_t multiPV);

  int level = params::kFullStrengthLevel;
  Move chosenMove = MOVE_NONE;
};

// The pushed-score choice itself, for candidates sorted best first, drawing
// from `rng` (xorshift64*).
Move pickWeakenedMove(const RootCandidateList& candidates, size_t multiPV, int level, Prng& rng);
