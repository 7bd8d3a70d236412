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
#include "experience/learning.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/prefetch.h"
#include "protocol/options.h"
#include "protocol/uci_text.h"
#include "search/info.h"
#include "search/movepick.h"
#include "search/pruning.h"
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
  return castlingExtends(popcount(b.pieces(b.sideToMove) & ~b.pieces(PAWN) & wing));
}

// The experience of a node, as far as the search may use it.
struct ExperienceProbe {
  int count = 0;              // entries held for the position
  int depth = 0;              // the best entry's depth
  Move move = MOVE_NONE;      // the best entry's move when it is a legal move here
  Value stored = kValueNone;  // the best entry's score when it is a search value
  bool usable = false;        // stored deep enough
  Value value = kValueNone;   // the best entry's score when usable
  bool failLow = false;
  bool inWindow = false;
};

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
        delta = std::min(delta + delta / 4 + kAspirationGrowthBase, kAspirationDeltaLimit);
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
    if (searchLimits.mate && bestValue > kValueTbWin && kValueMate - bestValue <= 2 * int64_t(searchLimits.mate))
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

    // Iteration 11. Time that ran out during the first iteration ends the
    // search now that every line has a value.
    if (mainThread->stopAfterFirstIteration)
      threadPool.stop = true;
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
// Steps shared by the alpha-beta nodes
//
// Both node kinds run these pieces where their logic is the same; where it
// differs the node passes its own value in (a pv flag, a cut-node flag, an
// allowance) or keeps the step to itself.

namespace {

// Whether a repetition the opponent cannot avoid lies ahead of a node. The
// board is asked at most once, and only when a rule needs the answer; a
// node at the root or within two plies of a capture or pawn move has none.
class CycleAhead {
 public:
  CycleAhead(const Board& b, int ply, bool possible) : board_(b), ply_(ply), known_(!possible) {}
  bool ahead() {
    if (!known_) {
      ahead_ = board_.hasUpcomingRepetition(ply_);
      known_ = true;
    }
    return ahead_;
  }

 private:
  const Board& board_;
  int ply_;
  bool known_;
  bool ahead_ = false;
};

// A repetition the opponent cannot avoid makes at least a draw: alpha rises
// to the draw value. True when that closes the window.
inline bool cycleClosesWindow(const Thread& t, CycleAhead& cycle, Value& alpha, Value beta) {
  if (alpha >= kValueDraw || !cycle.ahead())
    return false;
  alpha = drawValue(t);
  return alpha >= beta;
}

// Node set-up: notes check, clears the move count; the main thread keeps the clock.
inline bool enterNode(const Board& b, Thread& t, SearchStackFrame* frame) {
  const bool inCheck = b.checkers();
  frame->inCheck = inCheck;
  frame->moveCount = 0;
  if (isMainThread(t))
    static_cast<MainThread&>(t).checkTime();
  return inCheck;
}

// A stop, a draw or the ply limit ends the node with the evaluation at the
// limit, else a draw value; mate-distance pruning then narrows the window and
// ends the node when it closes. True with the node's value in `result`.
inline bool endsAtEntry(Board& b, Thread& t, int ply, bool inCheck, Value& alpha, Value& beta, Value& result) {
  if (threadPool.stop.load(std::memory_order_relaxed) || b.isDraw(ply) || ply >= kMaxPly) {
    result = ply >= kMaxPly && !inCheck ? evaluate(b) : drawValue(t);
    setStyleFromValue(t, result);
    return true;
  }
  alpha = std::max(matedIn(ply), alpha);
  beta = std::min(mateIn(ply + 1), beta);
  result = alpha;
  return alpha >= beta;
}

// The frames of the next two plies start clean; the history score is cleared
// `historyPlies` plies down.
inline void prepareNextPlies(SearchStackFrame* frame, int historyPlies) {
  (frame + 1)->ply = frame->ply + 1;
  (frame + 1)->excludedMove = MOVE_NONE;
  (frame + 2)->killers[0] = (frame + 2)->killers[1] = MOVE_NONE;
  (frame + historyPlies)->historyScore = 0;
}

// What a node reads from the transposition table.
struct HashProbe {
  Key key;  // the node's own key (another one for a singular search)
  HashEntry* entry;
  bool hit;
  Value value;  // seen from this node; kValueNone without a hit
  Move move;    // MOVE_NONE without a hit
};

// The transposition-table probe of a node (under its own key when it excludes a move).
inline HashProbe probeHash(const Board& b, Move excludedMove, int ply) {
  HashProbe tt;
  tt.key = excludedMove ? exclusionKey(b.key(), excludedMove) : b.key();
  tt.entry = transpositionTable.lookup(tt.key, tt.hit);
  tt.value = tt.hit ? valueFromHash(tt.entry->value(), ply, b.halfmoveClock()) : kValueNone;
  tt.move = tt.hit ? tt.entry->move() : MOVE_NONE;
  return tt;
}

// Early-ply history: a quiet previous move that leads to a deep search near the root.
inline void rewardEarlyPlyEntry(Thread& t, const SearchStackFrame* frame, int depth, Piece priorCapture) {
  const int ply = frame->ply;
  if (depth >= kEarlyPlyEntryMinDepth && ply <= kEarlyPlyEntryMaxPly && !priorCapture && isOk((frame - 1)->move))
    t.earlyPlyHistory[ply - 1][fromTo((frame - 1)->move)].update(historyBonus(depth - kEarlyPlyEntryDepthOffset));
}

// Running average of transposition hits.
inline void updateHashHitAverage(Thread& t, bool hit) {
  t.hashHitAverage = (t.hashHitAverage * 4095 >> kHashHitDecayShift) + (hit ? kHashHitWeight : 0);
}

// The experience store, unless the node excludes a move: a hit is noted for
// the search, the entries are counted and an empty hash move becomes the
// best entry's move. Entries come from files, so their move counts only when
// it is a legal move of this position and their score only when it is a
// search value (else it reads as none). True on a hit.
inline bool probeExperience(const Board& b, Key key, Move excludedMove, ExperienceProbe& experience,
                            Move& hashMove) {
  if (excludedMove || !learningEnabled || !experienceProbeEnabled)
    return false;
  const PositionExperience* p = findExperience(key);
  if (!p)
    return false;
  experienceHitThisSearch.store(true, std::memory_order_relaxed);
  experience.count = int(p->entries.size());
  experience.depth = p->best.depth;
  const int move = p->best.move;
  if ((move & ~0xFFFF) == 0 && move != MOVE_NONE && b.isPseudoLegal(Move(move)) && b.isLegal(Move(move)))
    experience.move = Move(move);
  if (std::abs(p->best.score) <= kValueMate)
    experience.stored = p->best.score;
  if (!hashMove)
    hashMove = experience.move;
  return true;
}

// The history updates of a zero-window node that a stored result (hash entry
// or experience) ends: a quiet move that holds the node above beta is
// rewarded, and an early previous move it refutes is punished; a quiet move
// that falls short is punished.
inline void rewardStoredMove(const Board& b, Thread& t, SearchStackFrame* frame, Move move, bool failsHigh, int depth,
                             Piece priorCapture, Square previousSquare) {
  const bool quiet = move && !b.isCaptureOrPromotion(move);
  if (failsHigh) {
    if (quiet)
      rewardQuiet(b, frame, move, historyBonus(depth), depth);
    if ((frame - 1)->moveCount <= 2 && !priorCapture)
      updateFollowUpHistories(frame - 1, b.pieceOn(previousSquare), previousSquare, -historyBonus(depth + 1));
  } else if (quiet) {
    const int penalty = -historyBonus(depth);
    t.quietHistory[b.sideToMove][fromTo(move)].update(penalty);
    updateFollowUpHistories(frame, b.movedPiece(move), toSquare(move), penalty);
  }
}

// A tablebase result: a proven loss bounds the node from above, a proven win
// from below, a draw is exact. BoundNone: no probe, or a failed one.
struct TablebaseResult {
  Value value = kValueNone;
  Bound bound = BoundNone;

