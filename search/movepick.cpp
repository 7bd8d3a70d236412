/*
 * Runs a staged state machine that feeds one node its moves. An init call stores the node's tables
 * and picks the first stage, and each nextMove call then resumes where the last one stopped,
 * filling, scoring and draining lists through the shared cursor and listEnd. Captures and evasions
 * are picked lazily, one scan per move, while quiet moves are partly sorted up front. One buffer,
 * moves, serves every generated list, so the order in which stages reuse it matters.
 */
#include "search/movepick.h"

#include <algorithm>

#include "search/params.h"

// The sorted part starts as the first entry, whatever its score. Each later entry reaching the
// limit swaps into the slot after that part and is inserted backwards. With limit 0, the scores 5,
// -3, 9, 5 become 9, 5, 5, -3.
void partialInsertionSort(ScoredMove* begin, ScoredMove* end, int limit) {
  for (ScoredMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
    if (p->value >= limit) {
      ScoredMove moving = *p, *q;
      *p = *++sortedEnd;
      // The strict comparison stops at an equal score, which keeps equal moves in their earlier
      // order.
      for (q = sortedEnd; q != begin && (q - 1)->value < moving.value; --q)
        *q = *(q - 1);
      *q = moving;
    }
}

void MoveSelector::initForSearch(const Board& b, Move hash, int d, const QuietHistory* quiet,
                                 const EarlyPlyHistory* earlyPly, const CaptureHistory* capture,
                                 const PieceTargetHistory* const* rows, Move replyMove, const Move* killers,
                                 int p) {
  board = &b;
  quietHistory = quiet;
  earlyPlyHistory = earlyPly;
  captureHistory = capture;
  // Only the six pointers are copied, so the rows they point to must outlive the selector.
  std::copy(rows, rows + 6, followUpRows);
  hashMove = hash;
  refutations[0] = {killers[0], 0};
  refutations[1] = {killers[1], 0};
  refutations[2] = {replyMove, 0};
  depth = d;
  ply = p;
  const bool hashFirst = hash != MOVE_NONE && b.isPseudoLegal(hash);
  // Without a usable hash move the selector starts one stage later, at the matching generating
  // stage.
  stage = b.checkers() ? (hashFirst ? EvasionHashMove : EvasionInit) : (hashFirst ? MainHashMove : CaptureInit);
}

// The early-ply table, ply and refutations stay unset here, because no stage reachable from this
// call reads them.
void MoveSelector::initForQuiescence(const Board& b, Move hash, int d, const QuietHistory* quiet,
                                     const CaptureHistory* capture, const PieceTargetHistory* const* rows,
                                     Square recapture) {
  board = &b;
  quietHistory = quiet;
  captureHistory = capture;
  std::copy(rows, rows + 6, followUpRows);
  hashMove = hash;
  recaptureSquare = recapture;
  depth = d;
  const bool hashFirst = hash != MOVE_NONE &&
                         (d > params::kQuiesceRecaptureOnlyDepth || toSquare(hash) == recapture) &&
                         b.isPseudoLegal(hash);
  stage = b.checkers() ? (hashFirst ? EvasionHashMove : EvasionInit)
                       : (hashFirst ? QuiescenceHashMove : QuiescenceCaptureInit);
}

void MoveSelector::initForProbCut(const Board& b, Move hash, Value threshold, const CaptureHistory* capture) {
  board = &b;
  captureHistory = capture;
  hashMove = hash;
  seeThreshold = threshold;
  // The hash move has to pass the same exchange threshold that the ProbCut stage applies to
  // generated captures.
  const bool hashFirst = hash != MOVE_NONE && b.isCapture(hash) && b.isPseudoLegal(hash) &&
                         b.seeAtLeast(hash, threshold);
  stage = hashFirst ? ProbCutHashMove : ProbCutInit;
}

void MoveSelector::scoreCaptures() {
  for (ScoredMove* m = cursor; m < listEnd; ++m) {
    const Square to = toSquare(m->move);
    const Piece victim = board->pieceOn(to);
    // The victim's value is weighted by 6, so a pawn adds 6 * 126 = 756 to the history score.
    m->value = (*captureHistory)[board->movedPiece(m->move)][to][typeOf(victim)] +
               params::kCaptureValueWeight * pieceValues[MG][victim];
  }
}

void MoveSelector::scoreQuiets() {
  const Color us = board->sideToMove;
  const PieceTargetHistory &row0 = *followUpRows[0], &row1 = *followUpRows[1], &row3 = *followUpRows[3],
                           &row5 = *followUpRows[5];
  const bool earlyPly = ply < params::kEarlyPlyScorePlies;
  // The weight grows by one every three plies up to 4: depth 2 gives 0, depth 7 gives 2, depth 12
  // and above gives 4.
  const int earlyPlyWeight = std::min(depth / 3, params::kEarlyPlyWeightCap);
  for (ScoredMove* m = cursor; m < listEnd; ++m) {
    const Piece pc = board->movedPiece(m->move);
    const Square to = toSquare(m->move);
    m->value = (*quietHistory)[us][fromTo(m->move)] + 2 * (row0[pc][to] + row1[pc][to] + row3[pc][to]) +
               row5[pc][to];
    if (earlyPly)
      m->value += (*earlyPlyHistory)[ply][fromTo(m->move)] * earlyPlyWeight;
  }
}

void MoveSelector::scoreEvasions() {
  const Color us = board->sideToMove;
  for (ScoredMove* m = cursor; m < listEnd; ++m) {
    const Piece pc = board->movedPiece(m->move);
    const Square to = toSquare(m->move);
    if (board->isCapture(m->move))
      m->value = pieceValues[MG][board->pieceOn(to)] - int(typeOf(pc));
    else
      m->value = (*followUpRows[0])[pc][to] + (*quietHistory)[us][fromTo(m->move)] - params::kQuietEvasionOffset;
  }
}

// The range must not be empty, as the entry at the cursor is returned unchecked; callers test
// cursor < listEnd first.
ScoredMove& MoveSelector::pickBest() {
  ScoredMove* best = cursor;
  for (ScoredMove* m = cursor + 1; m < listEnd; ++m)
    if (m->value > best->value)
      best = m;
  std::swap(*best, *cursor);
  return *cursor++;
}

// A break from the switch loops straight into the stage just set, while a return keeps stage and
// cursor for the next call. Only the QuietInit and Quiet stages look at skipQuiets; evasions and
// quiet checks ignore it.
Move MoveSelector::nextMove(bool skipQuiets) {
  while (true) {
    switch (stage) {
      case MainHashMove:
      case EvasionHashMove:
      case ProbCutHashMove:
      case QuiescenceHashMove:
        // Relies on the enum order: each hash-move stage is directly followed by its generating
        // stage, and each capture-generating stage by the one that hands its captures out.
        stage = SelectorStage(stage + 1);
        return hashMove;

      case CaptureInit:
      case ProbCutInit:
      case QuiescenceCaptureInit:
        cursor = badCapturesEnd = moves;
        listEnd = generateCaptures(*board, moves);
        scoreCaptures();
        stage = SelectorStage(stage + 1);
        break;

      case GoodCapture:
        while (cursor < listEnd) {
          ScoredMove& m = pickBest();
          if (m.move == hashMove)
            continue;
          // A better score tolerates a larger loss: 1024 allows an exchange of -69, while -1024
          // demands a gain of 69.
          if (board->seeAtLeast(m.move, params::kGoodCaptureSeeScale * m.value / params::kGoodCaptureSeeDivisor))
            return m.move;
          *badCapturesEnd++ = m;  // over moves already returned
        }
        // The reply move is offered only when it is not one of the killers.
        cursor = refutations;
        listEnd = refutations + (refutations[2].move == refutations[0].move ||
                                         refutations[2].move == refutations[1].move
                                     ? 2
                                     : 3);
        stage = Refutation;
        break;

      case Refutation:
        while (cursor < listEnd) {
          const Move m = (cursor++)->move;
          // Killers and the reply move come from other positions, so they must be checked against
          // this board. Captures are left out because the capture stages already handle them.
          if (m != MOVE_NONE && m != hashMove && !board->isCapture(m) && board->isPseudoLegal(m))
            return m;
        }
        stage = QuietInit;
        break;

      case QuietInit:
        if (!skipQuiets) {
          // Quiet moves are generated behind the bad captures, which must survive at the front of
          // the buffer until the BadCapture stage.
          cursor = badCapturesEnd;
          listEnd = generateQuiets(*board, cursor);
          scoreQuiets();
          // Deeper nodes sort more of the list: at depth 4 every move scoring -12000 or more is
          // ordered.
          partialInsertionSort(cursor, listEnd, params::kQuietSortLimitPerDepth * depth);
        } else
          cursor = listEnd = badCapturesEnd;  // no quiet moves at all
        stage = Quiet;
        break;

      case Quiet:
        // Tested again on each call, so setting the flag midway drops the remaining quiet moves
        // for good, as the stage moves on.
        if (!skipQuiets)
          while (cursor < listEnd) {
            const Move m = (cursor++)->move;
            if (m != hashMove && m != refutations[0].move && m != refutations[1].move &&
                m != refutations[2].move)
              return m;
          }
        // Goes back to the captures set aside earlier. They were stored in the order picked, by
        // falling score, and need no further sorting.
        cursor = moves;
        listEnd = badCapturesEnd;
        stage = BadCapture;
        break;

      case BadCapture:
        while (cursor < listEnd) {
          const Move m = (cursor++)->move;
          if (m != hashMove)
            return m;
        }
        stage = SelectorDone;
        return MOVE_NONE;

      case EvasionInit:
        cursor = moves;
        listEnd = generateEvasions(*board, moves);
        scoreEvasions();
        stage = Evasion;
        break;

      case Evasion:
        while (cursor < listEnd) {
          const Move m = pickBest().move;
          if (m != hashMove)
            return m;
        }
        stage = SelectorDone;
        return MOVE_NONE;

      case ProbCut:
        while (cursor < listEnd) {
          const Move m = pickBest().move;
          // The exchange is tested only when a capture's turn comes, and a failing one is dropped
          // rather than kept for later.
          if (m != hashMove && board->seeAtLeast(m, seeThreshold))
            return m;
        }
        stage = SelectorDone;
        return MOVE_NONE;

      case QuiescenceCapture:
        while (cursor < listEnd) {
          const Move m = pickBest().move;
          if (m != hashMove && (depth > params::kQuiesceRecaptureOnlyDepth || toSquare(m) == recaptureSquare))
            return m;
        }
        // Only the first quiescence ply goes on to the quiet checks.
        if (depth != 0) {
          stage = SelectorDone;
          return MOVE_NONE;
        }
        stage = QuietCheckInit;
        break;

      case QuietCheckInit:
        // The captures are used up by now, so their buffer can be overwritten. The checks are not
        // scored and come out in generation order.
        cursor = moves;
        listEnd = generateQuietChecks(*board, moves);
        stage = QuietCheck;
        break;

      case QuietCheck:
        while (cursor < listEnd) {
          const Move m = (cursor++)->move;
          if (m != hashMove)
            return m;
        }
        stage = SelectorDone;
        return MOVE_NONE;

      default:
        return MOVE_NONE;
    }
  }
}
