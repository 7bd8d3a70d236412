// Iterative deepening and the node searches.
#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "experience/experience.h"
#include "frontend/options.h"
#include "frontend/uci_text.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/prefetch.h"
#include "search/info.h"
#include "search/movepick.h"
#include "search/rewards.h"
#include "search/style.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tablebases.h"

bool limitStrengthOn = false;
int openingVariety = 0;
bool kestrinStyleOn = false;
bool mirellanStyleOn = false;
bool dovrathStyleOn = false;
int uciElo = 0;
int eloDepthLimit = 0;

using namespace params;

namespace {

Thread& ownerOf(const Board& b) { return *static_cast<Thread*>(b.thread); }

// Only the pool's first thread keeps the clock.
bool isMainThread(const Thread& t) { return t.index == 0; }

// The prefetch hint for the bucket of the position after `m` (the key is
// worth computing only where the hint is issued).
inline void prefetchAfterMove(const Board& b, Move m) {
#if defined(TORVANE_USE_PREFETCH)
  prefetch(transpositionTable.bucketFor(b.keyAfterMove(m)));
#else
  (void)b;
  (void)m;
#endif
}

// A singular-extension search stores under its own key, apart from the node's.
inline Key exclusionKey(Key key, Move excluded) {
  return key ^ (uint64_t(int64_t(excluded)) * 6364136223846793005ULL + 1442695040888963407ULL);
}

// line = move followed by the child's line, 0-terminated.
inline void setLine(Move* line, Move move, const Move* childLine) {
  *line++ = move;
  if (childLine)
    while (*childLine != MOVE_NONE)
      *line++ = *childLine++;
  *line = MOVE_NONE;
}

inline int followUp(const PieceTargetHistory* row, Piece pc, Square to) { return (*row)[pc][to]; }

// Few pieces besides pawns on the wing the king castles to: worth a ply more.
inline bool castlingToThinWing(const Board& b, Move m) {
  const Bitboard wing = fileOf(toSquare(m)) >= FILE_E ? kFileEBB | kFileFBB | kFileGBB | kFileHBB
                                                       : kFileABB | kFileBBB | kFileCBB | kFileDBB;
  return popcount(b.pieces(b.sideToMove) & ~b.pieces(PAWN) & wing) <= kCastlingExtensionMaxPieces;
}

// The late-move count from which moves are reduced (outside the even tier).
inline int depthScaledThreshold(int iterationDepth, int ply) {
  const int share = std::max(1, (iterationDepth - 2 * ply) / 8);
  return int(msb(Bitboard(share))) + 1;
}

// The experience of a node, as far as the search may use it.
struct ExperienceProbe {
  int count = 0;              // entries held for the position
  bool usable = false;        // stored deep enough
  Value value = kValueNone;   // the best entry's score when usable
  bool failLow = false;
  bool inWindow = false;
  Move bestMove = MOVE_NONE;  // when usable
};

// Move-count limit of a node: (depth^2 + 3) / (2 - improving).
inline int plainMoveCountLimit(int depth, bool improving) {
  return (depth * depth + kMoveCountBase) / (2 - improving);
}

inline void printCurrentMove(const Thread& thread, const Board& b, int depth, Move move, int moveCount) {
  std::cout << syncOut << "info depth " << depth << " currmove " << formatMove(move, b.chess960)
            << " currmovenumber " << moveCount + int(thread.lineIndex) << std::endl
            << syncEnd;
}

// The stable order of root candidates: higher score, then higher previous score.
bool rootCandidateOrder(const RootCandidate& a, const RootCandidate& b) {
  return a.score != b.score ? a.score > b.score : a.previousScore > b.previousScore;
}

// A stable insertion sort of [first, last), which moves the lines instead of
// copying them.
void sortRootCandidates(RootCandidateList& list, size_t first, size_t last) {
  for (size_t i = first + 1; i < last; ++i) {
    RootCandidate moving = std::move(list[i]);
    size_t j = i;
    for (; j > first && rootCandidateOrder(moving, list[j - 1]); --j)
      list[j] = std::move(list[j - 1]);
    list[j] = std::move(moving);
  }
}

void printPvInfo(const Board& root, int depth, Value alpha, Value beta) {
  const std::string text = formatPvInfo(root, depth, alpha, beta);
  if (!text.empty())
    std::cout << syncOut << text << std::endl << syncEnd;
}

uint64_t clockSeed() { return uint64_t(monotonicMs()); }

}  // namespace

// ---------------------------------------------------------------------------
// Strength limit

double strengthLevelOf(int elo) {
  const double level = std::pow((elo - kEloLevelOffset) / kEloLevelScale, kEloLevelExponent);
  // Below the offset the power is not a number; such ratings are the weakest level.
  if (!(level > 0.0))
    return 0.0;
  return std::min(level, double(kFullStrengthLevel));
}

int StrengthLimit::levelFor(int elo, uint64_t randomBits) {
  const double l = strengthLevelOf(elo);
  const double whole = std::floor(l);
  return int(whole) + ((l - whole) * 1024 > double(randomBits % 1024));
}

Move pickWeakenedMove(const RootCandidateList& candidates, size_t multiPV, int level, Prng& rng) {
  const Value top = candidates[0].score;
  const int spread = std::min(top - candidates[multiPV - 1].score, kPickSpreadCap);
  const int weakness = kWeaknessBase - 2 * level;
  Value best = -kValueInfinite;
  Move chosen = MOVE_NONE;
  for (size_t i = 0; i < multiPV; ++i) {
    const uint32_t r = uint32_t(rng.rand64());
    const uint32_t push = (uint32_t(weakness) * uint32_t(top - candidates[i].score) +
                           uint32_t(spread) * (r % uint32_t(weakness))) /
                          128;
    if (candidates[i].score + int(push) >= best) {
      best = candidates[i].score + int(push);
      chosen = candidates[i].line[0];
    }
  }
  return chosen;
}

Move StrengthLimit::pickMove(size_t multiPV) {
  // One generator for the whole process, seeded by the clock at first use.
  static Prng rng(clockSeed());
  chosenMove = pickWeakenedMove(threadPool.main()->rootCandidates, multiPV, level, rng);
  return chosenMove;
}

int Thread::rootBestMoveCount(Move m) const {
  for (size_t i = lineIndex; i < lineGroupEnd; ++i)
    if (rootCandidates[i] == m)
      return rootCandidates[i].bestMoveCount;
  return 0;
}

// ---------------------------------------------------------------------------
// Iterative deepening