  // A loss above alpha or a win below beta leaves the node to search on.
  bool endsNode(Value alpha, Value beta) const {
    return bound != BoundNone && !(bound == BoundUpper && value > alpha) && !(bound == BoundLower && value < beta);
  }
};

// The probe runs below the root with few enough pieces, right after a
// capture or pawn move and without castling rights.
inline TablebaseResult probeTablebases(Board& b, Thread& t, int ply, int depth) {
  TablebaseResult r;
  if (!tbPieceLimit)
    return r;
  const int pieces = popcount(b.pieces());
  if (!(pieces < tbPieceLimit || (pieces == tbPieceLimit && depth >= tbProbeDepth)) || b.halfmoveClock() != 0 ||
      b.canCastle(ANY_CASTLING))
    return r;
  ProbeState probe;
  const WdlOutcome wdl = wdlAt(b, probe);
  if (isMainThread(t))
    static_cast<MainThread&>(t).checkCountdown = 0;
  if (probe == ProbeFailed)
    return r;
  t.tablebaseHits.fetch_add(1, std::memory_order_relaxed);
  const int draw = tbRule50 ? 1 : 0;
  if (wdl < -draw) {
    r.value = ply - kValueTbWin;
    r.bound = BoundUpper;
  } else if (wdl > draw) {
    r.value = kValueTbWin - ply;
    r.bound = BoundLower;
  } else {
    r.value = 2 * int(wdl) * draw;
    r.bound = BoundExact;
  }
  return r;
}

// Stores a tablebase result that ends the node and returns it.
inline Value storeTablebaseResult(const HashProbe& tt, const TablebaseResult& r, bool pv, int ply, int depth) {
  tt.entry->store(tt.key, valueToHash(r.value, ply), pv, r.bound,
                  std::min(depth + kTablebaseDepthBonus, kMaxIterationDepth), MOVE_NONE, kValueNone);
  return r.value;
}

// Static evaluation, refined by the stored bound, and the style state set
// from it. Sets frame->staticEval; returns the node's eval (kValueNone in
// check). A node without a hash entry or a usable experience stores its
// evaluation with pv flag `pv`.
inline Value evaluateNode(Board& b, Thread& t, SearchStackFrame* frame, const HashProbe& tt,
                          const ExperienceProbe& experience, bool pv) {
  if (frame->inCheck) {
    frame->staticEval = kValueNone;
    setStyleFromValue(t, kValueNone);
    return kValueNone;
  }
  Value eval;
  if (tt.hit) {
    frame->staticEval = eval = tt.entry->staticEval();
    if (eval == kValueNone)
      frame->staticEval = eval = evaluate(b);
    if (eval == kValueDraw)
      eval = drawValue(t);
    if (tt.value != kValueNone && (tt.entry->bound() & (tt.value > eval ? BoundLower : BoundUpper)))
      eval = tt.value;
  } else if (learningEnabled && experience.usable) {
    frame->staticEval = eval = experience.value;
    if (eval == kValueNone)
      frame->staticEval = eval = evaluate(b);
    if (eval == kValueDraw)
      eval = drawValue(t);
  } else {
    frame->staticEval = eval =
        (frame - 1)->move == MOVE_NULL ? kNullMoveEvalTempo - (frame - 1)->staticEval : evaluate(b);
    tt.entry->store(tt.key, kValueNone, pv, BoundNone, kDepthNoSearch, MOVE_NONE, eval);
  }
  setStyleFromValue(t, eval);
  return eval;
}

// Improving: better than two plies ago (or four, past a check).
inline bool improvingOverEarlierPlies(const SearchStackFrame* frame) {
  if ((frame - 2)->staticEval == kValueNone)
    return (frame - 4)->staticEval < frame->staticEval || (frame - 4)->staticEval == kValueNone;
  return (frame - 2)->staticEval < frame->staticEval;
}

// Null move: if passing still fails high, so would a move. `evalAllowance`
// is the node kind's share of the static-evaluation condition and
// `childCutNode` the cut-node flag of the null-move search. True when the
// node fails high, with its value in `result`.
inline bool nullMoveFailsHigh(Board& b, Thread& t, SearchStackFrame* frame, Value eval, Value beta, int depth,
                              bool improving, CycleAhead& cycle, bool experienceFailLow, int evalAllowance,
                              bool childCutNode, Value& result) {
  const int ply = frame->ply;
  const Color us = b.sideToMove;
  if (!((frame - 1)->move != MOVE_NULL && nullMoveAfterParentHistory((frame - 1)->historyScore) && eval >= beta &&
        eval >= frame->staticEval &&
        nullMoveStaticEvalHolds(frame->staticEval, beta, depth, improving, evalAllowance) && b.nonPawnMaterial(us) &&
        !experienceFailLow && (ply >= t.nullVerifyMinPly || int(us) != t.nullVerifyColor) &&
        (t.moderateEval || !cycle.ahead()) &&
        !(nullMoveCountsLegalMoves(t.moderateEval, t.iterationDepth) &&
          !nullMoveHasEnoughMoves(LegalMoveList(b).size()))))
    return false;

  const int R = nullMoveReduction(depth, eval, beta);

  const StyleState style = saveStyle(t);
  frame->move = MOVE_NULL;
  frame->followUpRow = &t.followUpHistory[0][0][NO_PIECE][SQ_A1];
  BoardState st;
  b.makeNullMove(st);
  setStyleFromValue(t, (frame + 1)->staticEval);
  Value nullValue = -searchZeroWindow(b, frame + 1, -beta, -beta + 1, depth - R, childCutNode);
  b.unmakeNullMove();
  restoreStyle(t, style);

  if (nullValue < beta)
    return false;
  // A mate or tablebase win found by passing is not proven.
  if (nullValue >= kValueTbBound)
    nullValue = beta;
  result = nullValue;
  if (nullMoveTrusted(t.nullVerifyMinPly, beta, depth))
    return true;

  // Deep: verify with a search of our own, without null moves for a while.
  t.nullVerifyColor = us;
  t.nullVerifyMinPly = nullVerificationPly(ply, depth, R);
  const Value v = searchZeroWindow(b, frame, beta - 1, beta, depth - R, false);
  t.nullVerifyMinPly = 0;
  return v >= beta;
}

// The move-count limit with the static evaluation's lead over beta, for a
// node not in check and without an excluded move.
inline int nodeMoveCountLimit(int plainLimit, const SearchStackFrame* frame, Value beta, Move excludedMove) {
  return !frame->inCheck && !excludedMove ? wideMoveCountLimit(plainLimit, frame->staticEval, beta) : plainLimit;
}

inline void initNodeSelector(MoveSelector& selector, const Board& b, Thread& t, SearchStackFrame* frame,
                             const SelectorRows& rows, Move hashMove, int depth, Square previousSquare) {
  const Move replyMove = t.replyMoves[b.pieceOn(previousSquare)][previousSquare];
  selector.initForSearch(b, hashMove, depth, &t.quietHistory, &t.earlyPlyHistory, &t.captureHistory, rows.rows,
                         replyMove, frame->killers, frame->ply);
}

// The singular-extension parameters of a node, set before its move loop.
struct SingularSearch {
  bool allowed;  // by the node's depth, kind and stored value; the hash entry is checked per move
  Value beta;    // the margin below the stored value that other moves must not reach
  int depth;
  int multiCutDepth;
  bool cutNode;  // passed to both searches
};

// What the move loop notes about a move before it decides on it.
struct MoveFacts {
  bool captureOrPromotion;
  Piece movedPiece;
  Square to;
  bool givesCheck;
  int row0, row1;  // follow-up rows one and two plies back
};

inline MoveFacts moveFacts(const Board& b, const SelectorRows& rows, Move move) {
  MoveFacts m;
  m.captureOrPromotion = b.isCaptureOrPromotion(move);
  m.movedPiece = b.movedPiece(move);
  m.to = toSquare(move);
  m.givesCheck = b.givesCheck(move);
  m.row0 = followUp(rows.rows[0], m.movedPiece, m.to);
  m.row1 = followUp(rows.rows[1], m.movedPiece, m.to);
  return m;
}

// Shallow pruning of moves that cannot matter at this depth: true to skip the
// move. Captures, promotions and checks differ by node kind: `captureTests`
// says whether a capture's history and futility tests apply at all,
// `captureFutility` whether the futility test may fire.
inline bool prunedShallow(const Board& b, const Thread& t, const SearchStackFrame* frame, const SelectorRows& rows,
                          Move move, const MoveFacts& m, int lmrDepth, int depth, Value alpha, bool captureTests,
                          bool captureFutility) {
  if (!m.captureOrPromotion && !m.givesCheck) {
    const int row3 = followUp(rows.rows[3], m.movedPiece, m.to), row5 = followUp(rows.rows[5], m.movedPiece, m.to);
    // Follow-up history says this move is bad here.
    if (quietHistoryPrunes(lmrDepth, (frame - 1)->historyScore, (frame - 1)->moveCount, m.row0, m.row1))
      return true;
    // Futility: even a good quiet move cannot lift the static evaluation to alpha.
    if (quietFutilityPrunes(lmrDepth, t.closeEval, frame->inCheck, frame->staticEval, alpha, m.row0, m.row1, row3,
                            row5))
      return true;
    // The move loses material in the exchange.
    return !b.seeAtLeast(move, quietSeeThreshold(lmrDepth, m.row0, m.row1));
  }
  if (!m.givesCheck && captureTests) {
    const Piece victim = b.pieceOn(m.to);
    if (captureHistoryPrunes(lmrDepth, t.captureHistory[m.movedPiece][m.to][typeOf(victim)]))
      return true;
    if (captureFutility && captureFutilityPrunes(lmrDepth, frame->inCheck, frame->staticEval, alpha,
                                                 pieceValues[MG][m.movedPiece], pieceValues[MG][victim]))
      return true;
  }
  return !b.seeAtLeast(move, captureSeeThreshold(depth));
}

// Extensions of a move, asked before it is made: sets `newDepth`, the depth
// of the move's searches. The singular search of the hash move may show
// instead that more than one move beats beta: then true, with the node's
// value in `result`. A singular hash move sets `singularQuietReduce` unless
// it is a capture.
inline bool extendMove(Board& b, SearchStackFrame* frame, Move move, const MoveFacts& m, const HashProbe& tt,
                       Move hashMove, bool hashMoveIsCapture, const SingularSearch& singular, int depth, Value beta,
                       int& newDepth, bool& singularQuietReduce, Value& result) {
  int extension = 0;
  if (singular.allowed && move == hashMove &&
      singularEntryFits(tt.entry->bound() & BoundLower, tt.entry->depth(), depth)) {
    // Singular: every other move fails well below the stored value.
    frame->excludedMove = move;
    Value v = searchZeroWindow(b, frame, singular.beta - 1, singular.beta, singular.depth, singular.cutNode);
    frame->excludedMove = MOVE_NONE;
    if (v < singular.beta) {
      extension = 1;
      singularQuietReduce = !hashMoveIsCapture;
    } else if (singular.beta >= beta) {
      // Multi-cut: more than one move beats beta.
      result = singular.beta;
      return true;
    } else if (tt.value >= beta) {
      frame->excludedMove = move;
      v = searchZeroWindow(b, frame, beta - 1, beta, singular.multiCutDepth, singular.cutNode);
      frame->excludedMove = MOVE_NONE;
      if (v >= beta) {
        result = beta;
        return true;
      }
    }
  } else if (m.givesCheck && ((b.blockersForKing(~b.sideToMove) & fromSquare(move)) || b.seeAtLeast(move, 0)))
    extension = 1;
  else if (lastCaptureExtends(pieceValues[EG][b.capturedPiece()], b.nonPawnMaterial()))
    extension = 1;

  if (kindOf(move) == CASTLING && castlingToThinWing(b, move))
    extension = 1;
  if (move == hashMove && shuffleExtends(b.halfmoveClock(), m.captureOrPromotion, typeOf(m.movedPiece) == PAWN))
    extension = 2;
  newDepth = depth - 1 + extension;
  return false;
}

// Makes the move for its search: prefetch, the frame's move and follow-up
// row, and the child's guess of the style state. Returns the node's style
// state for takeBackMove.
inline StyleState makeSearchMove(Board& b, Thread& t, SearchStackFrame* frame, Move move, const MoveFacts& m,
                                 BoardState& st) {
  prefetchAfterMove(b, move);
  frame->move = move;
  frame->followUpRow = &t.followUpHistory[frame->inCheck][m.captureOrPromotion][m.movedPiece][m.to];
  const StyleState style = saveStyle(t);
  b.makeMove(move, st, m.givesCheck);
  setStyleFromValue(t, (frame + 1)->staticEval);
  return style;
}

// Takes the move back. True when the search has been stopped meanwhile:
// nothing found after a stop counts, and the style state is left even.
inline bool takeBackMove(Board& b, Thread& t, Move move, const StyleState& style) {
  b.unmakeMove(move);
  restoreStyle(t, style);
  if (!threadPool.stop.load(std::memory_order_relaxed))
    return false;
  setEvenStyle(t);
  return true;
}

// The late-move reduction terms both node kinds apply, with the move made.
// Node-kind terms come on top. `us` is the side that made the move; for a
// quiet move this sets frame->historyScore.
inline int commonReduction(const Board& b, const Thread& t, SearchStackFrame* frame, const SelectorRows& rows,
                           Color us, Move move, const MoveFacts& m, const NodeClaimScope& claim, bool improving,
                           int depth, int moveCount, Value alpha, bool hashMoveIsCapture, Value capturedValueEg) {
  int r = baseReduction(improving, depth, moveCount) + hashHitReduction(t.hashHitAverage);
  if (claim.claimedByOther())
    ++r;
  if (!t.closeEval && t.iterationDepth > kSiegeMinIteration && b.kingUnderSiege())
    --r;
  r += parentMoveCountReduction((frame - 1)->moveCount);

  if (!m.captureOrPromotion) {
    if (hashMoveIsCapture)
      ++r;
    frame->historyScore =
        historyScoreOf(t.quietHistory[us][fromTo(move)], m.row0, m.row1, followUp(rows.rows[3], m.movedPiece, m.to));
    r += historyReduction(frame->historyScore, (frame - 1)->historyScore);
  } else
    r += captureReduction(depth, moveCount, m.givesCheck, frame->staticEval, capturedValueEg, alpha);
  return r;
}

// A quiet move that escapes a capture (its reverse loses material) is worth
// more; asked with the move made.
inline bool escapesCapture(const Board& b, Move move, const MoveFacts& m) {
  return kindOf(move) == NORMAL && !b.seeAtLeast(makeMove(m.to, fromSquare(move)), 0);
}

// The zero-window searches of a made move. A reduced move (`reduce`, by `r`
// plies) is searched at the reduced depth first, and again at `newDepth`
// when that beat alpha; an unreduced one at `newDepth` when
// `fullDepthUnreduced`. The full-depth search passes `fullDepthCutNode`; a
// reduced quiet move learns from it whether it deserved the reduction.
// Returns -kValueInfinite when no search ran.
inline Value searchMadeMove(Board& b, SearchStackFrame* frame, Move move, const MoveFacts& m, Value alpha,
                            int newDepth, bool reduce, int r, bool fullDepthUnreduced, bool fullDepthCutNode) {
  Value v = -kValueInfinite;
  bool fullDepthSearch = fullDepthUnreduced;
  if (reduce) {
    const int d = reducedDepth(newDepth, r);
    v = -searchZeroWindow(b, frame + 1, -(alpha + 1), -alpha, d, true);
    fullDepthSearch = v > alpha && d != newDepth;
  }
  if (fullDepthSearch) {
    v = -searchZeroWindow(b, frame + 1, -(alpha + 1), -alpha, newDepth, fullDepthCutNode);
    if (reduce && !m.captureOrPromotion) {
      int bonus = v > alpha ? historyBonus(newDepth) : -historyBonus(newDepth);
      if (move == frame->killers[0])
        bonus += bonus / 4;
      updateFollowUpHistories(frame, m.movedPiece, m.to, bonus);
    }
  }
  return v;
}

// The moves a node searched besides its best one, for their penalties.
struct SearchedMoves {
  void remember(Move move, bool captureOrPromotion) {
    if (captureOrPromotion && captureCount < kMaxRememberedCaptures)
      captures[captureCount++] = move;
    else if (!captureOrPromotion && quietCount < kMaxRememberedQuiets)
      quiets[quietCount++] = move;
  }

