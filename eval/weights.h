// Every weight, table and threshold of the classical evaluation, in one place
// so that they can be audited in one read. Scores are packed (middle game,
// end game) pairs; plain ints are used where a term has a single value.
//
// Compile-time constants only; any thread may read them.
#pragma once

#include "board/types.h"

namespace Weights {

constexpr Score S(int mg, int eg) { return makeScore(mg, eg); }

// ---------------------------------------------------------------------------
// Piece-square bonuses (added to the piece values of pieceValues).

// Pawns: full board, [rank][file] from white's side.
constexpr Score kPawnBonus[RANK_NB][FILE_NB] = {
  { S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0) },
  { S(3, -10), S(3, -6), S(10, 10), S(19, 0), S(16, 14), S(19, 7), S(7, -5), S(-5, -19) },
  { S(-9, -10), S(-15, -10), S(11, -10), S(15, 4), S(32, 4), S(22, 3), S(5, -6), S(-22, -4) },
  { S(-4, 6), S(-23, -2), S(6, -8), S(20, -4), S(40, -13), S(17, -12), S(4, -10), S(-8, -9) },
  { S(13, 10), S(0, 5), S(-13, 4), S(1, -5), S(11, -5), S(-2, -5), S(-13, 14), S(5, 9) },
  { S(5, 28), S(-12, 20), S(-7, 21), S(22, 28), S(-8, 30), S(-5, 7), S(-15, 6), S(-8, 13) },
  { S(-7, 0), S(7, -11), S(-3, 12), S(-13, 21), S(5, 25), S(-16, 19), S(10, 4), S(-8, 7) },
  { S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0), S(0, 0) },
};

// Knight to king: [type - KNIGHT][rank][min(file, 7 - file)] from white's side.
constexpr Score kPieceBonus[5][RANK_NB][4] = {
  { // Knight
    { S(-175, -96), S(-92, -65), S(-74, -49), S(-73, -21) },
    { S(-77, -67), S(-41, -54), S(-27, -18), S(-15, 8) },
    { S(-61, -40), S(-17, -27), S(6, -8), S(12, 29) },
    { S(-35, -35), S(8, -2), S(40, 13), S(49, 28) },
    { S(-34, -45), S(13, -16), S(44, 9), S(51, 39) },
    { S(-9, -51), S(22, -44), S(58, -16), S(53, 17) },
    { S(-67, -69), S(-27, -50), S(4, -51), S(37, 12) },
    { S(-201, -100), S(-83, -88), S(-56, -56), S(-26, -17) } },
  { // Bishop
    { S(-53, -57), S(-5, -30), S(-8, -37), S(-23, -12) },
    { S(-15, -37), S(8, -13), S(19, -17), S(4, 1) },
    { S(-7, -16), S(21, -1), S(-5, -2), S(17, 10) },
    { S(-5, -20), S(11, -6), S(25, 0), S(39, 17) },
    { S(-12, -17), S(29, -1), S(22, -14), S(31, 15) },
    { S(-16, -30), S(6, 6), S(1, 4), S(11, 6) },
    { S(-17, -31), S(-14, -20), S(5, -1), S(0, 1) },
    { S(-48, -46), S(1, -42), S(-14, -37), S(-23, -24) } },
  { // Rook
    { S(-31, -9), S(-20, -13), S(-14, -10), S(-5, -9) },
    { S(-21, -12), S(-13, -9), S(-8, -1), S(6, -2) },
    { S(-25, 6), S(-11, -8), S(-1, -2), S(3, -6) },
    { S(-13, -6), S(-5, 1), S(-4, -9), S(-6, 7) },
    { S(-27, -5), S(-15, 8), S(-4, 7), S(3, -6) },
    { S(-22, 6), S(-2, 1), S(6, -7), S(12, 10) },
    { S(-2, 4), S(12, 5), S(16, 20), S(18, -5) },
    { S(-17, 18), S(-19, 0), S(-1, 19), S(9, 13) } },
  { // Queen
    { S(3, -69), S(-5, -57), S(-5, -47), S(4, -26) },
    { S(-3, -55), S(5, -31), S(8, -22), S(12, -4) },
    { S(-3, -39), S(6, -18), S(13, -9), S(7, 3) },
    { S(4, -23), S(5, -3), S(9, 13), S(8, 24) },
    { S(0, -29), S(14, -6), S(12, 9), S(5, 21) },
    { S(-4, -38), S(10, -18), S(6, -12), S(8, 1) },
    { S(-5, -50), S(6, -27), S(10, -24), S(8, -8) },
    { S(-2, -75), S(-2, -52), S(1, -43), S(-2, -36) } },
  { // King
    { S(271, 1), S(327, 45), S(271, 85), S(198, 76) },
    { S(278, 53), S(303, 100), S(234, 133), S(179, 135) },
    { S(195, 88), S(258, 130), S(169, 169), S(120, 175) },
    { S(164, 103), S(190, 156), S(138, 172), S(98, 172) },
    { S(154, 96), S(179, 166), S(105, 199), S(70, 199) },
    { S(123, 92), S(145, 172), S(81, 184), S(31, 191) },
    { S(88, 47), S(120, 121), S(65, 116), S(33, 131) },
    { S(59, 11), S(89, 59), S(45, 73), S(-1, 78) } },
};