void Thread::search() {
  if (rootCandidates.empty())
    return;

  MainThread* mainThread = isMainThread(*this) ? static_cast<MainThread*>(this) : nullptr;

  // Set-up 1. The search stack, with frames above the root.
  SearchStack stack;
  stack.reset(*this);
  SearchStackFrame* rootFrame = stack.root();

  // Set-up 2. The time control compares scores with those of recent iterations.
  if (mainThread)
    for (Value& v : mainThread->recentScores)
      v = mainThread->lastBestScore == kValueInfinite ? 0 : mainThread->lastBestScore;

  // Set-up 3. The early-ply history moves two plies up: the opponent's reply
  // has been played since.
  earlyPlyHistory[0] = earlyPlyHistory[2];
  earlyPlyHistory[1] = earlyPlyHistory[3];
  earlyPlyHistory[2].clear();
  earlyPlyHistory[3].clear();

  // Set-up 4-6. Lines per iteration and the strength level.
  size_t multiPV = size_t(optionTable.asNumber("MultiPV"));
  StrengthLimit strength;
  if (limitStrengthOn) {
    strength.level = StrengthLimit::levelFor(uciElo, Prng(clockSeed()).rand64());
    if (strength.level < kFullStrengthLevel)
      multiPV = std::max(multiPV, size_t(kWeakenedLines));
  }
  const bool weakened = limitStrengthOn && strength.level < kFullStrengthLevel;
  hashHitAverage = kHashHitAverageStart;
  multiPV = std::min(multiPV, rootCandidates.size());

  // Set-up 7. The style state starts from the options.
  seedStyleState(*this);

  // Set-up 8. A depth limit is replaced by the strength limit's own.
  int depthLimit = searchLimits.depth;
  if (limitStrengthOn && depthLimit)
    depthLimit = eloDepthLimit;

  // Set-up 9.
  Value bestValue = -kValueInfinite, alpha = -kValueInfinite, beta = kValueInfinite, delta = kAspirationDelta;
  Move lastBestMove = MOVE_NONE;
  int lastBestMoveDepth = 0, searchAgainCount = 0, iterationIndex = 0;
  double totalBestMoveChanges = 0, timeReduction = 1.0;
  size_t lineGroupStart = 0;

  // Iteration 1. Deepen until the ply limit, a stop, or the depth limit.
  while (++iterationDepth <= kMaxIterationDepth && !threadPool.stop &&
         !(mainThread && depthLimit && iterationDepth > depthLimit)) {
    if (mainThread)
      totalBestMoveChanges /= 2;

    // Iteration 2. Scores of this iteration start from the last ones.
    for (RootCandidate& c : rootCandidates)
      c.previousScore = c.score;
    lineGroupEnd = 0;
    if (!threadPool.advanceDepth)
      ++searchAgainCount;

    // Iteration 3. One search per line (MultiPV), each in its window.
    for (lineIndex = 0; lineIndex < multiPV && !threadPool.stop; ++lineIndex) {
      // Lines are searched in groups of equal tablebase rank.
      if (lineIndex == lineGroupEnd) {
        lineGroupStart = lineIndex;
        for (lineGroupEnd++; lineGroupEnd < rootCandidates.size(); lineGroupEnd++)
          if (rootCandidates[lineGroupEnd].tablebaseRank != rootCandidates[lineGroupStart].tablebaseRank)
            break;
      }
      selectiveDepth = 0;

      // An aspiration window around the line's previous score.
      if (iterationDepth >= kAspirationFromIteration) {
        const Value previous = rootCandidates[lineIndex].previousScore;
        delta = kAspirationDelta;
        alpha = std::max(previous - delta, -kValueInfinite);
        beta = std::min(previous + delta, kValueInfinite);
        setStyleFromValue(rootBoard, previous);
      }

      // Widen the window until the score falls inside it.
      int failHighCount = 0;
      while (true) {
        const int depth = std::max(1, iterationDepth - failHighCount - searchAgainCount);
        bestValue = searchPv(rootBoard, rootFrame, alpha, beta, depth);
        sortRootCandidates(rootCandidates, lineIndex, lineGroupEnd);
        if (threadPool.stop)
          break;

        if (mainThread && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
            timeManager.elapsed() > kProgressReportAfterMs)
          printPvInfo(rootBoard, iterationDepth, alpha, beta);

        if (bestValue <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = std::max(bestValue - delta, -kValueInfinite);
          failHighCount = 0;
          if (mainThread)
            mainThread->stopAfterPonderHit = false;
        } else if (bestValue >= beta) {
          beta = std::min(bestValue + delta, kValueInfinite);
          ++failHighCount;
        } else {
          ++rootCandidates[lineIndex].bestMoveCount;
          break;
        }
        delta += delta / 4 + kAspirationGrowthBase;
      }

      sortRootCandidates(rootCandidates, lineGroupStart, lineIndex + 1);
      if (mainThread && (threadPool.stop || lineIndex + 1 == multiPV || timeManager.elapsed() > kProgressReportAfterMs))
        printPvInfo(rootBoard, iterationDepth, alpha, beta);
    }

    // Iteration 4-5. Only a completed iteration counts.
    if (!threadPool.stop)
      finishedDepth = iterationDepth;
    if (rootCandidates[0].line[0] != lastBestMove) {
      lastBestMove = rootCandidates[0].line[0];
      lastBestMoveDepth = iterationDepth;
    }

    // Iteration 6. A "go mate" search ends with a mate short enough.
    if (searchLimits.mate && bestValue > kValueTbWin && kValueMate - bestValue <= 2 * searchLimits.mate)
      threadPool.stop = true;

    // Iteration 7. The rest belongs to the main thread.
    if (!mainThread)
      continue;

    // Iteration 8. The weakened choice is made once the level's depth is reached.
    if (weakened && iterationDepth == strength.level + 1)
      strength.pickMove(multiPV);

    // Iteration 9. Stop between iterations when the time left will not do for
    // another; more time when the score falls or the best move keeps changing.
    if ((searchLimits.time[WHITE] || searchLimits.time[BLACK]) && !threadPool.stop &&
        !mainThread->stopAfterPonderHit) {
      const int fallingSum = kFallingEvalBase + kFallingEvalWeight * (mainThread->lastBestScore - bestValue) +
                             kFallingEvalWeight * (mainThread->recentScores[iterationIndex] - bestValue);
      const double fallingEval = std::clamp(fallingSum / kFallingEvalDivisor, kFallingEvalMin, kFallingEvalMax);

      timeReduction = lastBestMoveDepth + kStableBestMoveDepths < finishedDepth ? kStableTimeReduction
                                                                                 : kUnstableTimeReduction;
      const double reduction = (kReductionCarry + mainThread->lastTimeReduction) / (kReductionScale * timeReduction);

      for (Thread* th : threadPool.threads)
        totalBestMoveChanges += double(th->bestMoveChangeCount.exchange(0, std::memory_order_relaxed));
      const double instability = 1 + totalBestMoveChanges / double(threadPool.size());

      const double totalTime = rootCandidates.size() == 1
                                   ? 0
                                   : double(timeManager.optimumTime) * fallingEval * reduction * instability;
      const double elapsed = double(timeManager.elapsed());

      if (elapsed > totalTime) {
        // A ponder search may not stop itself: it stops at "ponderhit".
        if (mainThread->pondering)
          mainThread->stopAfterPonderHit = true;
        else
          threadPool.stop = true;
      } else if (threadPool.advanceDepth && !mainThread->pondering && elapsed > kAdvanceDepthShare * totalTime)
        threadPool.advanceDepth = false;
      else
        threadPool.advanceDepth = true;
    }

    // Iteration 10.
    mainThread->recentScores[iterationIndex] = bestValue;
    iterationIndex = (iterationIndex + 1) % 4;
  }

  if (!mainThread)
    return;

  mainThread->lastTimeReduction = timeReduction;

  // The weakened choice goes first.
  if (weakened) {
    const Move move = strength.chosenMove ? strength.chosenMove : strength.pickMove(multiPV);
    auto it = std::find(rootCandidates.begin(), rootCandidates.end(), move);
    if (it != rootCandidates.end())
      std::swap(rootCandidates[0], *it);
  }
}

// ---------------------------------------------------------------------------
// Principal-variation node

