// Every tunable constant of the node searches, iterative deepening, the move
// selector and the strength limit, grouped by technique. Values are internal
// units (a pawn is 126 in the middle game, 208 in the end game) unless stated.
//
// Constants only; nothing here has state.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace params {

// Search stack: frames per search, frames above the root, root line length.
constexpr int kStackSize = 256;
constexpr int kFramesAboveRoot = 7;
constexpr int kLineCapacity = kMaxPly + 2;
// Iterative deepening stops after this depth.
constexpr int kMaxIterationDepth = kMaxPly - 1;

// Aspiration windows: from iteration 4 on, a window of +-17 around the line's
// previous score, widened by delta / 4 + 5 after every failure.
constexpr int kAspirationFromIteration = 4;
constexpr Value kAspirationDelta = 17;
constexpr Value kAspirationGrowthBase = 5;
// A half-width at which the window spans every value whatever the score it is
// set around; widening stops there, so the bounds never overflow.
constexpr Value kAspirationDeltaLimit = 2 * kValueInfinite;

// Report pacing: "info" lines during the iteration and "currmove" lines only
// once this many milliseconds have passed.
constexpr int64_t kProgressReportAfterMs = 3000;

// Time control between iterations.
constexpr int kFallingEvalBase = 318;
constexpr int kFallingEvalWeight = 6;
constexpr double kFallingEvalDivisor = 825.0;
constexpr double kFallingEvalMin = 0.5;
constexpr double kFallingEvalMax = 1.5;
constexpr int kStableBestMoveDepths = 9;
constexpr double kStableTimeReduction = 1.92;
constexpr double kUnstableTimeReduction = 0.95;
constexpr double kReductionCarry = 1.47;
constexpr double kReductionScale = 2.32;
constexpr double kAdvanceDepthShare = 0.58;

// Strength limit: the level from "UCI_Elo" and the weakened pick.
constexpr double kEloLevelOffset = 1346.6;
constexpr double kEloLevelScale = 143.4;
constexpr double kEloLevelExponent = 1.2406947890818858;  // 1 / 0.806
constexpr int kFullStrengthLevel = 20;
constexpr int kWeakenedLines = 4;
constexpr int kWeaknessBase = 120;
constexpr Value kPickSpreadCap = 126;

// Running average of transposition hits, fixed point: decay 4095/4096,
// weight 1024 per hit.
constexpr uint64_t kHashHitAverageStart = 2097152;
constexpr uint64_t kHashHitWeight = 1024;
constexpr int kHashHitDecayShift = 12;
constexpr uint64_t kHashHitLowAverage = 1748991;   // captures get reduced too
constexpr uint64_t kHashHitHighAverage = 2084865;  // reduce one ply less

// Draws and cycles.
constexpr int kCycleCheckMinClock = 3;       // halfmove clock above 2
constexpr int kHashCutoffMaxClock = 89;      // above: stored values do not end a node
constexpr Value kNullMoveEvalTempo = 56;     // eval after a null move: 56 - parent's

// Early-ply history at node entry and as a quiet reward.
constexpr int kEarlyPlyEntryMinDepth = 13;
constexpr int kEarlyPlyEntryMaxPly = 4;
constexpr int kEarlyPlyEntryDepthOffset = 5;
constexpr int kEarlyPlyRewardMinDepth = 12;
constexpr int kEarlyPlyRewardMaxPly = 3;
constexpr int kEarlyPlyRewardDepthOffset = 7;

// Searched moves a node remembers for the penalties after it found a best move.
constexpr int kMaxRememberedCaptures = 32;
constexpr int kMaxRememberedQuiets = 64;
// Bonus of a best move whose value beats beta by more than this: the big one.
constexpr Value kBigBonusMargin = 126;

// Stored depths: an entry holding only a static evaluation, and the depth
// bonus of a tablebase result.
constexpr int kDepthNoSearch = -6;
constexpr int kTablebaseDepthBonus = 6;
// Zero-window nodes without a best move reward the previous move from this depth on.
constexpr int kFollowUpRewardMinDepth = 3;

// Razoring.
constexpr Value kRazorMargin = 510;

// Futility at the node.
constexpr int kFutilityMaxDepth = 7;
constexpr Value kFutilityMarginPerDepth = 223;

