// The move selector: hands a search node its moves one at a time, best
// first, generating each kind of move only when the kinds before it are used
// up, so that a node cut off early never pays for the rest.
//
// Orders (all deterministic): the hash move; captures by capture history and
// victim value, those losing material in the exchange put back; the two
// killers and the reply move; quiet moves by their histories; the bad
// captures. In check: the hash move, then every evasion, captures first.
// Quiescence: the hash move, captures (only recaptures from depth -5 on) and,
// at depth 0, the quiet checks. ProbCut: captures that win at least the
// given exchange threshold. Among equal scores the move nearest the cursor
// comes first.
//
// A selector lives in one node's frame on one thread and reads that thread's
// history tables; it allocates nothing. The hash move it is given is never
// returned twice, and not at all when it was not pseudo-legal.
#pragma once

#include "board/board.h"
#include "board/movegen.h"
#include "search/history.h"

enum SelectorStage : int {
  MainHashMove, CaptureInit, GoodCapture, Refutation, QuietInit, Quiet, BadCapture,
  EvasionHashMove, EvasionInit, Evasion,
  ProbCutHashMove, ProbCutInit, ProbCut,
  QuiescenceHashMove, QuiescenceCaptureInit, QuiescenceCapture, QuietCheckInit, QuietCheck,
  SelectorDone  // every stage from here on returns no move
};

class MoveSelector {
 public:
  // The fields are set by one of the three init calls before the first nextMove.
  MoveSelector() {}
  MoveSelector(const MoveSelector&) = delete;
  MoveSelector& operator=(const MoveSelector&) = delete;

  // A full-width node. `rows` are the six follow-up rows of the node (entries
  // 0, 1, 3 and 5 are read); `killers` the two killers of its frame.
  void initForSearch(const Board& b, Move hashMove, int depth, const QuietHistory* quiet,
                     const EarlyPlyHistory* earlyPly, const CaptureHistory* capture,
                     const PieceTargetHistory* const* rows, Move replyMove, const Move* killers, int ply);
  // A quiescence node at `depth` (0 or below); `recaptureSquare` is where the
  // previous move landed.
  void initForQuiescence(const Board& b, Move hashMove, int depth, const QuietHistory* quiet,
                         const CaptureHistory* capture, const PieceTargetHistory* const* rows,
                         Square recaptureSquare);
  // ProbCut: captures passing the exchange threshold.
  void initForProbCut(const Board& b, Move hashMove, Value threshold, const CaptureHistory* capture);

  // The next move, or MOVE_NONE when none is left (and from then on). A set
  // `skipQuiets` leaves the quiet moves out from now on.
  Move nextMove(bool skipQuiets);

  // Scores the quiet moves in [cursor, listEnd).
  void scoreQuiets();

  SelectorStage stage;

 private:
  void scoreCaptures();
  void scoreEvasions();
  // One step of a selection sort: the best of [cursor, listEnd) changes
  // places with the entry at the cursor and is taken.
  ScoredMove& pickBest();

  const Board* board;
  const QuietHistory* quietHistory;
  const EarlyPlyHistory* earlyPlyHistory;
  const CaptureHistory* captureHistory;
  const PieceTargetHistory* followUpRows[6];
  Move hashMove;
  ScoredMove refutations[3];
  ScoredMove* cursor;
  ScoredMove* listEnd;
  ScoredMove* badCapturesEnd;
  Square recaptureSquare;
  Value seeThreshold;
  int depth;
  int ply;
  ScoredMove moves[kMaxMoves];
};

// Sorts [begin, end) by falling score, but only the moves scoring at least
// `limit`; the others stay behind them in no particular order. Stable.
void partialInsertionSort(ScoredMove* begin, ScoredMove* end, int limit);