  Move captures[kMaxRememberedCaptures], quiets[kMaxRememberedQuiets];
  int captureCount = 0, quietCount = 0;
};

// Rewards after a move loop that searched a move: the best move and the
// penalties of the others; without a best move, the previous move was a good
// one when `rewardPrevious` is set.
inline void rewardSearchedMoves(const Board& b, SearchStackFrame* frame, Move bestMove, Value bestValue, Value beta,
                                Square previousSquare, const SearchedMoves& searched, int depth, bool rewardPrevious) {
  if (bestMove)
    rewardBestMove(b, frame, bestMove, bestValue, beta, previousSquare, searched.quiets, searched.quietCount,
                   searched.captures, searched.captureCount, depth);
  else if (rewardPrevious)
    updateFollowUpHistories(frame - 1, b.pieceOn(previousSquare), previousSquare, historyBonus(depth));
}

}  // namespace

// ---------------------------------------------------------------------------
// The alpha-beta node

namespace {

// Both alpha-beta nodes. The principal-variation node (kPv) searches an open
// window: the root and every node on the principal variation; it keeps a
// line, re-searches moves that land inside the window and bounds itself by
// tablebase losses. The zero-window node (beta = alpha + 1) may end at a
// stored result or experience, tries ProbCut, and stops at the first move
// that beats alpha; `cutNode` says it is expected to fail high (the
// principal-variation node passes false).
template <bool kPv>
Value alphaBeta(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth, bool cutNode) {
  Thread& thread = ownerOf(board);
  const int ply = frame->ply;
  const bool rootNode = kPv && ply == 0;
  const Color us = board.sideToMove;

  // Step 1. The evaluation may take its shortcut only in shallow zero-window nodes.
  board.shallowZeroWindow = !kPv && depth <= kFutilityMaxDepth;

  // Step 2. A repetition the opponent cannot avoid makes at least a draw.
  CycleAhead cycleAhead(board, ply, !rootNode && board.halfmoveClock() >= kCycleCheckMinClock);
  if (cycleClosesWindow(thread, cycleAhead, alpha, beta))
    return alpha;

  // Step 3. The horizon: settle the position.
  if (depth <= 0)
    return kPv ? quiescePv(board, frame, alpha, beta, 0) : quiesceZeroWindow(board, frame, alpha, beta, 0);

  // Step 4. Node set-up; the main thread keeps the clock.
  const bool inCheck = enterNode(board, thread, frame);
  const Piece priorCapture = board.capturedPiece();
  if (kPv && ply >= thread.selectiveDepth)
    thread.selectiveDepth = ply + 1;

  // Step 5. Stop, draw and ply limit; then mate-distance pruning.
  Value result;
  if (!rootNode && endsAtEntry(board, thread, ply, inCheck, alpha, beta, result))
    return result;

  // Step 6. Prepare the frames of the next two plies.
  prepareNextPlies(frame, rootNode ? 4 : 2);
  const Square previousSquare = toSquare((frame - 1)->move);

  // Step 7. Transposition table; at the root the hash move is the line's move.
  // Off the principal variation a node remembers whether it was on it once.
  const Move excludedMove = frame->excludedMove;
  const HashProbe tt = probeHash(board, excludedMove, ply);
  Move hashMove = rootNode ? thread.rootCandidates[thread.lineIndex].line[0] : tt.move;
  // The hash move is searched first: its child's bucket is fetched while this
  // node evaluates.
  if (hashMove)
    prefetchAfterMove(board, hashMove);
  const bool ttPv = !kPv && tt.hit && tt.entry->isPv();
  const bool pvFlag = kPv || ttPv;  // of every entry the node stores

  // Step 8. Early-ply history: a quiet previous move that leads to a deep
  // search (off the principal variation only from former principal-variation nodes).
  if (kPv || ttPv)
    rewardEarlyPlyEntry(thread, frame, depth, priorCapture);

  // Step 9. Running average of transposition hits.
  updateHashHitAverage(thread, tt.hit);

  // Step 10. Off the principal variation a stored result deep enough with a
  // fitting bound ends the node.
  if (!kPv && tt.value != kValueNone && tt.entry->depth() >= depth &&
      (tt.entry->bound() & (tt.value >= beta ? BoundLower : BoundUpper)) &&
      (thread.moderateEval || !cycleAhead.ahead())) {
    if (hashMove)
      rewardStoredMove(board, thread, frame, hashMove, tt.value >= beta, depth, priorCapture, previousSquare);
    // Near the fifty-move limit a stored value may no longer hold.
    if (board.halfmoveClock() <= kHashCutoffMaxClock)
      return tt.value;
  }

  // Step 11. Experience store: usable when stored deep enough. Off the
  // principal variation a usable entry ends the node like a stored result.
  ExperienceProbe experience;
  const bool experienceHit = probeExperience(board, tt.key, excludedMove, experience, hashMove);
  if constexpr (kPv) {
    if (experienceHit && depth <= experience.depth) {
      experience.usable = true;
      experience.value = experience.stored;
      if (experience.value != kValueNone) {
        experience.failLow = experience.value < alpha;
        experience.inWindow = alpha < experience.value && experience.value < beta;
      }
    }
  } else if (experienceHit && depth <= experience.depth && experience.stored != kValueNone) {
    experience.usable = true;
    experience.value = experience.stored;
    rewardStoredMove(board, thread, frame, experience.move, experience.value >= beta, depth, priorCapture,
                     previousSquare);
    if (board.halfmoveClock() <= kHashCutoffMaxClock)
      return experience.value;
    experience.failLow = experience.value < alpha;
  }

  // Step 12. Tablebases: a draw ends the node, a win or loss ends it when it
  // falls outside the window; inside it the principal variation is bounded
  // by it, the zero-window node just goes on.
  Value bestValue = -kValueInfinite, maxValue = kValueInfinite;
  if (!rootNode) {
    const TablebaseResult tb = probeTablebases(board, thread, ply, depth);
    if (tb.endsNode(alpha, beta))
      return storeTablebaseResult(tt, tb, pvFlag, ply, depth);
    if constexpr (kPv) {
      if (tb.bound == BoundUpper)
        maxValue = tb.value;
      else if (tb.bound == BoundLower) {
        bestValue = tb.value;
        alpha = std::max(alpha, tb.value);
      }
    }
  }

  // Step 13. Static evaluation, refined by the stored bound.
  const Value eval = evaluateNode(board, thread, frame, tt, experience, pvFlag);
  const bool fullDepthThread = thread.fullDepthThread.load(std::memory_order_relaxed);
  bool improving = false;
  if (!inCheck && !fullDepthThread) {
    // Step 14. Razoring: hopeless at the last ply, see what the captures say.
    if (!rootNode && razors(depth, eval, alpha) && (thread.moderateEval || !cycleAhead.ahead()))
      return kPv ? quiescePv(board, frame, alpha, beta, 0) : quiesceZeroWindow(board, frame, alpha, beta, 0);

    // Step 15. Improving: better than two plies ago (or four, past a check),
    // or an experience inside the window.
    improving = experience.inWindow || improvingOverEarlierPlies(frame);

    // Step 16. A besieged king is searched in full; on the principal
    // variation so are close positions.
    const bool noEarlyCut = (kPv && thread.closeEval) || (thread.iterationDepth > kSiegeMinIteration &&
                                                          (kPv || !thread.closeEval) && board.kingUnderSiege());

    if (!noEarlyCut) {
      // Step 17. Futility: far enough above beta that the last plies cannot matter.
      if (futilityCut(eval, beta, depth, improving))
        return eval;

      // Step 18. Null move: if passing still fails high, so would a move. A
      // close singular search does not pass.
      if (!(thread.closeEval && excludedMove) &&
          nullMoveFailsHigh(board, thread, frame, eval, beta, depth, improving, cycleAhead, experience.failLow,
                            kPv ? nullMoveOffsetPv() : nullMoveOffsetZeroWindow(ttPv), kPv || !cutNode, result))
        return result;
    }

    // Step 19. ProbCut, off the principal variation: a capture that beats
    // beta by a margin in a shallow search would beat beta in the full one.
    if constexpr (!kPv) {
      const Value probCutBound = probCutBeta(beta, improving);
      const bool deepHashValue = tt.hit && tt.value != kValueNone && probCutHashDecides(tt.entry->depth(), depth);
      if (!experience.failLow && probCutApplies(depth, beta) && !(deepHashValue && tt.value < probCutBound)) {
        if (deepHashValue && tt.value >= probCutBound && hashMove && board.isCaptureOrPromotion(hashMove))
          return probCutBound;

        MoveSelector selector;
        selector.initForProbCut(board, hashMove, probCutBound - frame->staticEval, &thread.captureHistory);
        const int maxTries = probCutTries(cutNode);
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
          prefetchAfterMove(board, move);
          board.makeMoveComputingCheck(move, st);
          setStyleFromValue(thread, (frame + 1)->staticEval);
          // A quiescence search first; only if it holds the reduced search.
          Value v = -quiesceZeroWindow(board, frame + 1, -probCutBound, -probCutBound + 1, 0);
          if (v >= probCutBound)
            v = -alphaBeta<false>(board, frame + 1, -probCutBound, -probCutBound + 1, probCutDepth(depth), !cutNode);
          board.unmakeMove(move);
          restoreStyle(thread, style);

          if (v >= probCutBound) {
            if (!deepHashValue)
              tt.entry->store(tt.key, valueToHash(v, ply), ttPv, BoundLower, probCutStoreDepth(depth), move,
                              frame->staticEval);
            return v;
          }
        }
      }
    }
  }