// Null move.
constexpr int kNullMinLegalMoves = 6;
constexpr int kSiegeMinIteration = 10;  // kingUnderSiege is asked from iteration 11 on
constexpr int kNullMaxParentHistory = 22976;
constexpr int kNullEvalPerDepth = 30;
constexpr int kNullEvalImproving = 28;
constexpr int kNullEvalOffsetPv = 266;
constexpr int kNullEvalTtPv = 84;
constexpr int kNullEvalOffset = 182;
constexpr int kNullReductionBase = 817;
constexpr int kNullReductionPerDepth = 71;
constexpr int kNullReductionDivisor = 213;
constexpr int kNullReductionEvalDivisor = 192;
constexpr int kNullReductionEvalCap = 3;
constexpr int kNullVerifyMinDepth = 13;  // verify from this depth on
constexpr int kNullVerifyShareNum = 3;
constexpr int kNullVerifyShareDen = 4;

// ProbCut.
constexpr int kProbCutMinDepth = 5;
constexpr Value kProbCutMargin = 176;
constexpr Value kProbCutImproving = 49;
constexpr int kProbCutDepthReduction = 4;
constexpr int kProbCutHashDepthSlack = 3;

// Move-count pruning: (depth^2 + 3) / (2 - improving), plus the static
// evaluation's lead over beta / 64.
constexpr int kMoveCountBase = 3;
constexpr int kMoveCountEvalDivisor = 64;

// Shallow pruning of quiet moves.
constexpr int kQuietHistoryPruneDepth = 4;
constexpr int kQuietFutilityDepthClose = 7;
constexpr int kQuietFutilityDepth = 3;
constexpr Value kQuietFutilityBase = 283;
constexpr Value kQuietFutilityPerDepth = 170;
constexpr int kQuietFutilityHistoryLimit = 27376;
constexpr int kQuietSeeDepthCap = 18;
constexpr int kQuietSeeOffset = 29;
constexpr int kQuietSeeHistoryDivisor = 8192;

// Shallow pruning of captures, promotions and checks.
constexpr int kCaptureFutilityDepth = 6;
constexpr Value kCaptureFutilityBase = 169;
constexpr Value kCaptureFutilityPerDepth = 244;
constexpr Value kCaptureSeePerDepth = -221;

// Extensions.
constexpr int kSingularMinDepth = 7;
constexpr int kSingularHashDepthSlack = 3;
constexpr int kCastlingExtensionMaxPieces = 2;
constexpr int kShuffleExtensionMinClock = 81;
constexpr Value kLastCaptureMaxMaterial = 2 * kRookValueMg;

// Late-move reductions.
constexpr int kLmrMinDepth = 3;
constexpr int kCaptureReductionMaxDepth = 7;
constexpr Value kCaptureReductionPerDepth = 213;
constexpr int kCutNodeSecondMoveMaxDepth = 10;
constexpr int kParentManyMoves = 13;
constexpr int kHistoryScoreOffset = 5287;
constexpr int kHistoryScoreGood = -106;
constexpr int kParentHistoryBad = -104;
constexpr int kParentHistoryGood = -119;
constexpr int kHistoryScoreBad = -140;
constexpr int kHistoryScoreDivisor = 14884;
// Base reduction: (RR + 509) / 1024, one more without improvement above 894.
constexpr int kReductionRounding = 509;
constexpr int kReductionUnit = 1024;
constexpr int kReductionNotImproving = 894;

// Node claims near the root.
constexpr int kNodeClaimCount = 1024;
constexpr int kNodeClaimMaxPly = 7;

// Quiescence.
constexpr Value kQuiesceFutilityMargin = 145;
constexpr int kQuiesceMaxFutileMoves = 2;
constexpr int kOpeningVarietyMinPawns = 13;

// Move selector.
constexpr int kGoodCaptureSeeScale = -69;  // threshold = -69 * score / 1024
constexpr int kGoodCaptureSeeDivisor = 1024;
constexpr int kCaptureValueWeight = 6;
constexpr int kQuietSortLimitPerDepth = -3000;
constexpr int kQuietEvasionOffset = 1 << 28;
constexpr int kEarlyPlyScorePlies = 4;
constexpr int kEarlyPlyWeightCap = 4;
constexpr int kQuiesceRecaptureOnlyDepth = -5;  // and below: recaptures only

// Playing-style bands of a value: tier 1 below -72, 3 up to -31, 2 within
// +-30, 6 up to 72, 4 above; close within +-143, moderate within +-289.
constexpr Value kStyleLosingBand = -72;
constexpr Value kStyleSlightlyWorse = -31;
constexpr Value kStyleEvenBand = 30;
constexpr Value kStyleWinningBand = 72;
constexpr Value kStyleCloseLimit = 143;
constexpr Value kStyleModerateLimit = 289;

// Large-value limits used by the pruning rules.
constexpr Value kValueKnownWinLimit = kValueKnownWin - 1;  // 9999

}  // namespace params