// ---------------------------------------------------------------------------
// Material table: game phase and imbalance.

// Non-pawn material of both sides at which the phase is pure end game / full middle game.
constexpr Value kEndgameLimit = 3915;
constexpr Value kMidgameLimit = 15258;
constexpr int kPhaseMidgame = 128;

// Lone-king endings need at least a rook's worth of material to be mated.
constexpr Value kMatingMaterial = kRookValueMg;

// Imbalance groups, in order: bishop pair, pawns, knights, bishops, rooks, queens.
// Own side: [group][paired group], only columns up to the row's own group used.
constexpr int kImbalanceOurs[6][6] = {
  { 1438 },
  { 40, 38 },
  { 32, 255, -62 },
  { 0, 104, 4, 0 },
  { -26, -2, 47, 105, -208 },
  { -189, 24, 117, 133, -134, -6 },
};
// Opponent side: [group][opponent's group], only columns below the row's group used.
constexpr int kImbalanceTheirs[6][6] = {
  { 0 },
  { 36, 0 },
  { 9, 63, 0 },
  { 59, 65, 42, 0 },
  { 46, 39, 24, -24, 0 },
  { 97, 100, -42, 137, 268, 0 },
};
constexpr int kImbalanceDivisor = 16;

// Pawnless default factors.
constexpr int kPawnlessNoMating = 0;
constexpr int kPawnlessVsMinor = 4;
constexpr int kPawnlessVsMore = 14;

// ---------------------------------------------------------------------------
// Pawn structure.

constexpr Score kBackward = S(8, 27);
constexpr Score kWeakUnopposed = S(15, 25);
constexpr Score kIsolated = S(5, 17);
constexpr Score kDoubled = S(11, 55);
constexpr Score kWeakLever = S(2, 54);
// Blocked pawns on relative ranks 4 and 5 (0-based).
constexpr Score kBlockedPawn[2] = { S(-13, -4), S(-4, 3) };

constexpr int kConnected[RANK_NB] = { 0, 7, 8, 11, 24, 45, 85, 0 };
constexpr int kConnectedSupportBonus = 21;

// King shelter: [edge distance of the file][relative rank of the own pawn, 0 = none].
constexpr Value kShelterStrength[4][RANK_NB] = {
  { -6, 81, 93, 58, 39, 18, 25, 0 },
  { -43, 61, 35, -49, -29, -11, -63, 0 },
  { -10, 75, 23, -2, 32, 3, -45, 0 },
  { -39, -13, -29, -52, -48, -67, -166, 0 },
};
// Storm by an enemy pawn that is not blocked: [edge distance][its relative rank, 0 = none].
constexpr Value kUnblockedStorm[4][RANK_NB] = {
  { 85, -289, -166, 97, 50, 45, 50, 0 },
  { 46, -25, 122, 45, 37, -10, 20, 0 },
  { -6, 51, 168, 34, -2, -22, -14, 0 },
  { -15, -11, 101, 4, 11, -15, -29, 0 },
};
// Storm by an enemy pawn standing right in front of our shelter pawn, by its relative rank.
constexpr Score kBlockedStorm[RANK_NB] = {
  S(0, 0), S(0, 0), S(76, 78), S(-10, 15), S(-7, 10), S(-4, 6), S(-1, 2), S(0, 0)
};
constexpr Score kShelterBase = S(5, 5);
constexpr int kNoPawnDistance = 6;
constexpr int kPawnDistanceWeight = 16;

// ---------------------------------------------------------------------------
// Pieces and mobility.