Value searchPv(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  Thread& thread = ownerOf(board);
  const int ply = frame->ply;
  const bool rootNode = ply == 0;
  const Color us = board.sideToMove;

  // Step 1. Evaluation may not take the shortcut of shallow zero-window nodes.
  board.shallowZeroWindow = 0;

  // Step 2. A repetition the opponent cannot avoid makes at least a draw.
  const bool cycleAhead =
      !rootNode && board.halfmoveClock() >= kCycleCheckMinClock && board.hasUpcomingRepetition(ply);
  if (cycleAhead && alpha < kValueDraw) {
    alpha = drawValue(thread);
    if (alpha >= beta)
      return alpha;
  }

  // Step 3. The horizon: settle the position.
  if (depth <= 0)
    return quiescePv(board, frame, alpha, beta, 0);

  // Step 4. Node set-up; the main thread keeps the clock.
  const bool inCheck = board.checkers();
  frame->inCheck = inCheck;
  const Piece priorCapture = board.capturedPiece();
  frame->moveCount = 0;
  if (isMainThread(thread))
    static_cast<MainThread&>(thread).checkTime();
  if (ply >= thread.selectiveDepth)
    thread.selectiveDepth = ply + 1;

  // Step 5. Stop, draw and ply limit; then mate-distance pruning.
  if (!rootNode) {
    if (threadPool.stop.load(std::memory_order_relaxed) || board.isDraw(ply) || ply >= kMaxPly) {
      const Value v = ply >= kMaxPly && !inCheck ? evaluate(board) : drawValue(thread);
      setStyleFromValue(thread, v);
      return v;
    }
    alpha = std::max(matedIn(ply), alpha);
    beta = std::min(mateIn(ply + 1), beta);
    if (alpha >= beta)
      return alpha;
  }

  // Step 6. Prepare the frames of the next two plies.
  (frame + 1)->ply = ply + 1;
  (frame + 1)->excludedMove = MOVE_NONE;
  (frame + 2)->killers[0] = (frame + 2)->killers[1] = MOVE_NONE;
  (rootNode ? frame + 4 : frame + 2)->historyScore = 0;
  const Square previousSquare = toSquare((frame - 1)->move);

  // Step 7. Transposition table; at the root the hash move is the line's move.
  const Move excludedMove = frame->excludedMove;
  const Key key = excludedMove ? exclusionKey(board.key(), excludedMove) : board.key();
  bool hit;
  HashEntry* entry = transpositionTable.lookup(key, hit);
  const Value ttValue = hit ? valueFromHash(entry->value(), ply, board.halfmoveClock()) : kValueNone;
  Move hashMove = rootNode ? thread.rootCandidates[thread.lineIndex].line[0] : hit ? entry->move() : MOVE_NONE;

  // Step 8. Early-ply history: a quiet previous move that leads to a deep search.
  if (depth >= kEarlyPlyEntryMinDepth && ply <= kEarlyPlyEntryMaxPly && !priorCapture && isOk((frame - 1)->move))
    thread.earlyPlyHistory[ply - 1][fromTo((frame - 1)->move)].update(historyBonus(depth - kEarlyPlyEntryDepthOffset));

  // Step 9. Running average of transposition hits.
  thread.hashHitAverage = (thread.hashHitAverage * 4095 >> kHashHitDecayShift) + (hit ? kHashHitWeight : 0);

  // Step 10. Experience store.
  ExperienceProbe experience;
  if (!excludedMove && learningEnabled && experienceProbeEnabled) {
    if (const PositionExperience* p = findExperience(key)) {
      experienceHitThisSearch.store(true, std::memory_order_relaxed);
      experience.count = int(p->entries.size());
      if (!hashMove)
        hashMove = Move(p->best.move);
      if (depth <= p->best.depth) {
        experience.usable = true;
        experience.value = p->best.score;
        if (experience.value != kValueNone) {
          experience.failLow = experience.value < alpha;
          experience.inWindow = alpha < experience.value && experience.value < beta;
        }
      }
    }
  }

  // Step 11. Tablebases: a win or loss bounds the node, a draw ends it.
  Value bestValue = -kValueInfinite, maxValue = kValueInfinite;
  if (!rootNode && tbPieceLimit) {
    const int pieces = popcount(board.pieces());
    if ((pieces < tbPieceLimit || (pieces == tbPieceLimit && depth >= tbProbeDepth)) && board.halfmoveClock() == 0 &&
        !board.canCastle(ANY_CASTLING)) {
      ProbeState probe;
      const WdlOutcome wdl = wdlAt(board, probe);
      if (isMainThread(thread))
        static_cast<MainThread&>(thread).checkCountdown = 0;
      if (probe != ProbeFailed) {
        thread.tablebaseHits.fetch_add(1, std::memory_order_relaxed);
        const int draw = tbRule50 ? 1 : 0;
        Value v;
        Bound bound;
        bool searchOn = false;
        if (wdl < -draw) {
          v = ply - kValueTbWin;
          bound = BoundUpper;
          if (v > alpha) {
            maxValue = v;
            searchOn = true;
          }
        } else if (wdl > draw) {
          v = kValueTbWin - ply;
          bound = BoundLower;
          if (v < beta) {
            bestValue = v;
            alpha = std::max(alpha, v);
            searchOn = true;
          }
        } else {
          v = 2 * int(wdl) * draw;
          bound = BoundExact;
        }
        if (!searchOn) {
          entry->store(key, valueToHash(v, ply), true, bound,
                       std::min(depth + kTablebaseDepthBonus, kMaxIterationDepth), MOVE_NONE, kValueNone);
          return v;
        }
      }
    }
  }

  // Step 12. Static evaluation, refined by the stored bound.
  Value eval = kValueNone;
  bool improving = false;
  if (inCheck) {
    frame->staticEval = kValueNone;
    setStyleFromValue(thread, kValueNone);
  } else {
    if (hit) {
      frame->staticEval = eval = entry->staticEval();
      if (eval == kValueNone)
        frame->staticEval = eval = evaluate(board);
      if (eval == kValueDraw)
        eval = drawValue(thread);
      if (ttValue != kValueNone && (entry->bound() & (ttValue > eval ? BoundLower : BoundUpper)))
        eval = ttValue;
    } else if (learningEnabled && experience.usable) {
      frame->staticEval = eval = experience.value;
      if (eval == kValueNone)
        frame->staticEval = eval = evaluate(board);
      if (eval == kValueDraw)
        eval = drawValue(thread);
    } else {
      frame->staticEval = eval =
          (frame - 1)->move == MOVE_NULL ? kNullMoveEvalTempo - (frame - 1)->staticEval : evaluate(board);
      entry->store(key, kValueNone, true, BoundNone, kDepthNoSearch, MOVE_NONE, eval);
    }
    setStyleFromValue(thread, eval);

    if (!thread.fullDepthThread.load(std::memory_order_relaxed)) {
      // Step 13. Razoring: hopeless at the last ply, see what the captures say.
      if (!rootNode && depth == 1 && (thread.moderateEval || !cycleAhead) && eval <= alpha - kRazorMargin)
        return quiescePv(board, frame, alpha, beta, 0);

      // Step 14. Improving: better than two plies ago (or four, past a check).
      if (experience.inWindow)
        improving = true;
      else if ((frame - 2)->staticEval == kValueNone)
        improving = (frame - 4)->staticEval < frame->staticEval || (frame - 4)->staticEval == kValueNone;
      else
        improving = (frame - 2)->staticEval < frame->staticEval;

      // Step 15. Close positions and a besieged king are searched in full.
      const bool noEarlyCut =
          thread.closeEval || (thread.iterationDepth > kSiegeMinIteration && board.kingUnderSiege());

      if (!noEarlyCut) {
        // Step 16. Futility: far enough above beta that the last plies cannot matter.
        if (depth <= kFutilityMaxDepth && eval - kFutilityMarginPerDepth * (depth - improving) >= beta &&
            eval < kValueKnownWin)
          return eval;

        // Step 17. Null move: if passing still fails high, so would a move.
        if ((frame - 1)->move != MOVE_NULL && (frame - 1)->historyScore <= kNullMaxParentHistory &&
            eval >= beta && eval >= frame->staticEval &&
            frame->staticEval >= beta - kNullEvalPerDepth * depth - kNullEvalImproving * improving + kNullEvalOffsetPv &&
            board.nonPawnMaterial(us) && (thread.moderateEval || !cycleAhead) && !experience.failLow &&
            (ply >= thread.nullVerifyMinPly || int(us) != thread.nullVerifyColor) &&
            !(!thread.moderateEval && thread.iterationDepth > kSiegeMinIteration &&
              LegalMoveList(board).size() < size_t(kNullMinLegalMoves))) {
          const int R = (kNullReductionBase + kNullReductionPerDepth * depth) / kNullReductionDivisor +
                        std::min((eval - beta) / kNullReductionEvalDivisor, kNullReductionEvalCap);

          const StyleState style = saveStyle(thread);
          frame->move = MOVE_NULL;
          frame->followUpRow = &thread.followUpHistory[0][0][NO_PIECE][SQ_A1];
          BoardState st;
          board.makeNullMove(st);
          setStyleFromValue(thread, (frame + 1)->staticEval);
          Value nullValue = -searchZeroWindow(board, frame + 1, -beta, -beta + 1, depth - R, true);
          board.unmakeNullMove();
          restoreStyle(thread, style);

          if (nullValue >= beta) {
            // A mate or tablebase win found by passing is not proven.
            if (nullValue >= kValueTbBound)
              nullValue = beta;
            if (thread.nullVerifyMinPly || (std::abs(beta) <= kValueKnownWinLimit && depth < kNullVerifyMinDepth))
              return nullValue;

            // Deep: verify with a search of our own, without null moves for a while.
            thread.nullVerifyColor = us;
            thread.nullVerifyMinPly = ply + kNullVerifyShareNum * (depth - R) / kNullVerifyShareDen;
            const Value v = searchZeroWindow(board, frame, beta - 1, beta, depth - R, false);
            thread.nullVerifyMinPly = 0;
            if (v >= beta)
              return nullValue;
          }
        }
      }
    }
  }

  // Step 18. Move-loop set-up.
  const SelectorRows rows(frame);
  const Move replyMove = thread.replyMoves[board.pieceOn(previousSquare)][previousSquare];
  int moveCountLimit = plainMoveCountLimit(depth, improving);
  if (!inCheck && !excludedMove)
    moveCountLimit += std::max(0, frame->staticEval - beta) / kMoveCountEvalDivisor;

  MoveSelector selector;
  selector.initForSearch(board, hashMove, depth, &thread.quietHistory, &thread.earlyPlyHistory,
                         &thread.captureHistory, rows.rows, replyMove, frame->killers, ply);
  const bool hashMoveIsCapture = hashMove && board.isCaptureOrPromotion(hashMove);

  NodeClaimScope claim;
  if (ply <= kNodeClaimMaxPly)
    claim.claim(thread, key);

  const Value singularBeta = ttValue - 2 * depth;
  const int singularDepth = (depth - 1) / 2;
  const int multiCutDepth = (depth + 3) / 2;

  Move bestMove = MOVE_NONE;
  Move capturesSearched[kMaxRememberedCaptures], quietsSearched[kMaxRememberedQuiets];
  int captureCount = 0, quietCount = 0, moveCount = 0;
  bool moveCountPruning = false, singularQuietReduce = false;
  const bool fullDepthThread = thread.fullDepthThread.load(std::memory_order_relaxed);
  Move childLine[kLineCapacity];
  BoardState st;

  // Step 19. The moves.
  Move move;
  while ((move = selector.nextMove(moveCountPruning)) != MOVE_NONE) {
    // Step 19.1. Only legal moves of the current root lines count.
    if (move == excludedMove)
      continue;
    if (rootNode) {
      if (std::find(thread.rootCandidates.begin() + std::ptrdiff_t(thread.lineIndex),
                    thread.rootCandidates.begin() + std::ptrdiff_t(thread.lineGroupEnd), move) ==
          thread.rootCandidates.begin() + std::ptrdiff_t(thread.lineGroupEnd))
        continue;
      ++moveCount;
      if (isMainThread(thread) && timeManager.elapsed() > kProgressReportAfterMs)
        printCurrentMove(thread, board, depth, move, moveCount);
    } else {
      if (!board.isLegal(move))
        continue;
      ++moveCount;
    }
    frame->moveCount = moveCount;

    // Step 19.2.
    (frame + 1)->line = nullptr;
    const bool captureOrPromotion = board.isCaptureOrPromotion(move);
    const Piece movedPiece = board.movedPiece(move);
    const Square to = toSquare(move);
    const bool givesCheck = board.givesCheck(move);
    const int row0 = followUp(rows.rows[0], movedPiece, to), row1 = followUp(rows.rows[1], movedPiece, to);

    int newDepth = depth - 1;
    if (!fullDepthThread) {
      // Step 19.4. Shallow pruning of moves that cannot matter at this depth.
      if (!rootNode && thread.moderateEval && board.nonPawnMaterial(us) && bestValue > -kValueTbBound) {
        moveCountPruning = moveCount >= moveCountLimit;
        const int lmrDepth = std::max(depth - 1 - baseReduction(improving, depth, moveCount), 0);

        if (!captureOrPromotion && !givesCheck) {
          const int row3 = followUp(rows.rows[3], movedPiece, to), row5 = followUp(rows.rows[5], movedPiece, to);
          // Follow-up history says this move is bad here.
          if (lmrDepth < kQuietHistoryPruneDepth + ((frame - 1)->historyScore > 0 || (frame - 1)->moveCount == 1) &&
              row0 < 0 && row1 < 0)
            continue;
          // Futility: even a good quiet move cannot lift the static evaluation to alpha.
          if (lmrDepth < (thread.closeEval ? kQuietFutilityDepthClose : kQuietFutilityDepth) && !inCheck &&
              frame->staticEval + kQuietFutilityBase + kQuietFutilityPerDepth * lmrDepth <= alpha &&
              row0 + row1 + row3 + row5 / 2 < kQuietFutilityHistoryLimit)
            continue;
          // The move loses material in the exchange.
          if (!board.seeAtLeast(move, (std::min(lmrDepth, kQuietSeeDepthCap) - kQuietSeeOffset -
                                       (row0 + row1) / kQuietSeeHistoryDivisor) *
                                          lmrDepth * lmrDepth))
            continue;
        } else {
          if (!givesCheck) {
            const Piece victim = board.pieceOn(to);
            if (lmrDepth == 0 && thread.captureHistory[movedPiece][to][typeOf(victim)] < 0)
              continue;
            if (lmrDepth < kCaptureFutilityDepth && std::abs(bestValue) >= 2 &&
                pieceValues[MG][movedPiece] >= pieceValues[MG][victim] && !inCheck &&
                frame->staticEval + kCaptureFutilityBase + kCaptureFutilityPerDepth * lmrDepth +
                        pieceValues[MG][victim] <=
                    alpha)
              continue;
          }
          if (!board.seeAtLeast(move, kCaptureSeePerDepth * depth))
            continue;
        }
      }

      // Step 19.5. Extensions.
      int extension = 0;
      if (depth >= kSingularMinDepth && move == hashMove && !excludedMove && !rootNode &&
          std::abs(ttValue) <= kValueKnownWinLimit && (entry->bound() & BoundLower) &&
          entry->depth() >= depth - kSingularHashDepthSlack) {
        // Singular: every other move fails well below the stored value.
        frame->excludedMove = move;
        Value v = searchZeroWindow(board, frame, singularBeta - 1, singularBeta, singularDepth, false);
        frame->excludedMove = MOVE_NONE;
        if (v < singularBeta) {
          extension = 1;
          singularQuietReduce = !hashMoveIsCapture;
        } else if (singularBeta >= beta)
          // Multi-cut: more than one move beats beta.
          return singularBeta;
        else if (ttValue >= beta) {
          frame->excludedMove = move;
          v = searchZeroWindow(board, frame, beta - 1, beta, multiCutDepth, false);
          frame->excludedMove = MOVE_NONE;
          if (v >= beta)
            return beta;
        }
      } else if (givesCheck && ((board.blockersForKing(~us) & fromSquare(move)) || board.seeAtLeast(move, 0)))
        extension = 1;
      else if (pieceValues[EG][priorCapture] > kPawnValueEg && board.nonPawnMaterial() <= kLastCaptureMaxMaterial)
        extension = 1;

      if (kindOf(move) == CASTLING && castlingToThinWing(board, move))
        extension = 1;
      if (move == hashMove && board.halfmoveClock() >= kShuffleExtensionMinClock &&
          (captureOrPromotion || typeOf(movedPiece) == PAWN))
        extension = 2;

      newDepth = depth - 1 + extension;
    }

    // Step 19.6. Make the move.
    prefetchAfterMove(board, move);
    frame->move = move;
    frame->followUpRow = &thread.followUpHistory[inCheck][captureOrPromotion][movedPiece][to];
    const StyleState style = saveStyle(thread);
    board.makeMove(move, st, givesCheck);
    setStyleFromValue(thread, (frame + 1)->staticEval);

    // Step 19.7. Late-move reduction: search the late moves less deep first.
    Value v = -kValueInfinite;
    bool fullDepthSearch, reduced = false;
    const int threshold = thread.styleTier == 2
                              ? 1 + 2 * rootNode + 2 * (bestValue >= -1 && bestValue <= 1)
                              : depthScaledThreshold(thread.iterationDepth, ply);
    const Value capturedValueEg = pieceValues[EG][board.capturedPiece()];
    if (!fullDepthThread && depth >= kLmrMinDepth && moveCount > experience.count && moveCount > threshold &&
        (!rootNode || thread.rootBestMoveCount(move) == 0) &&
        (!captureOrPromotion || moveCountPruning || frame->staticEval + capturedValueEg <= alpha ||
         thread.hashHitAverage <= kHashHitLowAverage)) {
      int r = baseReduction(improving, depth, moveCount);
      if (thread.hashHitAverage >= kHashHitHighAverage)
        --r;
      if (claim.claimedByOther())
        ++r;
      r -= 2;
      if (!thread.closeEval && thread.iterationDepth > kSiegeMinIteration && board.kingUnderSiege())
        --r;
      if (moveCountPruning)
        ++r;
      if ((frame - 1)->moveCount > kParentManyMoves)
        --r;
      if (singularQuietReduce)
        --r;

      if (!captureOrPromotion) {
        if (hashMoveIsCapture)
          ++r;
        // A move that escapes a capture is worth more.
        if (kindOf(move) == NORMAL && !board.seeAtLeast(makeMove(to, fromSquare(move)), 0))
          r -= typeOf(movedPiece) == PAWN ? 2 : 3;

        frame->historyScore = thread.quietHistory[us][fromTo(move)] + row0 + row1 +
                              followUp(rows.rows[3], movedPiece, to) - kHistoryScoreOffset;
        if (frame->historyScore >= kHistoryScoreGood && (frame - 1)->historyScore < kParentHistoryBad)
          --r;
        else if ((frame - 1)->historyScore >= kParentHistoryGood && frame->historyScore < kHistoryScoreBad)
          ++r;
        r -= frame->historyScore / kHistoryScoreDivisor;
      } else {
        if (depth <= kCaptureReductionMaxDepth && moveCount > 2)
          ++r;
        if (!givesCheck && frame->staticEval + capturedValueEg + kCaptureReductionPerDepth * depth <= alpha)
          ++r;
      }

      const int d = std::clamp(newDepth - r, 1, newDepth);
      v = -searchZeroWindow(board, frame + 1, -(alpha + 1), -alpha, d, true);
      fullDepthSearch = v > alpha && d != newDepth;
      reduced = true;
    } else
      fullDepthSearch = moveCount > 1 || fullDepthThread;

    // Step 19.8. Full depth with a zero window; a reduced quiet move learns from it.
    if (fullDepthSearch) {
      v = -searchZeroWindow(board, frame + 1, -(alpha + 1), -alpha, newDepth, true);
      if (reduced && !captureOrPromotion) {
        int bonus = v > alpha ? historyBonus(newDepth) : -historyBonus(newDepth);
        if (move == frame->killers[0])
          bonus += bonus / 4;
        updateFollowUpHistories(frame, movedPiece, to, bonus);
      }
    }

    // Step 19.9. The first move and every move inside the window get the full window.
    if (moveCount == 1 || (v > alpha && (rootNode || v < beta))) {
      (frame + 1)->line = childLine;
      childLine[0] = MOVE_NONE;
      v = -searchPv(board, frame + 1, -beta, -alpha, newDepth);
    }

    // Step 19.10. Take the move back; after a stop nothing here counts.
    board.unmakeMove(move);
    restoreStyle(thread, style);
    if (threadPool.stop.load(std::memory_order_relaxed)) {
      setEvenStyle(thread);
      return kValueZero;
    }

    // Step 19.11. Root moves keep their score and line.
    if (rootNode) {
      RootCandidate& c = *std::find(thread.rootCandidates.begin(), thread.rootCandidates.end(), move);
      if (moveCount == 1 || v > alpha) {
        c.score = v;
        c.selectiveDepth = thread.selectiveDepth;
        c.line.resize(1);
        if (const Move* m = (frame + 1)->line)
          for (; *m != MOVE_NONE; ++m)
            c.line.push_back(*m);
        if (moveCount > 1)
          thread.bestMoveChangeCount.fetch_add(1, std::memory_order_relaxed);
      } else
        c.score = -kValueInfinite;
    }

    // Step 19.12. A new best move.
    if (v > bestValue) {
      bestValue = v;
      if (v > alpha) {
        bestMove = move;
        if (!rootNode)
          setLine(frame->line, move, (frame + 1)->line);
        if (v < beta)
          alpha = v;
        else {
          frame->historyScore = 0;
          break;
        }
      }
    }

    // Step 19.13. Remember the other moves for their penalties.
    if (move != bestMove) {
      if (captureOrPromotion && captureCount < kMaxRememberedCaptures)
        capturesSearched[captureCount++] = move;
      else if (!captureOrPromotion && quietCount < kMaxRememberedQuiets)
        quietsSearched[quietCount++] = move;
    }
  }

  // Step 20. Mate, stalemate, rewards and the stored result.
  if (!moveCount) {
    if (excludedMove)
      return std::min(maxValue, alpha);
    bestValue = inCheck ? matedIn(ply) : kValueDraw;
  } else if (bestMove)
    rewardBestMove(board, frame, bestMove, bestValue, beta, previousSquare, quietsSearched, quietCount,
                   capturesSearched, captureCount, depth);
  else if (!priorCapture)
    // The previous move left us nothing better: it was a good move.
    updateFollowUpHistories(frame - 1, board.pieceOn(previousSquare), previousSquare, historyBonus(depth));

  bestValue = std::min(bestValue, maxValue);

  if (!excludedMove && !(rootNode && thread.lineIndex))
    entry->store(key, valueToHash(bestValue, ply), true,
                 bestValue >= beta ? BoundLower : bestMove ? BoundExact : BoundUpper, depth, bestMove,
                 frame->staticEval);
  return bestValue;
}

