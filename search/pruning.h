// The pruning, reduction and extension rules of the alpha-beta nodes, each as
// a small function of the numbers it compares. The nodes (search/search.cpp)
// gather those numbers from the board, the frames and the thread and call
// these; the constants themselves stay in search/params.h.
//
// Pure functions without state: any thread may call them. Values are internal
// units (a pawn is 126 in the middle game, 208 in the end game); "improving"
// and similar flags count as 0 or 1 in the formulas.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "board/bitboard.h"
#include "board/types.h"
#include "search/params.h"

// ---------------------------------------------------------------------------
// Before the move loop

// Razoring: at the last ply, an evaluation this far below alpha is left to
// the quiescence search.
constexpr bool razors(int depth, Value eval, Value alpha) {
  return depth == 1 && eval <= alpha - params::kRazorMargin;
}

// Futility: an evaluation so far above beta that the last plies cannot bring
// it down (a known win is searched all the same).
constexpr bool futilityCut(Value eval, Value beta, int depth, bool improving) {
  return depth <= params::kFutilityMaxDepth && eval - params::kFutilityMarginPerDepth * (depth - improving) >= beta &&
         eval < kValueKnownWin;
}

// Null move: the static evaluation must reach beta less a margin that shrinks
// with depth; `offset` is the node kind's share of it (see below).
constexpr bool nullMoveStaticEvalHolds(Value staticEval, Value beta, int depth, bool improving, int offset) {
  return staticEval >= beta - params::kNullEvalPerDepth * depth - params::kNullEvalImproving * improving + offset;
}
constexpr int nullMoveOffsetPv() { return params::kNullEvalOffsetPv; }
constexpr int nullMoveOffsetZeroWindow(bool ttPv) { return params::kNullEvalTtPv * ttPv + params::kNullEvalOffset; }

// The previous move's history score: a quiet move that looked very good is
// not answered with a null move.
constexpr bool nullMoveAfterParentHistory(int parentHistoryScore) {
  return parentHistoryScore <= params::kNullMaxParentHistory;
}

// Outside moderate positions late iterations pass only with enough legal moves.
constexpr bool nullMoveCountsLegalMoves(bool moderateEval, int iterationDepth) {
  return !moderateEval && iterationDepth > params::kSiegeMinIteration;
}
constexpr bool nullMoveHasEnoughMoves(size_t legalMoves) { return legalMoves >= size_t(params::kNullMinLegalMoves); }

// How much shallower the null-move search is: more with depth and with the
// evaluation's lead over beta (that part capped).
constexpr int nullMoveReduction(int depth, Value eval, Value beta) {
  return (params::kNullReductionBase + params::kNullReductionPerDepth * depth) / params::kNullReductionDivisor +
         std::min((eval - beta) / params::kNullReductionEvalDivisor, params::kNullReductionEvalCap);
}

// A null move that holds is trusted without a search of its own inside a
// verification, and at moderate depths with a beta that is no known result.
inline bool nullMoveTrusted(int nullVerifyMinPly, Value beta, int depth) {
  return nullVerifyMinPly != 0 ||
         (std::abs(beta) <= params::kValueKnownWinLimit && depth < params::kNullVerifyMinDepth);
}

// The verification search forbids null moves of the verified side down to this ply.
constexpr int nullVerificationPly(int ply, int depth, int reduction) {
  return ply + params::kNullVerifyShareNum * (depth - reduction) / params::kNullVerifyShareDen;
}

// ProbCut: a capture that beats this value in a shallow search would beat beta.
constexpr Value probCutBeta(Value beta, bool improving) {
  return beta + params::kProbCutMargin - params::kProbCutImproving * improving;
}
inline bool probCutApplies(int depth, Value beta) {
  return depth >= params::kProbCutMinDepth && std::abs(beta) <= kValueEvalLimit;
}
// A stored value of at least this depth decides ProbCut on its own.
constexpr bool probCutHashDecides(int entryDepth, int depth) {
  return entryDepth >= depth - params::kProbCutHashDepthSlack;
}
constexpr int probCutTries(bool cutNode) { return 2 + 2 * cutNode; }
constexpr int probCutDepth(int depth) { return depth - params::kProbCutDepthReduction; }
constexpr int probCutStoreDepth(int depth) { return depth - params::kProbCutHashDepthSlack; }

// ---------------------------------------------------------------------------
// Move-count pruning and shallow pruning in the move loop