// [type - KNIGHT][squares reached]; entries past the largest count stay zero.
constexpr Score kMobility[4][32] = {
  { S(-62, -81), S(-53, -56), S(-12, -31), S(-4, -16), S(3, 5), S(13, 11),    // Knight
    S(22, 17), S(28, 20), S(33, 25) },
  { S(-48, -59), S(-20, -23), S(16, -3), S(26, 13), S(38, 24), S(51, 42),     // Bishop
    S(55, 54), S(63, 57), S(63, 65), S(68, 73), S(81, 78), S(81, 86),
    S(91, 88), S(98, 97) },
  { S(-60, -78), S(-20, -17), S(2, 23), S(3, 39), S(3, 70), S(11, 99),        // Rook
    S(22, 103), S(31, 121), S(40, 134), S(40, 139), S(41, 158), S(48, 164),
    S(57, 168), S(57, 169), S(62, 172) },
  { S(-30, -48), S(-12, -30), S(-8, -7), S(-9, 19), S(20, 40), S(23, 55),     // Queen
    S(23, 59), S(35, 75), S(38, 78), S(53, 96), S(64, 96), S(65, 100),
    S(65, 121), S(66, 127), S(67, 131), S(67, 133), S(72, 136), S(72, 141),
    S(77, 147), S(79, 150), S(93, 151), S(108, 168), S(108, 168), S(108, 171),
    S(110, 182), S(114, 182), S(114, 192), S(116, 219) },
};

// King-zone attack weight per attacking piece, by type.
constexpr int kKingAttackWeight[PIECE_TYPE_NB] = { 0, 0, 81, 52, 44, 10, 0, 0 };

constexpr Score kUncontestedOutpost = S(-7, 36);
constexpr Score kKnightOutpost = S(56, 36);
constexpr Score kBishopOutpost = S(30, 23);
constexpr Score kReachableOutpost = S(31, 22);
constexpr Score kMinorBehindPawn = S(18, 3);
constexpr Score kKnightKingProtector = S(8, 9);
constexpr Score kBishopKingProtector = S(6, 9);
constexpr Score kBishopPawns = S(3, 7);
constexpr Score kBishopXRayPawns = S(4, 5);
constexpr Score kLongDiagonalBishop = S(45, 0);
constexpr Score kCorneredBishop = S(50, 50);
constexpr Score kRookOnKingRing = S(16, 0);
constexpr Score kBishopOnKingRing = S(24, 0);
constexpr Score kRookOnQueenFile = S(6, 11);
constexpr Score kRookOnOpenFile = S(48, 29);
constexpr Score kRookOnSemiOpenFile = S(19, 7);
constexpr Score kTrappedRook = S(55, 13);
constexpr Score kWeakQueen = S(56, 15);
constexpr int kTrappedRookMobility = 3;

// ---------------------------------------------------------------------------
// King safety.

// Safe checks: [piece type][more than one check square].
constexpr int kSafeCheck[PIECE_TYPE_NB][2] = {
  { 0, 0 }, { 0, 0 }, { 792, 1283 }, { 645, 967 }, { 1084, 1897 }, { 772, 1119 }, { 0, 0 }, { 0, 0 }
};
// A single queen-check square when rook-check squares shared the queen's lines.
constexpr int kQueenCheckAfterRookChecks = 965;

constexpr int kDangerWeakZoneSquare = 185;
constexpr int kDangerRiskyCheck = 148;
constexpr int kDangerKingBlocker = 98;
constexpr int kDangerAdjacentHit = 69;
constexpr int kDangerFlankPressureMul = 3;    // × pressure² / 8
constexpr int kDangerFlankPressureDiv = 8;
constexpr int kDangerNoEnemyQueen = 873;
constexpr int kDangerKnightDefender = 100;
constexpr int kDangerShelterMul = 6;           // × mg(shelter) / 8
constexpr int kDangerShelterDiv = 8;
constexpr int kDangerFlankCover = 4;
constexpr int kDangerOffset = 37;
constexpr int kDangerThreshold = 100;
constexpr int kDangerMgDivisor = 4096;         // danger² / 4096
constexpr int kDangerEgDivisor = 16;           // danger / 16

constexpr Score kPawnlessFlank = S(17, 95);
constexpr Score kFlankAttacks = S(8, 0);

// ---------------------------------------------------------------------------
// Threats.