// ---------------------------------------------------------------------------
// Zero-window node

Value searchZeroWindow(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth, bool cutNode) {
  Thread& thread = ownerOf(board);
  const int ply = frame->ply;
  const Color us = board.sideToMove;

  // Step 1. Little depth left: the evaluation may take its shortcut.
  board.shallowZeroWindow = depth <= kFutilityMaxDepth;

  // Step 2. A repetition the opponent cannot avoid makes at least a draw.
  const bool cycleAhead = board.halfmoveClock() >= kCycleCheckMinClock && board.hasUpcomingRepetition(ply);
  if (cycleAhead && alpha < kValueDraw) {
    alpha = drawValue(thread);
    if (alpha >= beta)
      return alpha;
  }

  // Step 3. The horizon.
  if (depth <= 0)
    return quiesceZeroWindow(board, frame, alpha, beta, 0);

  // Step 4. Node set-up; the main thread keeps the clock.
  const bool inCheck = board.checkers();
  frame->inCheck = inCheck;
  const Piece priorCapture = board.capturedPiece();
  frame->moveCount = 0;
  if (isMainThread(thread))
    static_cast<MainThread&>(thread).checkTime();

  // Step 5. Stop, draw and ply limit; then mate-distance pruning.
  if (threadPool.stop.load(std::memory_order_relaxed) || board.isDraw(ply) || ply >= kMaxPly) {
    const Value v = ply >= kMaxPly && !inCheck ? evaluate(board) : drawValue(thread);
    setStyleFromValue(thread, v);
    return v;
  }
  alpha = std::max(matedIn(ply), alpha);
  beta = std::min(mateIn(ply + 1), beta);
  if (alpha >= beta)
    return alpha;

  // Step 6. Prepare the frames of the next two plies.
  (frame + 1)->ply = ply + 1;
  (frame + 1)->excludedMove = MOVE_NONE;
  (frame + 2)->killers[0] = (frame + 2)->killers[1] = MOVE_NONE;
  (frame + 2)->historyScore = 0;
  const Square previousSquare = toSquare((frame - 1)->move);

  // Step 7. Transposition table.
  const Move excludedMove = frame->excludedMove;
  const Key key = excludedMove ? exclusionKey(board.key(), excludedMove) : board.key();
  bool hit;
  HashEntry* entry = transpositionTable.lookup(key, hit);
  const Value ttValue = hit ? valueFromHash(entry->value(), ply, board.halfmoveClock()) : kValueNone;
  Move hashMove = hit ? entry->move() : MOVE_NONE;
  const bool ttPv = hit && entry->isPv();

  // Step 8. Early-ply history, on former principal-variation nodes only.
  if (ttPv && depth >= kEarlyPlyEntryMinDepth && ply <= kEarlyPlyEntryMaxPly && !priorCapture &&
      isOk((frame - 1)->move))
    thread.earlyPlyHistory[ply - 1][fromTo((frame - 1)->move)].update(historyBonus(depth - kEarlyPlyEntryDepthOffset));

  // Step 9. Running average of transposition hits.
  thread.hashHitAverage = (thread.hashHitAverage * 4095 >> kHashHitDecayShift) + (hit ? kHashHitWeight : 0);

  // Step 10. A stored result deep enough with a fitting bound ends the node.
  if ((thread.moderateEval || !cycleAhead) && ttValue != kValueNone && entry->depth() >= depth &&
      (entry->bound() & (ttValue >= beta ? BoundLower : BoundUpper))) {
    if (hashMove) {
      if (ttValue >= beta) {
        if (!board.isCaptureOrPromotion(hashMove))
          rewardQuiet(board, frame, hashMove, historyBonus(depth), depth);
        // The previous move was an early move that got refuted.
        if ((frame - 1)->moveCount <= 2 && !priorCapture)
          updateFollowUpHistories(frame - 1, board.pieceOn(previousSquare), previousSquare, -historyBonus(depth + 1));
      } else if (!board.isCaptureOrPromotion(hashMove)) {
        const int penalty = -historyBonus(depth);
        thread.quietHistory[us][fromTo(hashMove)].update(penalty);
        updateFollowUpHistories(frame, board.movedPiece(hashMove), toSquare(hashMove), penalty);
      }
    }
    // Near the fifty-move limit a stored value may no longer hold.
    if (board.halfmoveClock() <= kHashCutoffMaxClock)
      return ttValue;
  }

  // Step 11. Experience store: a usable entry ends the node like a stored result.
  ExperienceProbe experience;
  if (!excludedMove && learningEnabled && experienceProbeEnabled) {
    if (const PositionExperience* p = findExperience(key)) {
      experienceHitThisSearch.store(true, std::memory_order_relaxed);
      experience.count = int(p->entries.size());
      if (!hashMove)
        hashMove = Move(p->best.move);
      if (depth <= p->best.depth && p->best.score != kValueNone) {
        experience.usable = true;
        experience.value = p->best.score;
        const Move best = Move(p->best.move);
        const bool quietBest = best && !board.isCaptureOrPromotion(best);
        if (experience.value >= beta) {
          if (quietBest)
            rewardQuiet(board, frame, best, historyBonus(depth), depth);
          if ((frame - 1)->moveCount <= 2 && !priorCapture)
            updateFollowUpHistories(frame - 1, board.pieceOn(previousSquare), previousSquare, -historyBonus(depth + 1));
        } else if (quietBest) {
          const int penalty = -historyBonus(depth);
          thread.quietHistory[us][fromTo(best)].update(penalty);
          updateFollowUpHistories(frame, board.movedPiece(best), toSquare(best), penalty);
        }
        if (board.halfmoveClock() <= kHashCutoffMaxClock)
          return experience.value;
        experience.failLow = experience.value < alpha;
      }
    }
  }

  // Step 12. Tablebases: only a draw, a proven loss below alpha or a proven
  // win above beta ends the node.
  if (tbPieceLimit) {
    const int pieces = popcount(board.pieces());
    if ((pieces < tbPieceLimit || (pieces == tbPieceLimit && depth >= tbProbeDepth)) && board.halfmoveClock() == 0 &&
        !board.canCastle(ANY_CASTLING)) {
      ProbeState probe;
      const WdlOutcome wdl = wdlAt(board, probe);
      if (isMainThread(thread))
        static_cast<MainThread&>(thread).checkCountdown = 0;
      if (probe != ProbeFailed) {
        thread.tablebaseHits.fetch_add(1, std::memory_order_relaxed);
        const int draw = tbRule50 ? 1 : 0;
        Value v;
        Bound bound;
        bool searchOn = false;
        if (wdl < -draw) {
          v = ply - kValueTbWin;
          bound = BoundUpper;
          searchOn = v > alpha;
        } else if (wdl > draw) {
          v = kValueTbWin - ply;
          bound = BoundLower;
          searchOn = v < beta;
        } else {
          v = 2 * int(wdl) * draw;
          bound = BoundExact;
        }
        if (!searchOn) {
          entry->store(key, valueToHash(v, ply), ttPv, bound,
                       std::min(depth + kTablebaseDepthBonus, kMaxIterationDepth), MOVE_NONE, kValueNone);
          return v;
        }
      }
    }
  }

  // Step 13. Static evaluation, refined by the stored bound.
  Value eval = kValueNone;
  bool improving = false;
  const bool fullDepthThread = thread.fullDepthThread.load(std::memory_order_relaxed);
  if (inCheck) {
    frame->staticEval = kValueNone;
    setStyleFromValue(thread, kValueNone);
  } else {
    if (hit) {
      frame->staticEval = eval = entry->staticEval();
      if (eval == kValueNone)
        frame->staticEval = eval = evaluate(board);
      if (eval == kValueDraw)
        eval = drawValue(thread);
      if (ttValue != kValueNone && (entry->bound() & (ttValue > eval ? BoundLower : BoundUpper)))
        eval = ttValue;
    } else if (learningEnabled && experience.usable) {
      frame->staticEval = eval = experience.value;
      if (eval == kValueNone)
        frame->staticEval = eval = evaluate(board);
      if (eval == kValueDraw)
        eval = drawValue(thread);
    } else {
      frame->staticEval = eval =
          (frame - 1)->move == MOVE_NULL ? kNullMoveEvalTempo - (frame - 1)->staticEval : evaluate(board);
      entry->store(key, kValueNone, ttPv, BoundNone, kDepthNoSearch, MOVE_NONE, eval);
    }
    setStyleFromValue(thread, eval);

    if (!fullDepthThread) {
      // Step 14. Razoring: hopeless at the last ply, see what the captures say.
      if (depth == 1 && (thread.moderateEval || !cycleAhead) && eval <= alpha - kRazorMargin)
        return quiesceZeroWindow(board, frame, alpha, beta, 0);

      // Step 15. Improving: better than two plies ago (or four, past a check).
      if ((frame - 2)->staticEval == kValueNone)
        improving = (frame - 4)->staticEval < frame->staticEval || (frame - 4)->staticEval == kValueNone;
      else
        improving = (frame - 2)->staticEval < frame->staticEval;

      // Step 16. A besieged king is searched in full.
      const bool noEarlyCut =
          thread.iterationDepth > kSiegeMinIteration && !thread.closeEval && board.kingUnderSiege();

      if (!noEarlyCut) {
        // Step 17. Futility: far enough above beta that the last plies cannot matter.
        if (depth <= kFutilityMaxDepth && eval - kFutilityMarginPerDepth * (depth - improving) >= beta &&
            eval < kValueKnownWin)
          return eval;

        // Step 18. Null move: if passing still fails high, so would a move.
        if ((frame - 1)->move != MOVE_NULL && (frame - 1)->historyScore <= kNullMaxParentHistory &&
            eval >= beta && eval >= frame->staticEval &&
            frame->staticEval >= beta - kNullEvalPerDepth * depth - kNullEvalImproving * improving +
                                      kNullEvalTtPv * ttPv + kNullEvalOffset &&
            board.nonPawnMaterial(us) && (thread.moderateEval || !cycleAhead) && !experience.failLow &&
            !(thread.closeEval && excludedMove) &&
            (ply >= thread.nullVerifyMinPly || int(us) != thread.nullVerifyColor) &&
            !(!thread.moderateEval && thread.iterationDepth > kSiegeMinIteration &&
              LegalMoveList(board).size() < size_t(kNullMinLegalMoves))) {
          const int R = (kNullReductionBase + kNullReductionPerDepth * depth) / kNullReductionDivisor +
                        std::min((eval - beta) / kNullReductionEvalDivisor, kNullReductionEvalCap);

          const StyleState style = saveStyle(thread);
          frame->move = MOVE_NULL;
          frame->followUpRow = &thread.followUpHistory[0][0][NO_PIECE][SQ_A1];
          BoardState st;
          board.makeNullMove(st);
          setStyleFromValue(thread, (frame + 1)->staticEval);
          Value nullValue = -searchZeroWindow(board, frame + 1, -beta, -beta + 1, depth - R, !cutNode);
          board.unmakeNullMove();
          restoreStyle(thread, style);

          if (nullValue >= beta) {
            // A mate or tablebase win found by passing is not proven.
            if (nullValue >= kValueTbBound)
              nullValue = beta;
            if (thread.nullVerifyMinPly || (std::abs(beta) <= kValueKnownWinLimit && depth < kNullVerifyMinDepth))
              return nullValue;

            // Deep: verify with a search of our own, without null moves for a while.
            thread.nullVerifyColor = us;
            thread.nullVerifyMinPly = ply + kNullVerifyShareNum * (depth - R) / kNullVerifyShareDen;
            const Value v = searchZeroWindow(board, frame, beta - 1, beta, depth - R, false);
            thread.nullVerifyMinPly = 0;
            if (v >= beta)
              return nullValue;
          }
        }
      }

      // Step 19. ProbCut: a capture that beats beta by a margin in a shallow
      // search would beat beta in the full one.
      const Value probCutBeta = beta + kProbCutMargin - kProbCutImproving * improving;
      const bool deepHashValue =
          hit && ttValue != kValueNone && entry->depth() >= depth - kProbCutHashDepthSlack;
      if (!experience.failLow && depth >= kProbCutMinDepth && std::abs(beta) <= kValueEvalLimit &&
          !(deepHashValue && ttValue < probCutBeta)) {
        if (deepHashValue && ttValue >= probCutBeta && hashMove && board.isCaptureOrPromotion(hashMove))
          return probCutBeta;

        MoveSelector selector;
        selector.initForProbCut(board, hashMove, probCutBeta - frame->staticEval, &thread.captureHistory);
        const int maxTries = 2 + 2 * cutNode;
        int tries = 0;
        BoardState st;
        Move move;
        while (tries < maxTries && (move = selector.nextMove(false)) != MOVE_NONE) {
          if (move == excludedMove || !board.isLegal(move))
            continue;
          ++tries;

          frame->move = move;
          frame->followUpRow = &thread.followUpHistory[inCheck][1][board.movedPiece(move)][toSquare(move)];
          const StyleState style = saveStyle(thread);
          board.makeMoveComputingCheck(move, st);
          setStyleFromValue(thread, (frame + 1)->staticEval);
          // A quiescence search first; only if it holds the reduced search.
          Value v = -quiesceZeroWindow(board, frame + 1, -probCutBeta, -probCutBeta + 1, 0);
          if (v >= probCutBeta)
            v = -searchZeroWindow(board, frame + 1, -probCutBeta, -probCutBeta + 1, depth - kProbCutDepthReduction,
                                  !cutNode);
          board.unmakeMove(move);
          restoreStyle(thread, style);

          if (v >= probCutBeta) {
            if (!(hit && ttValue != kValueNone && entry->depth() >= depth - kProbCutHashDepthSlack))
              entry->store(key, valueToHash(v, ply), ttPv, BoundLower, depth - kProbCutHashDepthSlack, move,
                           frame->staticEval);
            return v;
          }
        }
      }
    }
  }

  // Step 20. Move-loop set-up.
  const SelectorRows rows(frame);
  const Move replyMove = thread.replyMoves[board.pieceOn(previousSquare)][previousSquare];
  const int plainLimit = plainMoveCountLimit(depth, improving);
  const int wideLimit = !inCheck && !excludedMove
                            ? plainLimit + std::max(0, frame->staticEval - beta) / kMoveCountEvalDivisor
                            : plainLimit;

  MoveSelector selector;
  selector.initForSearch(board, hashMove, depth, &thread.quietHistory, &thread.earlyPlyHistory,
                         &thread.captureHistory, rows.rows, replyMove, frame->killers, ply);
  const bool hashMoveIsCapture = hashMove && board.isCaptureOrPromotion(hashMove);

  NodeClaimScope claim;
  if (ply <= kNodeClaimMaxPly)
    claim.claim(thread, key);

  const Value singularBeta = ttValue - ((4 + ttPv) * depth) / 2;
  const int singularDepth = (depth - 1 + 3 * ttPv) / 2;
  const int multiCutDepth = (depth + 3) / 2;

  Value bestValue = -kValueInfinite;
  Move bestMove = MOVE_NONE;
  Move capturesSearched[kMaxRememberedCaptures], quietsSearched[kMaxRememberedQuiets];
  int captureCount = 0, quietCount = 0, moveCount = 0;
  bool moveCountPruning = false, singularQuietReduce = false;
  BoardState st;

  // Step 21. The moves.
  Move move;
  while ((move = selector.nextMove(moveCountPruning)) != MOVE_NONE) {
    // Step 21.1. Legal moves only.
    if (move == excludedMove || !board.isLegal(move))
      continue;
    frame->moveCount = ++moveCount;

    // Step 21.2.
    (frame + 1)->line = nullptr;
    const bool captureOrPromotion = board.isCaptureOrPromotion(move);
    const Piece movedPiece = board.movedPiece(move);
    const Square to = toSquare(move);
    const bool givesCheck = board.givesCheck(move);
    const int row0 = followUp(rows.rows[0], movedPiece, to), row1 = followUp(rows.rows[1], movedPiece, to);

    int newDepth = depth - 1;
    if (!fullDepthThread) {
      // Step 21.3. Shallow pruning of moves that cannot matter at this depth.
      if (board.nonPawnMaterial(us) && bestValue > -kValueTbBound) {
        moveCountPruning =
            moveCount >= (thread.styleTier == 1 && !thread.moderateEval ? plainLimit : wideLimit);
        const int lmrDepth = std::max(depth - 1 - baseReduction(improving, depth, moveCount), 0);

        if (!captureOrPromotion && !givesCheck) {
          const int row3 = followUp(rows.rows[3], movedPiece, to), row5 = followUp(rows.rows[5], movedPiece, to);
          // Follow-up history says this move is bad here.
          if (lmrDepth < kQuietHistoryPruneDepth + ((frame - 1)->historyScore > 0 || (frame - 1)->moveCount == 1) &&
              row0 < 0 && row1 < 0)
            continue;
          // Futility: even a good quiet move cannot lift the static evaluation to alpha.
          if (lmrDepth < (thread.closeEval ? kQuietFutilityDepthClose : kQuietFutilityDepth) && !inCheck &&
              frame->staticEval + kQuietFutilityBase + kQuietFutilityPerDepth * lmrDepth <= alpha &&
              row0 + row1 + row3 + row5 / 2 < kQuietFutilityHistoryLimit)
            continue;
          // The move loses material in the exchange.
          if (!board.seeAtLeast(move, (std::min(lmrDepth, kQuietSeeDepthCap) - kQuietSeeOffset -
                                       (row0 + row1) / kQuietSeeHistoryDivisor) *
                                          lmrDepth * lmrDepth))
            continue;
        } else {
          if (!givesCheck && thread.moderateEval) {
            const Piece victim = board.pieceOn(to);
            if (lmrDepth == 0 && thread.captureHistory[movedPiece][to][typeOf(victim)] < 0)
              continue;
            if (lmrDepth < kCaptureFutilityDepth && pieceValues[MG][movedPiece] >= pieceValues[MG][victim] &&
                !inCheck &&
                frame->staticEval + kCaptureFutilityBase + kCaptureFutilityPerDepth * lmrDepth +
                        pieceValues[MG][victim] <=
                    alpha)
              continue;
          }
          if (!board.seeAtLeast(move, kCaptureSeePerDepth * depth))
            continue;
        }
      }

      // Step 21.4. Extensions.
      int extension = 0;
      if (depth >= kSingularMinDepth && move == hashMove && !excludedMove &&
          std::abs(ttValue) <= kValueKnownWinLimit && (entry->bound() & BoundLower) &&
          entry->depth() >= depth - kSingularHashDepthSlack) {
        // Singular: every other move fails well below the stored value.
        frame->excludedMove = move;
        Value v = searchZeroWindow(board, frame, singularBeta - 1, singularBeta, singularDepth, cutNode);
        frame->excludedMove = MOVE_NONE;
        if (v < singularBeta) {
          extension = 1;
          singularQuietReduce = !hashMoveIsCapture;
        } else if (singularBeta >= beta)
          // Multi-cut: more than one move beats beta.
          return singularBeta;
        else if (ttValue >= beta) {
          frame->excludedMove = move;
          v = searchZeroWindow(board, frame, beta - 1, beta, multiCutDepth, cutNode);
          frame->excludedMove = MOVE_NONE;
          if (v >= beta)
            return beta;
        }
      } else if (givesCheck && ((board.blockersForKing(~us) & fromSquare(move)) || board.seeAtLeast(move, 0)))
        extension = 1;
      else if (pieceValues[EG][priorCapture] > kPawnValueEg && board.nonPawnMaterial() <= kLastCaptureMaxMaterial)
        extension = 1;

      if (kindOf(move) == CASTLING && castlingToThinWing(board, move))
        extension = 1;
      if (move == hashMove && board.halfmoveClock() >= kShuffleExtensionMinClock &&
          (captureOrPromotion || typeOf(movedPiece) == PAWN))
        extension = 2;

      newDepth = depth - 1 + extension;
    }

    // Step 21.5. Make the move.
    prefetchAfterMove(board, move);
    frame->move = move;
    frame->followUpRow = &thread.followUpHistory[inCheck][captureOrPromotion][movedPiece][to];
    const StyleState style = saveStyle(thread);
    board.makeMove(move, st, givesCheck);
    setStyleFromValue(thread, (frame + 1)->staticEval);

    // Step 21.6. Late-move reduction: search the late moves less deep first.
    Value v = -kValueInfinite;
    bool fullDepthSearch, reduced = false;
    const int threshold =
        thread.styleTier == 2 ? 1 : depthScaledThreshold(thread.iterationDepth, ply);
    const Value capturedValueEg = pieceValues[EG][board.capturedPiece()];
    if (!fullDepthThread && depth >= kLmrMinDepth && moveCount > experience.count && moveCount > threshold &&
        (!captureOrPromotion || moveCountPruning || frame->staticEval + capturedValueEg <= alpha || cutNode ||
         thread.hashHitAverage <= kHashHitLowAverage)) {
      int r = baseReduction(improving, depth, moveCount);
      if (cutNode && depth <= kCutNodeSecondMoveMaxDepth && moveCount == 2 && !inCheck)
        --r;
      if (thread.hashHitAverage >= kHashHitHighAverage)
        --r;
      if (claim.claimedByOther())
        ++r;
      r -= 2 * ttPv;
      if (!thread.closeEval && thread.iterationDepth > kSiegeMinIteration && board.kingUnderSiege())
        --r;
      if (moveCountPruning && !ttPv)
        ++r;
      if ((frame - 1)->moveCount > kParentManyMoves)
        --r;
      if (singularQuietReduce)
        r -= 1 + ttPv;

      if (!captureOrPromotion) {
        if (hashMoveIsCapture)
          ++r;
        if (cutNode)
          r += 2;
        // A move that escapes a capture is worth more.
        else if (kindOf(move) == NORMAL && !board.seeAtLeast(makeMove(to, fromSquare(move)), 0))
          r -= 2 + ttPv - (typeOf(movedPiece) == PAWN);

        frame->historyScore = thread.quietHistory[us][fromTo(move)] + row0 + row1 +
                              followUp(rows.rows[3], movedPiece, to) - kHistoryScoreOffset;
        if (frame->historyScore >= kHistoryScoreGood && (frame - 1)->historyScore < kParentHistoryBad)
          --r;
        else if ((frame - 1)->historyScore >= kParentHistoryGood && frame->historyScore < kHistoryScoreBad)
          ++r;
        r -= frame->historyScore / kHistoryScoreDivisor;
      } else {
        if (depth <= kCaptureReductionMaxDepth && moveCount > 2)
          ++r;
        if (!givesCheck && frame->staticEval + capturedValueEg + kCaptureReductionPerDepth * depth <= alpha)
          ++r;
      }

      const int d = std::clamp(newDepth - r, 1, newDepth);
      v = -searchZeroWindow(board, frame + 1, -(alpha + 1), -alpha, d, true);
      fullDepthSearch = v > alpha && d != newDepth;
      reduced = true;
    } else
      fullDepthSearch = true;

    // Step 21.7. Full depth; a reduced quiet move learns from it.
    if (fullDepthSearch) {
      v = -searchZeroWindow(board, frame + 1, -(alpha + 1), -alpha, newDepth, !cutNode);
      if (reduced && !captureOrPromotion) {
        int bonus = v > alpha ? historyBonus(newDepth) : -historyBonus(newDepth);
        if (move == frame->killers[0])
          bonus += bonus / 4;
        updateFollowUpHistories(frame, movedPiece, to, bonus);
      }
    }

    // Step 21.8. Take the move back; after a stop nothing here counts.
    board.unmakeMove(move);
    restoreStyle(thread, style);
    if (threadPool.stop.load(std::memory_order_relaxed)) {
      setEvenStyle(thread);
      return kValueZero;
    }

    // Step 21.9. A fail high ends the node.
    if (v > bestValue) {
      bestValue = v;
      if (v > alpha) {
        bestMove = move;
        frame->historyScore = 0;
        break;
      }
    }

    // Step 21.10. Remember the other moves for their penalties.
    if (move != bestMove) {
      if (captureOrPromotion && captureCount < kMaxRememberedCaptures)
        capturesSearched[captureCount++] = move;
      else if (!captureOrPromotion && quietCount < kMaxRememberedQuiets)
        quietsSearched[quietCount++] = move;
    }
  }

  // Step 22. Mate, stalemate, rewards and the stored result.
  if (!moveCount) {
    if (excludedMove)
      return alpha;
    bestValue = inCheck ? matedIn(ply) : kValueDraw;
  } else if (bestMove)
    rewardBestMove(board, frame, bestMove, bestValue, beta, previousSquare, quietsSearched, quietCount,
                   capturesSearched, captureCount, depth);
  else if (depth >= kFollowUpRewardMinDepth && !priorCapture)
    // The previous move left us nothing better: it was a good move.
    updateFollowUpHistories(frame - 1, board.pieceOn(previousSquare), previousSquare, historyBonus(depth));

  if (!excludedMove)
    entry->store(key, valueToHash(bestValue, ply), ttPv, bestValue >= beta ? BoundLower : BoundUpper, depth,
                 bestMove, frame->staticEval);
  return bestValue;
}