  // Step 20. Move-loop set-up. Off the principal variation a losing
  // position that is not moderate counts moves by the plain limit.
  const SelectorRows rows(frame);
  const int plainLimit = plainMoveCountLimit(depth, improving);
  const int wideLimit = nodeMoveCountLimit(plainLimit, frame, beta, excludedMove);
  MoveSelector selector;
  initNodeSelector(selector, board, thread, frame, rows, hashMove, depth, previousSquare);
  const bool hashMoveIsCapture = hashMove && board.isCaptureOrPromotion(hashMove);

  NodeClaimScope claim;
  if (ply <= kNodeClaimMaxPly)
    claim.claim(thread, tt.key);

  const SingularSearch singular{!excludedMove && !rootNode && singularDepthAndValue(depth, tt.value),
                                singularBeta(tt.value, depth, ttPv), singularDepth(depth, ttPv), multiCutDepth(depth),
                                cutNode};

  Move bestMove = MOVE_NONE;
  SearchedMoves searched;
  int moveCount = 0;
  bool moveCountPruning = false, singularQuietReduce = false;
  [[maybe_unused]] Move childLine[kPv ? kLineCapacity : 1];
  BoardState st;

  // Step 21. The moves.
  Move move;
  while ((move = selector.nextMove(moveCountPruning)) != MOVE_NONE) {
    // Step 21.1. Only legal moves, at the root those of the current lines.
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

    // Step 21.2.
    (frame + 1)->line = nullptr;
    const MoveFacts m = moveFacts(board, rows, move);

    // Step 21.3. A full-depth thread neither prunes nor extends.
    int newDepth = depth - 1;
    if (!fullDepthThread) {
      // Step 21.4. Shallow pruning of moves that cannot matter at this depth;
      // the principal variation prunes only in moderate positions.
      if (!rootNode && (!kPv || thread.moderateEval) && board.nonPawnMaterial(us) && bestValue > -kValueTbBound) {
        moveCountPruning =
            moveCount >= (!kPv && thread.styleTier == 1 && !thread.moderateEval ? plainLimit : wideLimit);
        const int lmrDepth = lmrDepthOf(depth, baseReduction(improving, depth, moveCount));
        if (prunedShallow(board, thread, frame, rows, move, m, lmrDepth, depth, alpha, kPv || thread.moderateEval,
                          !kPv || std::abs(bestValue) >= 2))
          continue;
      }

      // Step 21.5. Extensions.
      if (extendMove(board, frame, move, m, tt, hashMove, hashMoveIsCapture, singular, depth, beta, newDepth,
                     singularQuietReduce, result))
        return result;
    }

    // Step 21.6. Make the move.
    const StyleState style = makeSearchMove(board, thread, frame, move, m, st);

    // Step 21.7. Late-move reduction: search the late moves less deep first.
    const int threshold =
        thread.styleTier == 2 ? (kPv ? evenTierThresholdPv(rootNode, bestValue) : evenTierThresholdZeroWindow())
                              : depthScaledThreshold(thread.iterationDepth, ply);
    const Value capturedValueEg = pieceValues[EG][board.capturedPiece()];
    const bool reduce =
        !fullDepthThread && lmrDepthAllows(depth) && moveCount > experience.count && moveCount > threshold &&
        (!rootNode || thread.rootBestMoveCount(move) == 0) &&
        (!m.captureOrPromotion || (!kPv && cutNode) ||
         captureReduced(moveCountPruning, frame->staticEval, capturedValueEg, alpha, thread.hashHitAverage));
    int r = 0;
    if (reduce) {
      r = commonReduction(board, thread, frame, rows, us, move, m, claim, improving, depth, moveCount, alpha,
                          hashMoveIsCapture, capturedValueEg);
      if constexpr (kPv) {
        r += -2 + moveCountPruning - singularQuietReduce;
        if (!m.captureOrPromotion && escapesCapture(board, move, m))
          r += escapeReductionPv(typeOf(m.movedPiece) == PAWN);
      } else {
        r += -2 * ttPv + (moveCountPruning && !ttPv) - singularQuietReduce * (1 + ttPv);
        r += cutNodeSecondMoveReduction(cutNode, depth, moveCount, inCheck);
        if (!m.captureOrPromotion) {
          if (cutNode)
            r += 2;
          else if (escapesCapture(board, move, m))
            r += escapeReductionZeroWindow(ttPv, typeOf(m.movedPiece) == PAWN);
        }
      }
    }

    // Step 21.8. Full depth with a zero window after a reduced search that
    // beat alpha, or for an unreduced move (on the principal variation for
    // every move but the first); a reduced quiet move learns from it.
    Value v = searchMadeMove(board, frame, move, m, alpha, newDepth, reduce, r,
                             !kPv || moveCount > 1 || fullDepthThread, kPv || !cutNode);

    // Step 21.9. On the principal variation the first move and every move
    // inside the window get the full window.
    if constexpr (kPv) {
      if (moveCount == 1 || (v > alpha && (rootNode || v < beta))) {
        (frame + 1)->line = childLine;
        childLine[0] = MOVE_NONE;
        v = -alphaBeta<true>(board, frame + 1, -beta, -alpha, newDepth, false);
      }
    }

    // Step 21.10. Take the move back; after a stop nothing here counts.
    if (takeBackMove(board, thread, move, style))
      return kValueZero;

    // Step 21.11. Root moves keep their score and line.
    if (rootNode) {
      RootCandidate& c = *std::find(thread.rootCandidates.begin(), thread.rootCandidates.end(), move);
      if (moveCount == 1 || v > alpha) {
        c.score = v;
        c.selectiveDepth = thread.selectiveDepth;
        c.line.resize(1);
        if (const Move* pv = (frame + 1)->line)
          for (; *pv != MOVE_NONE; ++pv)
            c.line.push_back(*pv);
        if (moveCount > 1)
          thread.bestMoveChangeCount.fetch_add(1, std::memory_order_relaxed);
      } else
        c.score = -kValueInfinite;
    }

    // Step 21.12. A new best move; beating beta ends the loop (in a
    // zero-window node beating alpha does).
    if (v > bestValue) {
      bestValue = v;
      if (v > alpha) {
        bestMove = move;
        if (kPv && !rootNode)
          setLine(frame->line, move, (frame + 1)->line);
        if (kPv && v < beta)
          alpha = v;
        else {
          frame->historyScore = 0;
          break;
        }
      }
    }

    // Step 21.13. Remember the other moves for their penalties.
    if (move != bestMove)
      searched.remember(move, m.captureOrPromotion);
  }