// Moves after this many are late enough to skip the quiet ones.
constexpr int plainMoveCountLimit(int depth, bool improving) {
  return (depth * depth + params::kMoveCountBase) / (2 - improving);
}
// The same, with the static evaluation's lead over beta, for a node that is
// not in check and excludes no move.
constexpr int wideMoveCountLimit(int plainLimit, Value staticEval, Value beta) {
  return plainLimit + std::max(0, staticEval - beta) / params::kMoveCountEvalDivisor;
}

// The depth a late move would be searched at after its base reduction.
constexpr int lmrDepthOf(int depth, int baseReduction) { return std::max(depth - 1 - baseReduction, 0); }

// A quiet move the follow-up histories one and two plies back both dislike;
// a parent that was a good or a first move allows one ply more.
constexpr bool quietHistoryPrunes(int lmrDepth, int parentHistoryScore, int parentMoveCount, int row0, int row1) {
  return lmrDepth < params::kQuietHistoryPruneDepth + (parentHistoryScore > 0 || parentMoveCount == 1) && row0 < 0 &&
         row1 < 0;
}

// A quiet move that even with a good history cannot lift the static
// evaluation to alpha; close positions look deeper.
constexpr bool quietFutilityPrunes(int lmrDepth, bool closeEval, bool inCheck, Value staticEval, Value alpha, int row0,
                                   int row1, int row3, int row5) {
  return lmrDepth < (closeEval ? params::kQuietFutilityDepthClose : params::kQuietFutilityDepth) && !inCheck &&
         staticEval + params::kQuietFutilityBase + params::kQuietFutilityPerDepth * lmrDepth <= alpha &&
         row0 + row1 + row3 + row5 / 2 < params::kQuietFutilityHistoryLimit;
}

// The exchange a quiet move must not lose more than: grows with the square of
// the depth, less for moves with good follow-up histories.
constexpr int quietSeeThreshold(int lmrDepth, int row0, int row1) {
  return (std::min(lmrDepth, params::kQuietSeeDepthCap) - params::kQuietSeeOffset -
          (row0 + row1) / params::kQuietSeeHistoryDivisor) *
         lmrDepth * lmrDepth;
}

// A capture with a bad capture history at the last plies.
constexpr bool captureHistoryPrunes(int lmrDepth, int captureHistory) { return lmrDepth == 0 && captureHistory < 0; }

// A capture of a piece worth no more than the capturer whose gain still
// leaves the static evaluation below alpha.
constexpr bool captureFutilityPrunes(int lmrDepth, bool inCheck, Value staticEval, Value alpha, Value moverMg,
                                     Value victimMg) {
  return lmrDepth < params::kCaptureFutilityDepth && moverMg >= victimMg && !inCheck &&
         staticEval + params::kCaptureFutilityBase + params::kCaptureFutilityPerDepth * lmrDepth + victimMg <= alpha;
}

// The exchange a capture, promotion or check must not lose more than.
constexpr int captureSeeThreshold(int depth) { return params::kCaptureSeePerDepth * depth; }

// ---------------------------------------------------------------------------
// Extensions

// A singular search is worth it deep enough, for a stored value that is no
// known result, from an entry nearly as deep as the node.
inline bool singularDepthAndValue(int depth, Value ttValue) {
  return depth >= params::kSingularMinDepth && std::abs(ttValue) <= params::kValueKnownWinLimit;
}
constexpr bool singularEntryFits(bool lowerBound, int entryDepth, int depth) {
  return lowerBound && entryDepth >= depth - params::kSingularHashDepthSlack;
}
// The value the other moves must stay below, and the depth they are searched
// at. A former principal-variation node (ttPv) widens the margin and deepens
// the search; the principal-variation node itself uses the plain values.
constexpr Value singularBeta(Value ttValue, int depth, bool ttPv) { return ttValue - ((4 + ttPv) * depth) / 2; }
constexpr int singularDepth(int depth, bool ttPv) { return (depth - 1 + 3 * ttPv) / 2; }
// The depth of the multi-cut search when the stored value itself beats beta.
constexpr int multiCutDepth(int depth) { return (depth + 3) / 2; }