// ---------------------------------------------------------------------------
// Quiescence

namespace {

// The "Opening variety" bonus: a small random lift of results that are not
// clearly bad, while most pawns are still on the board.
inline Value withOpeningVariety(const Board& b, Value bestValue) {
  if (openingVariety && bestValue + openingVariety * kPawnValueEg / 100 >= 0 &&
      b.count(W_PAWN) + b.count(B_PAWN) >= kOpeningVarietyMinPawns)
    bestValue += std::rand() % (openingVariety + 1);
  return bestValue;
}

// Whether a pawn move lands on the sixth rank or beyond: never futile.
inline bool isAdvancedPawnPush(const Board& b, Move m) {
  return typeOf(b.movedPiece(m)) == PAWN && relativeRank(b.sideToMove, toSquare(m)) >= RANK_6;
}

}  // namespace

Value quiescePv(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  Thread& thread = ownerOf(board);
  const int ply = frame->ply;
  const Value alphaAtEntry = alpha;

  // Step 1. Node set-up.
  Move childLine[kLineCapacity];
  (frame + 1)->line = childLine;
  frame->line[0] = MOVE_NONE;
  (frame + 1)->ply = ply + 1;
  const bool inCheck = board.checkers();
  frame->inCheck = inCheck;

  // Step 2. Draws score exactly 0 here; the ply limit ends the search.
  if (board.isDraw(ply) || ply >= kMaxPly) {
    if (ply >= kMaxPly && !inCheck) {
      const Value v = evaluate(board);
      setStyleFromValue(thread, v);
      return v;
    }
    setEvenStyle(thread);
    return kValueDraw;
  }

  // Step 3. Transposition table.
  const Key key = board.key();
  bool hit;
  HashEntry* entry = transpositionTable.lookup(key, hit);
  const Value ttValue = hit ? valueFromHash(entry->value(), ply, board.halfmoveClock()) : kValueNone;
  const Move hashMove = hit ? entry->move() : MOVE_NONE;
  const bool pvHit = hit && entry->isPv();
  const int ttDepth = inCheck || depth >= 0 ? 0 : -1;

  // Step 4. Stand pat: the side to move may decline every capture.
  Value bestValue, futilityBase;
  if (inCheck) {
    frame->staticEval = kValueNone;
    setStyleFromValue(thread, kValueNone);
    bestValue = futilityBase = -kValueInfinite;
  } else {
    if (hit) {
      frame->staticEval = bestValue = entry->staticEval();
      if (bestValue == kValueNone) {
        frame->staticEval = bestValue = evaluate(board);
        setStyleFromValue(thread, bestValue);
      }
      if (ttValue != kValueNone && (entry->bound() & (ttValue > bestValue ? BoundLower : BoundUpper))) {
        setStyleFromValue(thread, ttValue);
        bestValue = ttValue;
      }
    } else {
      frame->staticEval = bestValue =
          (frame - 1)->move == MOVE_NULL ? kNullMoveEvalTempo - (frame - 1)->staticEval : evaluate(board);
      setStyleFromValue(thread, bestValue);
    }

    if (bestValue >= beta) {
      if (!hit)
        entry->store(key, valueToHash(bestValue, ply), false, BoundLower, kDepthNoSearch, MOVE_NONE,
                     frame->staticEval);
      return bestValue;
    }
    alpha = std::max(alpha, bestValue);
    futilityBase = bestValue + kQuiesceFutilityMargin;
  }

  // Step 5. Move-loop set-up.
  const SelectorRows rows(frame);
  MoveSelector selector;
  selector.initForQuiescence(board, hashMove, depth, &thread.quietHistory, &thread.captureHistory, rows.rows,
                             toSquare((frame - 1)->move));
  int moveCount = 0;
  Move bestMove = MOVE_NONE;
  BoardState st;

  // Step 6. The moves.
  Move move;
  while ((move = selector.nextMove(false)) != MOVE_NONE) {
    const bool givesCheck = board.givesCheck(move);
    const bool captureOrPromotion = board.isCaptureOrPromotion(move);
    ++moveCount;

    // Step 6.1. Futility: captures that cannot lift the stand pat to alpha.
    if (!inCheck && !givesCheck && futilityBase > -kValueKnownWin && !isAdvancedPawnPush(board, move)) {
      if (moveCount > kQuiesceMaxFutileMoves)
        continue;
      const Value futilityValue = futilityBase + pieceValues[EG][board.pieceOn(toSquare(move))];
      if (futilityValue <= alpha) {
        bestValue = std::max(bestValue, futilityValue);
        continue;
      }
      if (futilityBase <= alpha && !board.seeAtLeast(move, 1)) {
        bestValue = std::max(bestValue, futilityBase);
        continue;
      }
    }

    // Step 6.2. Moves that lose material in the exchange.
    if (!inCheck && !board.seeAtLeast(move, 0))
      continue;

    // Step 6.3. Legality (the prefetch goes out first).
    prefetchAfterMove(board, move);
    if (!board.isLegal(move)) {
      --moveCount;
      continue;
    }

    const Piece movedPiece = board.movedPiece(move);
    const Square to = toSquare(move);
    frame->move = move;
    frame->followUpRow = &thread.followUpHistory[inCheck][captureOrPromotion][movedPiece][to];

    // Step 6.4. Late quiet moves with a bad follow-up record.
    if (!captureOrPromotion && moveCount > std::abs(depth) && followUp(rows.rows[0], movedPiece, to) < 0 &&
        followUp(rows.rows[1], movedPiece, to) < 0)
      continue;

    // Step 6.5. Search the move.
    const StyleState style = saveStyle(thread);
    board.makeMove(move, st, givesCheck);
    setStyleFromValue(thread, (frame + 1)->staticEval);
    const Value v = -quiescePv(board, frame + 1, -beta, -alpha, depth - 1);
    board.unmakeMove(move);
    restoreStyle(thread, style);

    // Step 6.6. A new best move.
    if (v > bestValue) {
      if (v > alpha) {
        setLine(frame->line, move, (frame + 1)->line);
        bestMove = move;
        if (v >= beta) {
          bestValue = v;
          break;
        }
        alpha = v;
      }
      bestValue = v;
    }
  }

  // Step 7. The opening-variety bonus.
  bestValue = withOpeningVariety(board, bestValue);

  // Step 8. No evasion: mated.
  if (inCheck && bestValue == -kValueInfinite)
    return matedIn(ply);

  // Step 9. Store the result.
  entry->store(key, valueToHash(bestValue, ply), pvHit,
               bestValue >= beta ? BoundLower : bestValue > alphaAtEntry ? BoundExact : BoundUpper, ttDepth,
               bestMove, frame->staticEval);
  return bestValue;
}