  // Step 22. Mate, stalemate, rewards and the stored result.
  if (!moveCount) {
    if (excludedMove)
      return std::min(maxValue, alpha);
    bestValue = inCheck ? matedIn(ply) : kValueDraw;
  } else
    rewardSearchedMoves(board, frame, bestMove, bestValue, beta, previousSquare, searched, depth,
                        (kPv || depth >= kFollowUpRewardMinDepth) && !priorCapture);

  bestValue = std::min(bestValue, maxValue);

  // The root stores only its first line's result; a singular search nothing.
  if (!excludedMove && !(rootNode && thread.lineIndex))
    tt.entry->store(tt.key, valueToHash(bestValue, ply), pvFlag,
                    bestValue >= beta ? BoundLower : kPv && bestMove ? BoundExact : BoundUpper, depth, bestMove,
                    frame->staticEval);
  return bestValue;
}

}  // namespace

Value searchPv(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  return alphaBeta<true>(board, frame, alpha, beta, depth, false);
}

Value searchZeroWindow(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth, bool cutNode) {
  return alphaBeta<false>(board, frame, alpha, beta, depth, cutNode);
}

// ---------------------------------------------------------------------------
// Quiescence

namespace {

// The "Opening variety" bonus: a small random lift of results that are not
// clearly bad, while most pawns are still on the board. Only evaluations are
// lifted, and never past the evaluation range: a mate or tablebase score
// keeps its exact distance, and no value reaches the window bounds.
inline Value withOpeningVariety(const Board& b, Value bestValue) {
  if (openingVariety && bestValue + openingVariety * kPawnValueEg / 100 >= 0 && bestValue <= kValueEvalLimit &&
      b.count(W_PAWN) + b.count(B_PAWN) >= kOpeningVarietyMinPawns)
    bestValue = std::min(bestValue + std::rand() % (openingVariety + 1), kValueEvalLimit);
  return bestValue;
}

// Whether a pawn move lands on the sixth rank or beyond: never futile.
inline bool isAdvancedPawnPush(const Board& b, Move m) {
  return typeOf(b.movedPiece(m)) == PAWN && relativeRank(b.sideToMove, toSquare(m)) >= RANK_6;
}

// Both quiescence nodes. The principal-variation twin (kPv) keeps a line,
// raises alpha by the stand pat and stores exact results; the zero-window
// twin ends at a deep enough stored value and stops at the first move that
// beats alpha.
template <bool kPv>
Value quiesce(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  Thread& thread = ownerOf(board);
  const int ply = frame->ply;
  const Value alphaAtEntry = alpha;

  // Step 1. Node set-up; only the principal variation keeps a line.
  [[maybe_unused]] Move childLine[kPv ? kLineCapacity : 1];
  if constexpr (kPv) {
    (frame + 1)->line = childLine;
    frame->line[0] = MOVE_NONE;
  }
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

  // Step 3. Transposition table; off the principal variation a stored value
  // deep enough ends the node, unless an unavoidable repetition may change it.
  const Key key = board.key();
  bool hit;
  HashEntry* entry = transpositionTable.lookup(key, hit);
  const Value ttValue = hit ? valueFromHash(entry->value(), ply, board.halfmoveClock()) : kValueNone;
  const Move hashMove = hit ? entry->move() : MOVE_NONE;
  const bool pvHit = hit && entry->isPv();
  const int ttDepth = inCheck || depth >= 0 ? 0 : -1;

  if constexpr (!kPv) {
    if (ttValue != kValueNone && entry->depth() >= ttDepth &&
        (entry->bound() & (ttValue >= beta ? BoundLower : BoundUpper)) &&
        (thread.moderateEval || !board.hasUpcomingRepetition(ply)))
      return ttValue;
  }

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
    if constexpr (kPv)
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
    const Value v = -quiesce<kPv>(board, frame + 1, -beta, -alpha, depth - 1);
    board.unmakeMove(move);
    restoreStyle(thread, style);

    // Step 6.6. A new best move; off the principal variation any move that
    // beats alpha is a fail high.
    if (v > bestValue) {
      bestValue = v;
      if (v > alpha) {
        bestMove = move;
        if constexpr (kPv)
          setLine(frame->line, move, (frame + 1)->line);
        if (!kPv || v >= beta)
          break;
        alpha = v;
      }
    }
  }

  // Step 7. The opening-variety bonus.
  bestValue = withOpeningVariety(board, bestValue);

  // Step 8. No evasion: mated.
  if (inCheck && bestValue == -kValueInfinite)
    return matedIn(ply);

  // Step 9. Store the result; only the principal variation knows exact values.
  const Bound bound = bestValue >= beta                 ? BoundLower
                      : kPv && bestValue > alphaAtEntry ? BoundExact
                                                        : BoundUpper;
  entry->store(key, valueToHash(bestValue, ply), pvHit, bound, ttDepth, bestMove, frame->staticEval);
  return bestValue;
}

}  // namespace

Value quiescePv(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  return quiesce<true>(board, frame, alpha, beta, depth);
}

Value quiesceZeroWindow(Board& board, SearchStackFrame* frame, Value alpha, Value beta, int depth) {
  return quiesce<false>(board, frame, alpha, beta, depth);
}
