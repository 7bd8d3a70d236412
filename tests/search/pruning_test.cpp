// The pruning, reduction and extension rules, each on both sides of every
// margin. The expected numbers are written out here, never taken from
// search/params.h, so that a wrong constant fails.
#include "search/pruning.h"

#include <gtest/gtest.h>

#include "board/bitboard.h"

namespace {

// The depth test is an equality, not an upper bound: depths 2 and 0 are both refused with an
// evaluation of -5000, far below any margin. At depth 1 the edge is inclusive, so eval 90 against
// alpha 600 razors (600 - 510 = 90) and 91 does not.
TEST(Razoring, OnlyAtTheLastPlyAndFiveHundredTenBelowAlpha) {
  struct {
    int depth;
    Value eval, alpha;
    bool razors;
  } cases[] = {
      {1, -510, 0, true},   {1, -509, 0, false}, {1, 90, 600, true},     {1, 91, 600, false},
      {2, -5000, 0, false}, {0, -5000, 0, false}, {1, -31000, 31000, true},
  };
  // All rows share this one expectation, so the streamed inputs are what identifies a failing row.
  // The loops below do the same.
  for (const auto& c : cases)
    EXPECT_EQ(razors(c.depth, c.eval, c.alpha), c.razors) << c.depth << " " << c.eval << " " << c.alpha;
}

// The cut needs eval - 223 x (depth - improving) >= beta. With eval -100 at depth 5 the margin is
// 1115, so beta -1215 cuts and -1214 does not. The rows with 9999 at depth 8 and 10000 at depth 7
// would clear the margin easily (1784 and 1561), so they isolate the depth bound and the known-win
// bound.
TEST(Futility, TwoHundredTwentyThreePerPlyUpToDepthSeven) {
  struct {
    Value eval, beta;
    int depth;
    bool improving, cuts;
  } cases[] = {
      {223, 0, 1, false, true},  {222, 0, 1, false, false},
      {0, 0, 1, true, true},     {-1, 0, 1, true, false},  // improving: one ply less of margin
      {1561, 0, 7, false, true}, {1560, 0, 7, false, false},
      {1338, 0, 7, true, true},  {1337, 0, 7, true, false},
      {9999, 0, 8, false, false},                                  // too deep
      {9999, 0, 7, false, true}, {10000, 0, 7, false, false},      // a known win is searched
      {-100, -1215, 5, false, true}, {-100, -1214, 5, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(futilityCut(c.eval, c.beta, c.depth, c.improving), c.cuts)
        << c.eval << " " << c.beta << " " << c.depth << " " << c.improving;
}

// The three offsets are pinned first, and the table then passes them as literals. A wrong offset
// therefore fails only the first checks, while a wrong slope per ply or improving term fails in
// the table. For example, beta 100 at depth 8, improving, with offset 266 gives 100 - 240 - 28 +
// 266 = 98, and the bound itself still holds.
TEST(NullMove, StaticEvaluationMarginByNodeKind) {
  EXPECT_EQ(nullMoveOffsetPv(), 266);
  EXPECT_EQ(nullMoveOffsetZeroWindow(false), 182);
  EXPECT_EQ(nullMoveOffsetZeroWindow(true), 266);
  struct {
    Value staticEval, beta;
    int depth;
    bool improving;
    int offset;
    bool holds;
  } cases[] = {
      // beta - 30 x depth - 28 x improving + offset
      {152, 0, 1, false, 182, true},  {151, 0, 1, false, 182, false},
      {124, 0, 1, true, 182, true},   {123, 0, 1, true, 182, false},
      {-118, 0, 10, false, 182, true}, {-119, 0, 10, false, 182, false},
      {236, 0, 1, false, 266, true},  {235, 0, 1, false, 266, false},
      {98, 100, 8, true, 266, true},  {97, 100, 8, true, 266, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nullMoveStaticEvalHolds(c.staticEval, c.beta, c.depth, c.improving, c.offset), c.holds)
        << c.staticEval << " " << c.beta << " " << c.depth << " " << c.improving << " " << c.offset;
}

TEST(NullMove, ParentHistoryAndLegalMoveConditions) {
  // The parent history limit is a strict upper bound with no lower one: 22977 is already too much,
  // and any very negative value passes.
  EXPECT_TRUE(nullMoveAfterParentHistory(22976));
  EXPECT_FALSE(nullMoveAfterParentHistory(22977));
  EXPECT_TRUE(nullMoveAfterParentHistory(-50000));

  // Only outside moderate positions from iteration 11 on, and then six moves are enough.
  EXPECT_FALSE(nullMoveCountsLegalMoves(false, 10));
  EXPECT_TRUE(nullMoveCountsLegalMoves(false, 11));
  // Iteration 30 is well past the limit of 11, so only the first argument can make this false.
  EXPECT_FALSE(nullMoveCountsLegalMoves(true, 30));
  EXPECT_FALSE(nullMoveHasEnoughMoves(5));
  EXPECT_TRUE(nullMoveHasEnoughMoves(6));
}

// Both divisions truncate separately before the sum, and only the lead over beta is capped. Depth
// 13 with a lead of 900 gives 1740 / 213 = 8, plus 900 / 192 = 4 cut down to 3, so 11.
TEST(NullMove, ReductionGrowsWithDepthAndLeadOverBeta) {
  struct {
    int depth;
    Value eval, beta;
    int reduction;
  } cases[] = {
      // (817 + 71 x depth) / 213 + min((eval - beta) / 192, 3)
      {1, 0, 0, 4},     {2, 0, 0, 4},      {3, 0, 0, 4},      {4, 0, 0, 5},       {7, 0, 0, 6},
      {8, 0, 0, 6},     {10, 0, 0, 7},     {20, 0, 0, 10},    {1, 191, 0, 4},     {1, 192, 0, 5},
      {1, 383, 0, 5},   {1, 384, 0, 6},    {1, 576, 0, 7},    {1, 5000, 0, 7},    {13, 1000, 100, 11},
      // Deep enough for one point more or less per ply to cross a multiple of 213.
      {36, 0, 0, 15},   {37, 0, 0, 16},
  };
  // Depths 36 and 37 bracket the slope of 71. With 72 per ply, depth 36 would give 3409 / 213 = 16
  // instead of 15; with 70, depth 37 would give 3407 / 213 = 15 instead of 16.
  for (const auto& c : cases)
    EXPECT_EQ(nullMoveReduction(c.depth, c.eval, c.beta), c.reduction) << c.depth << " " << c.eval << " " << c.beta;
}

// A nonzero verifyMinPly accepts the result whatever the depth and beta, as the last two rows
// show. With zero, both limits must hold: depth below 13 and beta strictly between -10000 and
// 10000. Depth 1 with beta -10000 fails on beta alone.
TEST(NullMove, VerificationFromDepthThirteenOrForKnownResults) {
  struct {
    int verifyMinPly;
    Value beta;
    int depth;
    bool trusted;
  } cases[] = {
      {0, 0, 12, true},       {0, 0, 13, false},       {0, 9999, 12, true},  {0, 10000, 12, false},
      {0, -9999, 12, true},   {0, -10000, 1, false},   {5, 0, 13, true},     {5, 20000, 20, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nullMoveTrusted(c.verifyMinPly, c.beta, c.depth), c.trusted)
        << c.verifyMinPly << " " << c.beta << " " << c.depth;
  // ply + 3 x (depth - R) / 4, toward zero.
  EXPECT_EQ(nullVerificationPly(10, 13, 8), 13);
  // This case fixes the order of the arithmetic: 3 x 6 / 4 = 4 gives ply 14, whereas dividing
  // first would give 3 x (6 / 4) = 3 and ply 13. The case with depth 13 comes out as 13 either
  // way.
  EXPECT_EQ(nullVerificationPly(10, 14, 8), 14);
  EXPECT_EQ(nullVerificationPly(0, 20, 10), 7);
}

TEST(ProbCut, MarginDepthAndTries) {
  // Passing true narrows the margin by 49, and the margin is added to beta whatever its sign: -300
  // + 127 = -173.
  EXPECT_EQ(probCutBeta(0, false), 176);
  EXPECT_EQ(probCutBeta(0, true), 127);
  EXPECT_EQ(probCutBeta(-300, true), -173);

  // Depth has only a lower limit of 5, while beta is bounded symmetrically: 31507 and -31507 are
  // accepted, and one point further out on either side is not.
  struct {
    int depth;
    Value beta;
    bool applies;
  } cases[] = {{4, 0, false}, {5, 0, true}, {5, 31507, true}, {5, 31508, false}, {5, -31507, true}, {5, -31508, false}};
  for (const auto& c : cases)
    EXPECT_EQ(probCutApplies(c.depth, c.beta), c.applies) << c.depth << " " << c.beta;

  // A difference of three plies is still accepted, four is not. The store depth below keeps the
  // same distance, 9 - 3 = 6, one ply more than the depth of 5 that probCutDepth gives.
  EXPECT_TRUE(probCutHashDecides(7, 10));
  EXPECT_FALSE(probCutHashDecides(6, 10));
  EXPECT_EQ(probCutTries(false), 2);
  EXPECT_EQ(probCutTries(true), 4);
  EXPECT_EQ(probCutDepth(9), 5);
  EXPECT_EQ(probCutStoreDepth(9), 6);
}

// An improving node gets 3 + depth x depth, any other node half of that, rounded down. Depth 2
// gives 7 and 7 / 2 = 3. The halving must come after the addition: 3 + 4 / 2 would be 5.
TEST(MoveCountPruning, LimitFromDepthSquaredAndTheLeadOverBeta) {
  struct {
    int depth;
    bool improving;
    int limit;
  } cases[] = {{1, false, 2}, {1, true, 4}, {2, false, 3}, {2, true, 7}, {3, false, 6}, {7, false, 26}, {7, true, 52}};
  for (const auto& c : cases)
    EXPECT_EQ(plainMoveCountLimit(c.depth, c.improving), c.limit) << c.depth << " " << c.improving;
  // Plus max(0, staticEval - beta) / 64.
  EXPECT_EQ(wideMoveCountLimit(10, 63, 0), 10);
  EXPECT_EQ(wideMoveCountLimit(10, 64, 0), 11);
  EXPECT_EQ(wideMoveCountLimit(10, 127, 0), 11);
  EXPECT_EQ(wideMoveCountLimit(10, 128, 0), 12);
  // A deficit must not tighten the limit. Without the floor at zero, -500 / 64 = -7 would leave
  // only 3 moves.
  EXPECT_EQ(wideMoveCountLimit(10, -500, 0), 10);
}

TEST(ShallowPruning, LmrDepthIsNeverNegative) {
  // The result is depth - reduction - 1, here 10 - 3 - 1 = 6. The next case reaches zero exactly,
  // and the last one, 3 - 5 - 1 = -3, needs the clamp.
  EXPECT_EQ(lmrDepthOf(10, 3), 6);
  EXPECT_EQ(lmrDepthOf(3, 2), 0);
  EXPECT_EQ(lmrDepthOf(3, 5), 0);
}

// The base rule prunes below lmrDepth 4, and each exception moves that to below 5. Zero in either
// row is enough to keep the move, since the comparison with zero is strict.
TEST(ShallowPruning, QuietMovesWithBadFollowUpHistories) {
  struct {
    int lmrDepth, parentHistory, parentMoveCount, row0, row1;
    bool prunes;
  } cases[] = {
      {3, 0, 2, -1, -1, true},   {4, 0, 2, -1, -1, false},
      {4, 1, 2, -1, -1, true},   {5, 1, 2, -1, -1, false},  // a good parent allows one ply more
      {4, 0, 1, -1, -1, true},   {5, 0, 1, -1, -1, false},  // so does a first move
      {0, 0, 2, 0, -1, false},   {0, 0, 2, -1, 0, false},   // both rows must be negative
  };
  for (const auto& c : cases)
    EXPECT_EQ(quietHistoryPrunes(c.lmrDepth, c.parentHistory, c.parentMoveCount, c.row0, c.row1), c.prunes)
        << c.lmrDepth << " " << c.parentHistory << " " << c.parentMoveCount << " " << c.row0 << " " << c.row1;
}

// Three independent conditions must hold together: the depth limit, the evaluation margin and the
// history sum. Rows that test one of them give the others plenty of room, such as staticEval -5000
// in the history rows. With row5 at 14751 the half truncates to 7375, for a sum of 27375, just
// under the limit; rounding up would refuse it.
TEST(ShallowPruning, QuietFutility) {
  struct {
    int lmrDepth;
    bool closeEval, inCheck;
    Value staticEval, alpha;
    int row0, row1, row3, row5;
    bool prunes;
  } cases[] = {
      // staticEval + 283 + 170 x lmrDepth <= alpha
      {0, false, false, 0, 283, 0, 0, 0, 0, true},      {0, false, false, 0, 282, 0, 0, 0, 0, false},
      {2, false, false, -100, 523, 0, 0, 0, 0, true},   {2, false, false, -100, 522, 0, 0, 0, 0, false},
      {3, false, false, -5000, 0, 0, 0, 0, 0, false},   // depth limit 3 without a close evaluation
      {6, true, false, -5000, 0, 0, 0, 0, 0, true},     {7, true, false, -5000, 0, 0, 0, 0, 0, false},
      {0, false, true, -5000, 0, 0, 0, 0, 0, false},    // never in check
      // row0 + row1 + row3 + row5 / 2 < 27376
      {0, false, false, -5000, 0, 20000, 7375, 0, 0, true},
      {0, false, false, -5000, 0, 20000, 7376, 0, 0, false},
      {0, false, false, -5000, 0, 20000, 0, 0, 14751, true},
      {0, false, false, -5000, 0, 20000, 0, 7000, 752, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quietFutilityPrunes(c.lmrDepth, c.closeEval, c.inCheck, c.staticEval, c.alpha, c.row0, c.row1, c.row3,
                                  c.row5),
              c.prunes)
        << c.lmrDepth << " " << c.closeEval << " " << c.staticEval << " " << c.alpha << " " << c.row0 << " "
        << c.row1 << " " << c.row3 << " " << c.row5;
}

// The cap at 18 applies to the first factor only, never to the square. At lmrDepth 19 that gives
// (18 - 29) x 361 = -3971; uncapped it would be -3610. The rows are summed before the division,
// and better histories lower the threshold, so the move may lose more material.
TEST(ShallowPruning, QuietExchangeThreshold) {
  struct {
    int lmrDepth, row0, row1, threshold;
  } cases[] = {
      // (min(lmrDepth, 18) - 29 - (row0 + row1) / 8192) x lmrDepth^2
      {0, 0, 0, 0},          {1, 0, 0, -28},        {2, 0, 0, -108},     {5, 0, 0, -600},
      {18, 0, 0, -3564},     {19, 0, 0, -3971},     {2, 8191, 0, -108},  {2, 8192, 0, -112},
      {2, -8192, 0, -104},   {3, 8192, 8192, -252},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quietSeeThreshold(c.lmrDepth, c.row0, c.row1), c.threshold) << c.lmrDepth << " " << c.row0;
}

TEST(ShallowPruning, CapturesByHistoryFutilityAndExchange) {
  // History prunes a capture only at lmrDepth 0 and only when strictly negative; at lmrDepth 1
  // even -1000 is not enough.
  EXPECT_TRUE(captureHistoryPrunes(0, -1));
  EXPECT_FALSE(captureHistoryPrunes(0, 0));
  EXPECT_FALSE(captureHistoryPrunes(1, -1000));

  // The row with alpha 2415 meets the margin exactly (169 + 1220 + 1026), so it is refused only
  // because the capturer's 781 is less than the victim's 1026. The last two rows are far below
  // alpha too and isolate the depth limit and the check.
  struct {
    int lmrDepth;
    bool inCheck;
    Value staticEval, alpha, moverMg, victimMg;
    bool prunes;
  } cases[] = {
      // staticEval + 169 + 244 x lmrDepth + MG[victim] <= alpha, the capturer worth at least the victim
      {0, false, 0, 295, 126, 126, true},     {0, false, 0, 294, 126, 126, false},
      {5, false, 0, 2415, 781, 1026, false},  // a victim worth more is never futile
      {5, false, 0, 2170, 825, 781, true},    {5, false, 0, 2169, 825, 781, false},
      {6, false, -9000, 0, 2538, 126, false}, // from lmrDepth 6 on
      {0, true, -9000, 0, 2538, 126, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captureFutilityPrunes(c.lmrDepth, c.inCheck, c.staticEval, c.alpha, c.moverMg, c.victimMg), c.prunes)
        << c.lmrDepth << " " << c.staticEval << " " << c.alpha << " " << c.moverMg << " " << c.victimMg;

  // The threshold is linear here, 221 per ply, unlike the quadratic one for quiet moves.
  EXPECT_EQ(captureSeeThreshold(1), -221);
  EXPECT_EQ(captureSeeThreshold(6), -1326);
}

TEST(Extensions, SingularSearchConditionsAndMargins) {
  EXPECT_FALSE(singularDepthAndValue(6, 0));
  EXPECT_TRUE(singularDepthAndValue(7, 0));
  EXPECT_TRUE(singularDepthAndValue(7, 9999));
  EXPECT_FALSE(singularDepthAndValue(7, 10000));
  EXPECT_TRUE(singularDepthAndValue(7, -9999));
  EXPECT_FALSE(singularDepthAndValue(7, -10000));

  // The flag and the depth are both required. An entry may be up to three plies shallower than the
  // node, and the last case has depth to spare, so only the flag refuses it.
  EXPECT_TRUE(singularEntryFits(true, 7, 10));
  EXPECT_FALSE(singularEntryFits(true, 6, 10));
  EXPECT_FALSE(singularEntryFits(false, 20, 10));

  struct {
    Value ttValue;
    int depth;
    bool ttPv;
    Value beta;
    int searchDepth;
  } cases[] = {
      // ttValue - (4 + ttPv) x depth / 2, (depth - 1 + 3 x ttPv) / 2
      {100, 7, false, 86, 3}, {100, 8, false, 84, 3}, {100, 7, true, 83, 4}, {100, 8, true, 80, 5},
      {-50, 13, true, -82, 7}, {-50, 12, false, -74, 5},
  };
  // Margin and depth truncate on their own. For value 100 at depth 7 with ttPv set, 5 x 7 / 2 = 17
  // leaves 83, and (7 - 1 + 3) / 2 = 4. Halving 200 - 35 as a whole would give 82 instead.
  for (const auto& c : cases) {
    EXPECT_EQ(singularBeta(c.ttValue, c.depth, c.ttPv), c.beta) << c.ttValue << " " << c.depth << " " << c.ttPv;
    EXPECT_EQ(singularDepth(c.depth, c.ttPv), c.searchDepth) << c.depth << " " << c.ttPv;
  }
  // Both depths give 5 because (depth + 3) / 2 rounds down: 10 / 2 and 11 / 2.
  EXPECT_EQ(multiCutDepth(7), 5);
  EXPECT_EQ(multiCutDepth(8), 5);
}

TEST(Extensions, LastCaptureCastlingAndShuffling) {
  // The move into the node took more than a pawn, with at most two rooks' worth of pieces left.
  EXPECT_TRUE(lastCaptureExtends(854, 2552));
  EXPECT_FALSE(lastCaptureExtends(854, 2553));
  EXPECT_FALSE(lastCaptureExtends(208, 0));
  EXPECT_TRUE(lastCaptureExtends(209, 0));

  EXPECT_TRUE(castlingExtends(2));
  EXPECT_FALSE(castlingExtends(3));

  // The first argument must exceed 80, and either flag then suffices. With neither flag, even 99
  // does not extend.
  EXPECT_FALSE(shuffleExtends(80, true, false));
  EXPECT_TRUE(shuffleExtends(81, true, false));
  EXPECT_TRUE(shuffleExtends(81, false, true));
  EXPECT_FALSE(shuffleExtends(99, false, false));
}

TEST(LateMoveReduction, ThresholdsOfTheMoveCount) {
  EXPECT_FALSE(lmrDepthAllows(2));
  EXPECT_TRUE(lmrDepthAllows(3));

  // The inner division truncates before the logarithm. Iteration 40 at ply 4 leaves 32 / 8 = 4 and
  // threshold 3; one ply further leaves 30 / 8 = 3 and threshold 2. At ply 9 of iteration 10 the
  // difference is negative, and the floor of 1 keeps the logarithm defined.
  struct {
    int iterationDepth, ply, threshold;
  } cases[] = {
      // floor(log2(max(1, (iterationDepth - 2 x ply) / 8))) + 1
      {1, 0, 1},  {15, 0, 1}, {16, 0, 2}, {31, 0, 2}, {32, 0, 3}, {63, 0, 3}, {64, 0, 4},
      {40, 4, 3}, {40, 5, 2}, {10, 9, 1}, {245, 0, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(depthScaledThreshold(c.iterationDepth, c.ply), c.threshold) << c.iterationDepth << " " << c.ply;

  // Starting from 1, the flag adds 2 and a second argument of -1, 0 or 1 adds another 2. The two
  // add up, hence 5 when both apply.
  EXPECT_EQ(evenTierThresholdPv(false, 50), 1);
  EXPECT_EQ(evenTierThresholdPv(true, 50), 3);
  EXPECT_EQ(evenTierThresholdPv(false, 1), 3);
  EXPECT_EQ(evenTierThresholdPv(false, -1), 3);
  EXPECT_EQ(evenTierThresholdPv(true, 0), 5);
  EXPECT_EQ(evenTierThresholdPv(false, 2), 1);
  EXPECT_EQ(evenTierThresholdPv(false, -2), 1);
  EXPECT_EQ(evenTierThresholdZeroWindow(), 1);
}

// Any one of three conditions is enough, so each row that expects a reduction satisfies exactly
// one. The evaluation test includes equality (100 + 208 <= 308), while the hash hit average must
// be strictly below 1748992.
TEST(LateMoveReduction, WhichCapturesAreReduced) {
  struct {
    bool moveCountPruning;
    Value staticEval, capturedEg, alpha;
    uint64_t hashHitAverage;
    bool reduced;
  } cases[] = {
      {true, 1000, 0, 0, 3000000, true},
      {false, 100, 208, 308, 3000000, true},  {false, 100, 208, 307, 3000000, false},
      {false, 1000, 0, 0, 1748991, true},     {false, 1000, 0, 0, 1748992, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captureReduced(c.moveCountPruning, c.staticEval, c.capturedEg, c.alpha, c.hashHitAverage), c.reduced)
        << c.moveCountPruning << " " << c.staticEval << " " << c.alpha << " " << c.hashHitAverage;
}

TEST(LateMoveReduction, TermsOfTheReduction) {
  EXPECT_EQ(hashHitReduction(2084864), 0);
  EXPECT_EQ(hashHitReduction(2084865), -1);
  EXPECT_EQ(parentMoveCountReduction(13), 0);
  EXPECT_EQ(parentMoveCountReduction(14), -1);

  // Only the first case meets all four conditions; each of the others changes a single argument,
  // so a dropped condition shows up in its own line.
  EXPECT_EQ(cutNodeSecondMoveReduction(true, 10, 2, false), -1);
  EXPECT_EQ(cutNodeSecondMoveReduction(true, 11, 2, false), 0);
  EXPECT_EQ(cutNodeSecondMoveReduction(true, 10, 3, false), 0);
  EXPECT_EQ(cutNodeSecondMoveReduction(true, 10, 2, true), 0);
  EXPECT_EQ(cutNodeSecondMoveReduction(false, 10, 2, false), 0);

  EXPECT_EQ(escapeReductionPv(false), -3);
  EXPECT_EQ(escapeReductionPv(true), -2);
  EXPECT_EQ(escapeReductionZeroWindow(false, false), -2);
  EXPECT_EQ(escapeReductionZeroWindow(false, true), -1);
  EXPECT_EQ(escapeReductionZeroWindow(true, false), -3);
  EXPECT_EQ(escapeReductionZeroWindow(true, true), -2);

  // Two separate additions are made: one for depth below 8 with more than two moves, which ignores
  // checks, and one for a hopeless evaluation, which a checking move is spared. The last two rows
  // differ only in the check and so give 2 and 1. At depth 8 the margin is 208 + 1704 = 1912.
  struct {
    int depth, moveCount;
    bool givesCheck;
    Value staticEval, capturedEg, alpha;
    int reduction;
  } captures[] = {
      {7, 3, true, 0, 0, 0, 1},          {8, 3, true, 0, 0, 0, 0},         {7, 2, true, 0, 0, 0, 0},
      // staticEval + EG[captured] + 213 x depth <= alpha
      {8, 1, false, 0, 208, 1912, 1},    {8, 1, false, 0, 208, 1911, 0},
      {3, 5, false, -2000, 854, 0, 2},   {3, 5, true, -2000, 854, 0, 1},
  };
  for (const auto& c : captures)
    EXPECT_EQ(captureReduction(c.depth, c.moveCount, c.givesCheck, c.staticEval, c.capturedEg, c.alpha), c.reduction)
        << c.depth << " " << c.moveCount << " " << c.staticEval << " " << c.alpha;

  // The result is clamped between 1 and the given depth: a large reduction never reaches zero, and
  // a negative one never deepens the search.
  EXPECT_EQ(reducedDepth(10, 3), 7);
  EXPECT_EQ(reducedDepth(10, 12), 1);
  EXPECT_EQ(reducedDepth(10, -2), 10);
}

TEST(LateMoveReduction, HistoryScoreOfAQuietMove) {
  // The four inputs count equally and 5287 is subtracted: 10000 - 5287 = 4713. Distinct inputs
  // make a dropped or halved term visible.
  EXPECT_EQ(historyScoreOf(0, 0, 0, 0), -5287);
  EXPECT_EQ(historyScoreOf(1000, 2000, 3000, 4000), 4713);

  // The adjustment for the parent and the division are summed, so they can reinforce each other:
  // 29768 after a parent of -200 gives -1 - 2 = -3. Score -14883 divides to 0 and keeps only the
  // +1, while -14884 divides to -1 and yields 2.
  struct {
    int historyScore, parentHistory, reduction;
  } cases[] = {
      // -1 for a good score (>= -106) after a bad parent (< -104)
      {-106, -105, -1},    {-107, -105, 0},      {-106, -104, 0},
      // +1 for a bad score (< -140) after a good parent (>= -119)
      {-141, -119, 1},     {-140, -119, 0},      {-141, -120, 0},
      // then minus historyScore / 14884, toward zero
      {14883, 0, 0},       {14884, 0, -1},       {-14883, 0, 1},      {-14884, 0, 2},
      {29768, -200, -3},   {-29768, 5000, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(historyReduction(c.historyScore, c.parentHistory), c.reduction)
        << c.historyScore << " " << c.parentHistory;
}

}  // namespace