// The move into this node took a piece, not a pawn, with little material left.
constexpr bool lastCaptureExtends(Value capturedEg, Value nonPawnMaterial) {
  return capturedEg > kPawnValueEg && nonPawnMaterial <= params::kLastCaptureMaxMaterial;
}
// Castling to a wing with few pieces besides pawns.
constexpr bool castlingExtends(int piecesOnWing) { return piecesOnWing <= params::kCastlingExtensionMaxPieces; }
// Near the fifty-move limit, a hash move that resets the counter gets two plies.
constexpr bool shuffleExtends(int halfmoveClock, bool captureOrPromotion, bool pawnMove) {
  return halfmoveClock >= params::kShuffleExtensionMinClock && (captureOrPromotion || pawnMove);
}

// ---------------------------------------------------------------------------
// Late-move reductions

constexpr bool lmrDepthAllows(int depth) { return depth >= params::kLmrMinDepth; }

// Moves up to this count are not reduced, outside the even style tier:
// floor(log2(max(1, (iterationDepth - 2 * ply) / 8))) + 1.
inline int depthScaledThreshold(int iterationDepth, int ply) {
  const int share = std::max(1, (iterationDepth - 2 * ply) / 8);
  return int(msb(Bitboard(share))) + 1;
}
// In the even tier: one move, plus two at the root and two more while the
// best value is a draw, in the principal-variation node.
constexpr int evenTierThresholdPv(bool rootNode, Value bestValue) {
  return 1 + 2 * rootNode + 2 * (bestValue >= -1 && bestValue <= 1);
}
constexpr int evenTierThresholdZeroWindow() { return 1; }

// A capture or promotion is reduced only when the move count prunes, when it
// cannot lift the static evaluation to alpha, or while few positions hit the table.
constexpr bool captureReduced(bool moveCountPruning, Value staticEval, Value capturedEg, Value alpha,
                              uint64_t hashHitAverage) {
  return moveCountPruning || staticEval + capturedEg <= alpha || hashHitAverage <= params::kHashHitLowAverage;
}

// Many table hits: one ply less.
constexpr int hashHitReduction(uint64_t hashHitAverage) { return -(hashHitAverage >= params::kHashHitHighAverage); }
// A parent that searched many moves: one ply less.
constexpr int parentMoveCountReduction(int parentMoveCount) { return -(parentMoveCount > params::kParentManyMoves); }
// The second move of a shallow cut node, not in check: one ply less.
constexpr int cutNodeSecondMoveReduction(bool cutNode, int depth, int moveCount, bool inCheck) {
  return -(cutNode && depth <= params::kCutNodeSecondMoveMaxDepth && moveCount == 2 && !inCheck);
}

// The history score of a quiet move: its quiet history and the follow-up
// rows one, two and four plies back, less an offset.
constexpr int historyScoreOf(int quietHistory, int row0, int row1, int row3) {
  return quietHistory + row0 + row1 + row3 - params::kHistoryScoreOffset;
}
// The reduction a quiet move's history score adds: one less for a good score
// after a bad parent, one more for a bad score after a good parent, then the
// score itself in units of 14884.
constexpr int historyReduction(int historyScore, int parentHistoryScore) {
  const int step = historyScore >= params::kHistoryScoreGood && parentHistoryScore < params::kParentHistoryBad ? -1
                   : parentHistoryScore >= params::kParentHistoryGood && historyScore < params::kHistoryScoreBad
                       ? 1
                       : 0;
  return step - historyScore / params::kHistoryScoreDivisor;
}

// A quiet move that escapes a capture is reduced less: by three plies (two for
// a pawn) in the principal-variation node, by 2 + ttPv (1 + ttPv) elsewhere.
constexpr int escapeReductionPv(bool pawnMove) { return pawnMove ? -2 : -3; }
constexpr int escapeReductionZeroWindow(bool ttPv, bool pawnMove) { return -(2 + ttPv) + pawnMove; }

// A capture or promotion: one more at shallow depth after the first two
// moves, one more when, not checking, it cannot reach alpha by a margin.
constexpr int captureReduction(int depth, int moveCount, bool givesCheck, Value staticEval, Value capturedEg,
                               Value alpha) {
  return (depth <= params::kCaptureReductionMaxDepth && moveCount > 2) +
         (!givesCheck && staticEval + capturedEg + params::kCaptureReductionPerDepth * depth <= alpha);
}

// The depth of the reduced search: at least one ply, never deeper than the full one.
constexpr int reducedDepth(int newDepth, int reduction) { return std::clamp(newDepth - reduction, 1, newDepth); }