Value quiesceZeroWindow(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  Thread& thread = ownerOf(board);
  const int ply = frame->ply;

  // Step 1. Node set-up.
  (frame + 1)->ply = ply + 1;
  const bool inCheck = board.checkers();
  frame->inCheck = inCheck;

  // Step 2. Draws score exactly 0 here; the ply limit ends the search.
  if (board.isDraw(ply) || ply >= kMaxPly) {
    if (ply >= kMaxPly && !inCheck) {
      const Value v = evaluate(board);
      setStyleFromValue(thread, v);
      return v;
    }
    setEvenStyle(thread);
    return kValueDraw;
  }
  const bool cycleAhead = board.hasUpcomingRepetition(ply);

  // Step 3. Transposition table; a stored value deep enough ends the node.
  const Key key = board.key();
  bool hit;
  HashEntry* entry = transpositionTable.lookup(key, hit);
  const Value ttValue = hit ? valueFromHash(entry->value(), ply, board.halfmoveClock()) : kValueNone;
  const Move hashMove = hit ? entry->move() : MOVE_NONE;
  const bool pvHit = hit && entry->isPv();
  const int ttDepth = inCheck || depth >= 0 ? 0 : -1;

  if ((thread.moderateEval || !cycleAhead) && ttValue != kValueNone && entry->depth() >= ttDepth &&
      (entry->bound() & (ttValue >= beta ? BoundLower : BoundUpper)))
    return ttValue;

  // Step 4. Stand pat: the side to move may decline every capture.
  Value bestValue, futilityBase;
  if (inCheck) {
    frame->staticEval = kValueNone;
    setStyleFromValue(thread, kValueNone);
    bestValue = futilityBase = -kValueInfinite;
  } else {
    if (hit) {
      frame->staticEval = bestValue = entry->staticEval();
      if (bestValue == kValueNone) {
        frame->staticEval = bestValue = evaluate(board);
        setStyleFromValue(thread, bestValue);
      }
      if (ttValue != kValueNone && (entry->bound() & (ttValue > bestValue ? BoundLower : BoundUpper))) {
        setStyleFromValue(thread, ttValue);
        bestValue = ttValue;
      }
    } else {
      frame->staticEval = bestValue =
          (frame - 1)->move == MOVE_NULL ? kNullMoveEvalTempo - (frame - 1)->staticEval : evaluate(board);
      setStyleFromValue(thread, bestValue);
    }

    if (bestValue >= beta) {
      if (!hit)
        entry->store(key, valueToHash(bestValue, ply), false, BoundLower, kDepthNoSearch, MOVE_NONE,
                     frame->staticEval);
      return bestValue;
    }
    futilityBase = bestValue + kQuiesceFutilityMargin;
  }

  // Step 5. Move-loop set-up.
  const SelectorRows rows(frame);
  MoveSelector selector;
  selector.initForQuiescence(board, hashMove, depth, &thread.quietHistory, &thread.captureHistory, rows.rows,
                             toSquare((frame - 1)->move));
  int moveCount = 0;
  Move bestMove = MOVE_NONE;
  BoardState st;

  // Step 6. The moves.
  Move move;
  while ((move = selector.nextMove(false)) != MOVE_NONE) {
    const bool givesCheck = board.givesCheck(move);
    const bool captureOrPromotion = board.isCaptureOrPromotion(move);
    ++moveCount;

    // Step 6.1. Futility: captures that cannot lift the stand pat to alpha.
    if (!inCheck && !givesCheck && futilityBase > -kValueKnownWin && !isAdvancedPawnPush(board, move)) {
      if (moveCount > kQuiesceMaxFutileMoves)
        continue;
      const Value futilityValue = futilityBase + pieceValues[EG][board.pieceOn(toSquare(move))];
      if (futilityValue <= alpha) {
        bestValue = std::max(bestValue, futilityValue);
        continue;
      }
      if (futilityBase <= alpha && !board.seeAtLeast(move, 1)) {
        bestValue = std::max(bestValue, futilityBase);
        continue;
      }
    }

    // Step 6.2. Moves that lose material in the exchange.
    if (!inCheck && !board.seeAtLeast(move, 0))
      continue;

    // Step 6.3. Legality (the prefetch goes out first).
    prefetchAfterMove(board, move);
    if (!board.isLegal(move)) {
      --moveCount;
      continue;
    }

    const Piece movedPiece = board.movedPiece(move);
    const Square to = toSquare(move);
    frame->move = move;
    frame->followUpRow = &thread.followUpHistory[inCheck][captureOrPromotion][movedPiece][to];

    // Step 6.4. Late quiet moves with a bad follow-up record.
    if (!captureOrPromotion && moveCount > std::abs(depth) && followUp(rows.rows[0], movedPiece, to) < 0 &&
        followUp(rows.rows[1], movedPiece, to) < 0)
      continue;

    // Step 6.5. Search the move.
    const StyleState style = saveStyle(thread);
    board.makeMove(move, st, givesCheck);
    setStyleFromValue(thread, (frame + 1)->staticEval);
    const Value v = -quiesceZeroWindow(board, frame + 1, -beta, -alpha, depth - 1);
    board.unmakeMove(move);
    restoreStyle(thread, style);

    // Step 6.6. A fail high ends the node.
    if (v > bestValue) {
      bestValue = v;
      if (v > alpha) {
        bestMove = move;
        break;
      }
    }
  }

  // Step 7. The opening-variety bonus.
  bestValue = withOpeningVariety(board, bestValue);

  // Step 8. No evasion: mated.
  if (inCheck && bestValue == -kValueInfinite)
    return matedIn(ply);

  // Step 9. Store the result.
  entry->store(key, valueToHash(bestValue, ply), pvHit, bestValue >= beta ? BoundLower : BoundUpper, ttDepth,
               bestMove, frame->staticEval);
  return bestValue;
}