// By the type of the threatened piece.
constexpr Score kThreatByMinor[PIECE_TYPE_NB] = {
  S(0, 0), S(5, 32), S(57, 41), S(77, 56), S(88, 119), S(79, 161), S(0, 0), S(0, 0)
};
constexpr Score kThreatByRook[PIECE_TYPE_NB] = {
  S(0, 0), S(3, 46), S(37, 68), S(42, 60), S(0, 38), S(58, 41), S(0, 0), S(0, 0)
};
constexpr Score kThreatByKing = S(24, 89);
constexpr Score kHanging = S(69, 36);
constexpr Score kWeakQueenProtection = S(14, 0);
constexpr Score kRestrictedPiece = S(7, 7);
constexpr Score kThreatBySafePawn = S(173, 94);
constexpr Score kThreatByPawnPush = S(48, 39);
constexpr Score kKnightOnQueen = S(16, 11);
constexpr Score kSliderOnQueen = S(60, 18);

// ---------------------------------------------------------------------------
// Passed pawns.

constexpr Score kPassedRank[RANK_NB] = {
  S(0, 0), S(10, 28), S(17, 33), S(15, 41), S(62, 72), S(168, 177), S(276, 260), S(0, 0)
};
constexpr Score kPassedFile = S(11, 8);
constexpr int kPassedKingProximityCap = 5;
constexpr int kPassedTheirKingMul = 19;        // × distance / 4
constexpr int kPassedTheirKingDiv = 4;
constexpr int kPassedOurKingMul = 2;
constexpr int kPassedFreeSpan = 35;
constexpr int kPassedFreePath = 20;
constexpr int kPassedFreeStop = 9;
constexpr int kPassedSupported = 5;

// ---------------------------------------------------------------------------
// Space.

constexpr Value kSpaceThreshold = 12222;
constexpr int kSpaceCrowdOffset = 3;
constexpr int kSpaceBlockedCap = 9;

// ---------------------------------------------------------------------------
// Winnable adjustment.

constexpr int kWinnablePassed = 9;
constexpr int kWinnablePawns = 12;
constexpr int kWinnableKingSpread = 9;
constexpr int kWinnableTwoWings = 21;
constexpr int kWinnableKingAdvance = 24;
constexpr int kWinnableNoPieces = 51;
constexpr int kWinnableDrawish = 43;
constexpr int kWinnableBase = 110;
constexpr int kWinnableClockMul = 2;
constexpr int kWinnableMgSlack = 50;

// ---------------------------------------------------------------------------
// Scaling, blend and the evaluate entry.

constexpr int kOppositeBishopsOnly = 18;       // + 4 × strong passed pawns
constexpr int kOppositeBishopsOnlyPassed = 4;
constexpr int kOppositeBishops = 22;           // + 3 × strong pieces
constexpr int kOppositeBishopsPieces = 3;
constexpr int kRookEndingOneWing = 36;
constexpr int kSingleQueen = 37;               // + 3 × minors of the other side
constexpr int kSingleQueenMinors = 3;
constexpr int kPawnScaleBase = 36;             // + 7 × strong pawns, at most 64
constexpr int kPawnScaleStep = 7;

constexpr int kLazyThreshold1 = 1400;
constexpr int kLazyThreshold2 = 1300;
constexpr int kLazyMaterialDivisor = 64;
constexpr int kValueGrain = 16;                // classical values are multiples of this
constexpr Value kTempo = 28;
constexpr int kFiftyMoveScale = 100;

// The network value: × 5 / 4 + 28 (truncating toward zero). The trainer
// (tools/trainer) learns its target through these same constants.
constexpr int kNetworkMul = 5;
constexpr int kNetworkDiv = 4;
constexpr Value kNetworkOffset = 28;
constexpr int64_t scaledNetworkValue(int64_t networkOutput) {
  return networkOutput * kNetworkMul / kNetworkDiv + kNetworkOffset;
}

// ---------------------------------------------------------------------------
// Specialised endgame evaluators.

constexpr int kEdgeProximityBase = 90;
constexpr int kLoneKingBase = 140;             // − 20 × king distance
constexpr int kKingDistanceWeight = 20;
constexpr int kKbnkBase = 13660;
constexpr int kKbnkCornerWeight = 420;
constexpr int kKnnkpPawnRankWeight = 10;
constexpr int kKrkpNearKingWeight = 8;
constexpr int kKrkpFarBase = 80;
constexpr int kKrkpRaceBase = 200;
constexpr int kKrknKnightDistance = 20;
constexpr int kKqkpPromotionBonus = 2474;
constexpr int kKqkrBase = 1442;

}  // namespace Weights
