// The evaluate entry, the classical evaluation terms and the "eval" trace.
//
// The classical path is one template over Traced: the search's version and the
// trace's twin share every term; the twin also stores each term per colour in
// the trace table and differs only where noted (lazy exit 1, no tail).
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>

#include "eval/context.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/terms.h"
#include "eval/weights.h"
#include "nnue/nnue.h"

using namespace Weights;

std::atomic<bool> evalPiecesEnabled{false};
std::atomic<bool> evalWinnableEnabled{false};
std::atomic<bool> evalImbalanceEnabled{false};

namespace {

constexpr Bitboard kQueenSide = kFileABB | kFileBBB | kFileCBB | kFileDBB;
constexpr Bitboard kKingSide = kFileEBB | kFileFBB | kFileGBB | kFileHBB;
constexpr Bitboard kCenterFiles = kFileCBB | kFileDBB | kFileEBB | kFileFBB;
constexpr Bitboard kCenter = (kFileDBB | kFileEBB) & (kRank4BB | kRank5BB);

// The files on which attacks count against a king, by the king's file.
constexpr Bitboard kKingFlank[FILE_NB] = {
  kQueenSide ^ kFileDBB, kQueenSide, kQueenSide, kCenterFiles,
  kCenterFiles, kKingSide, kKingSide, kKingSide ^ kFileEBB
};

// ---------------------------------------------------------------------------
// Trace table

EvalTraceTable traceTable;

void setTraceTermColour(int row, Color c, Score s) { traceTable.rows[row][c] = s; }

void setTraceTerm(int row, Score white, Score black) {
  traceTable.rows[row][WHITE] = white;
  traceTable.rows[row][BLACK] = black;
}

double toPawnUnits(Value v) { return double(v) / kPawnValueEg; }

std::ostream& printScorePair(std::ostream& os, Score s) {
  os << std::setw(5) << toPawnUnits(mgValue(s)) << " " << std::setw(5) << toPawnUnits(egValue(s));
  return os;
}

std::ostream& printTraceRow(std::ostream& os, int row) {
  const Score white = traceTable.rows[row][WHITE];
  const Score black = traceTable.rows[row][BLACK];
  if (row == TermMaterial || row == TermImbalance || row == TermWinnable || row == TermTotal)
    os << " ----  ----" << " | " << " ----  ----";
  else {
    printScorePair(os, white);
    os << " | ";
    printScorePair(os, black);
  }
  os << " | ";
  printScorePair(os, white - black);
  os << "\n";
  return os;
}

// ---------------------------------------------------------------------------
// Workspace of one classical evaluation

// setUpAttacks fills the maps and king counters of both colours before any
// term reads them; only the mobility sums start at zero here, as lazy exit 1
// skips the set-up and the trace still shows them.
struct EvalWorkspace {
  explicit EvalWorkspace(const Board& b) : board(b) {}

  const Board& board;
  MaterialEntry* materialEntry = nullptr;
  PawnEntry* pawnEntry = nullptr;
  Bitboard mobilitySquares[COLOR_NB];
  Score mobilityScore[COLOR_NB] = {};
  Bitboard attacks[COLOR_NB][PIECE_TYPE_NB];
  Bitboard doubleAttacks[COLOR_NB];
  Bitboard kingZone[COLOR_NB];
  int kingZoneAttackers[COLOR_NB];
  int kingZoneAttackWeight[COLOR_NB];
  int kingAdjacentHits[COLOR_NB];
};

inline const EvalContext& contextOf(const Board& b) { return *static_cast<const EvalContext*>(b.thread); }

inline int signOf(int64_t x) { return (x > 0) - (x < 0); }

// Attack maps, mobility squares and king zones of Us.
template <Color Us>
void setUpAttacks(EvalWorkspace& w) {
  constexpr Color Them = ~Us;
  constexpr Direction Down = Us == WHITE ? SOUTH : NORTH;
  constexpr Bitboard LowRanks = Us == WHITE ? kRank2BB | kRank3BB : kRank7BB | kRank6BB;
  const Board& b = w.board;
  const Square ksq = b.kingSquare(Us);

  const Bitboard pawnDouble = pawnDoubleAttacksBB<Us>(b.pieces(Us, PAWN));

  w.attacks[Us][KING] = emptyBoardAttacks[KING][ksq];
  w.attacks[Us][PAWN] = w.pawnEntry->pawnAttacks[Us];
  w.attacks[Us][ALL_PIECES] = w.attacks[Us][KING] | w.attacks[Us][PAWN];
  // The pieces' maps grow with each piece (and stay empty with the piece terms off).
  w.attacks[Us][KNIGHT] = w.attacks[Us][BISHOP] = w.attacks[Us][ROOK] = w.attacks[Us][QUEEN] = 0;
  w.doubleAttacks[Us] = (w.attacks[Us][KING] & w.attacks[Us][PAWN]) | pawnDouble;

  // Pawns that are blocked or still at home, the king and queens, pieces that
  // shield the king, and squares the enemy pawns control.
  const Bitboard lockedPawns = b.pieces(Us, PAWN) & (shift<Down>(b.pieces()) | LowRanks);
  w.mobilitySquares[Us] = ~(lockedPawns | b.pieces(Us, KING, QUEEN) | b.blockersForKing(Us) |
                            w.pawnEntry->pawnAttacks[Them]);

  const Square centre = makeSquare(std::clamp(fileOf(ksq), FILE_B, FILE_G), std::clamp(rankOf(ksq), RANK_2, RANK_7));
  const Bitboard zone = emptyBoardAttacks[KING][centre] | centre;
  w.kingZoneAttackers[Them] = popcount(zone & w.pawnEntry->pawnAttacks[Them]);
  w.kingZone[Us] = zone & ~pawnDouble;
  w.kingZoneAttackWeight[Them] = w.kingAdjacentHits[Them] = 0;
}

// Terms of the pieces of one type of Us; mobility goes to the workspace.
template <bool Traced, Color Us, PieceType Pt>
Score pieceTerms(EvalWorkspace& w, int styleTier) {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawnPush(Us);
  constexpr Direction Down = Up == NORTH ? SOUTH : NORTH;
  constexpr Bitboard OutpostRanks = Us == WHITE ? kRank4BB | kRank5BB | kRank6BB : kRank5BB | kRank4BB | kRank3BB;
  const Board& b = w.board;
  const Square ksq = b.kingSquare(Us);
  const Square* pl = b.squaresOf(makePiece(Us, Pt));

  Score score = SCORE_ZERO;
  for (int i = 0, n = b.count(Us, Pt); i < n; ++i) {
    const Square s = pl[i];

    // Sliders look through queens, rooks also through their own rooks.
    Bitboard att = Pt == BISHOP ? attacksBB<BISHOP>(s, b.pieces() ^ b.pieces(QUEEN))
                 : Pt == ROOK   ? attacksBB<ROOK>(s, b.pieces() ^ b.pieces(QUEEN) ^ b.pieces(Us, ROOK))
                 : Pt == QUEEN  ? queenAttacks(s, b.pieces())
                                : emptyBoardAttacks[KNIGHT][s];
    if (b.blockersForKing(Us) & s)
      att &= lineThrough[ksq][s];

    w.doubleAttacks[Us] |= w.attacks[Us][ALL_PIECES] & att;
    w.attacks[Us][ALL_PIECES] |= att;
    w.attacks[Us][Pt] |= att;

    if (att & w.kingZone[Them]) {
      w.kingZoneAttackers[Us]++;
      w.kingZoneAttackWeight[Us] += kKingAttackWeight[Pt];
      w.kingAdjacentHits[Us] += popcount(att & w.attacks[Them][KING]);
    } else if (Pt == ROOK && (fileBB(s) & w.kingZone[Them]))
      score += kRookOnKingRing;
    else if (Pt == BISHOP && styleTier != 2 && (attacksBB<BISHOP>(s, b.pieces(PAWN)) & w.kingZone[Them]))
      score += kBishopOnKingRing;

    const int mob = popcount(att & w.mobilitySquares[Us]);
    w.mobilityScore[Us] += kMobility[Pt - KNIGHT][mob];

    if (Pt == KNIGHT || Pt == BISHOP) {
      const Bitboard outposts = OutpostRanks & ~w.pawnEntry->pawnAttackSpan[Them] &
                                (w.attacks[Us][PAWN] | shift<Down>(b.pieces(PAWN)));
      const Bitboard prey = b.pieces(Them) & ~b.pieces(PAWN);
      if (Pt == KNIGHT && (outposts & s & ~kCenterFiles) && !(att & prey) &&
          !moreThanOne(prey & ((kQueenSide & s) ? kQueenSide : kKingSide)))
        score += kUncontestedOutpost;
      else if (outposts & s)
        score += Pt == KNIGHT ? kKnightOutpost : kBishopOutpost;
      else if (Pt == KNIGHT && (outposts & att & ~b.pieces(Us)))
        score += kReachableOutpost;

      if (shift<Down>(b.pieces(PAWN)) & s)
        score += kMinorBehindPawn;

      score -= (Pt == KNIGHT ? kKnightKingProtector : kBishopKingProtector) * distance(ksq, s);

      if (Pt == BISHOP) {
        const Bitboard blockedPawns = b.pieces(Us, PAWN) & shift<Down>(b.pieces());
        const Bitboard sameColour = (kDarkSquares & s) ? kDarkSquares : ~kDarkSquares;
        score -= kBishopPawns * popcount(b.pieces(Us, PAWN) & sameColour) *
                 (!(w.attacks[Us][PAWN] & s) + popcount(blockedPawns & kCenterFiles));
        score -= kBishopXRayPawns * popcount(b.pieces(Them, PAWN) & emptyBoardAttacks[BISHOP][s]);
        if (moreThanOne(attacksBB<BISHOP>(s, b.pieces(PAWN)) & kCenter))
          score += kLongDiagonalBishop;

        // A Chess960 bishop in its corner behind its own pawn.
        if (b.chess960 && (s == relativeSquare(Us, SQ_A1) || s == relativeSquare(Us, SQ_H1))) {
          const Direction d = Direction(Up + (fileOf(s) == FILE_A ? EAST : WEST));
          if (b.pieceOn(s + d) == makePiece(Us, PAWN))
            score -= !b.empty(s + d + Up)                          ? kCorneredBishop * 4
                   : b.pieceOn(s + d + d) == makePiece(Us, PAWN)   ? kCorneredBishop * 2
                                                                   : kCorneredBishop;
        }
      }
    }

    if (Pt == ROOK) {
      if (fileBB(s) & b.pieces(QUEEN))
        score += kRookOnQueenFile;
      if (!(b.pieces(Us, PAWN) & fileBB(s)))
        score += (b.pieces(Them, PAWN) & fileBB(s)) ? kRookOnSemiOpenFile : kRookOnOpenFile;
      else if (mob <= kTrappedRookMobility) {
        // Hemmed in on the far side of its own king.
        const File kf = fileOf(ksq);
        if ((kf < FILE_E) == (fileOf(s) < kf))
          score -= kTrappedRook * (1 + !(b.currentState()->castlingRights & (Us == WHITE ? 3 : 12)));
      }
    }

    if (Pt == QUEEN) {
      Bitboard queenPinners;
      if (b.lineBlockers(b.pieces(Them, ROOK, BISHOP), s, queenPinners))
        score -= kWeakQueen;
    }
  }

  if (Traced)
    setTraceTermColour(TermKnights + Pt - KNIGHT, Us, score);
  return score;
}

// King cover, danger from attackers and safe checks, and flank pressure of Us's king.
template <bool Traced, Color Us>
Score kingTerm(EvalWorkspace& w) {
  constexpr Color Them = ~Us;
  constexpr Bitboard Camp = Us == WHITE ? kAllSquares ^ kRank6BB ^ kRank7BB ^ kRank8BB
                                        : kAllSquares ^ kRank1BB ^ kRank2BB ^ kRank3BB;
  const Board& b = w.board;
  const Square ksq = b.kingSquare(Us);

  const Score shelter = w.pawnEntry->kingCover<Us>(b);
  Score score = shelter;

  // Attacked by them, and defended at most once or only by our king or queen.
  const Bitboard weak = w.attacks[Them][ALL_PIECES] & ~w.doubleAttacks[Us] &
                        (~w.attacks[Us][ALL_PIECES] | w.attacks[Us][KING] | w.attacks[Us][QUEEN]);
  const Bitboard safe = ~b.pieces(Them) & (~w.attacks[Us][ALL_PIECES] | (weak & w.doubleAttacks[Them]));

  const Bitboard occupied = b.pieces() ^ b.pieces(Us, QUEEN);
  const Bitboard rookLines = attacksBB<ROOK>(ksq, occupied);
  const Bitboard bishopLines = attacksBB<BISHOP>(ksq, occupied);
  int checks = 0;
  Bitboard riskyChecks = 0;

  const Bitboard rookChecks = rookLines & w.attacks[Them][ROOK] & safe;
  if (rookChecks)
    checks += kSafeCheck[ROOK][moreThanOne(rookChecks)];
  else
    riskyChecks |= rookLines & w.attacks[Them][ROOK];

  const Bitboard queenLines = (rookLines | bishopLines) & w.attacks[Them][QUEEN] & safe & ~w.attacks[Us][QUEEN];
  const Bitboard queenChecks = queenLines & ~rookChecks;
  checks += queenCheckWeight(queenLines, queenChecks);

  const Bitboard bishopChecks = bishopLines & w.attacks[Them][BISHOP] & safe & ~queenLines;
  if (bishopChecks)
    checks += kSafeCheck[BISHOP][moreThanOne(bishopChecks)];
  else
    riskyChecks |= bishopLines & w.attacks[Them][BISHOP];

  const Bitboard knightChecks = emptyBoardAttacks[KNIGHT][ksq] & w.attacks[Them][KNIGHT];
  if (knightChecks & safe)
    checks += kSafeCheck[KNIGHT][moreThanOne(knightChecks & safe)];
  else
    riskyChecks |= knightChecks;

  const Bitboard flank = kKingFlank[fileOf(ksq)] & Camp;
  const Bitboard flankAttacked = w.attacks[Them][ALL_PIECES] & flank;
  const int flankPressure = popcount(flankAttacked) + popcount(flankAttacked & w.doubleAttacks[Them]);
  const int flankCover = popcount(w.attacks[Us][ALL_PIECES] & flank);

  const int danger = checks
                   + w.kingZoneAttackers[Them] * w.kingZoneAttackWeight[Them]
                   + kDangerWeakZoneSquare * popcount(w.kingZone[Us] & weak)
                   + kDangerRiskyCheck * popcount(riskyChecks)
                   + kDangerKingBlocker * popcount(b.blockersForKing(Us))
                   + kDangerAdjacentHit * w.kingAdjacentHits[Them]
                   + kDangerFlankPressureMul * flankPressure * flankPressure / kDangerFlankPressureDiv
                   + mgValue(w.mobilityScore[Them] - w.mobilityScore[Us])
                   - kDangerNoEnemyQueen * !b.count(Them, QUEEN)
                   - kDangerKnightDefender * bool(w.attacks[Us][KNIGHT] & w.attacks[Us][KING])
                   - kDangerShelterMul * mgValue(shelter) / kDangerShelterDiv
                   - kDangerFlankCover * flankCover
                   + kDangerOffset;

  score -= kingDangerPenalty(danger);

  if (!(b.pieces(PAWN) & kKingFlank[fileOf(ksq)]))
    score -= kPawnlessFlank;

  score -= kFlankAttacks * flankPressure;

  if (Traced)
    setTraceTermColour(TermKingSafety, Us, score);
  return score;
}

// Threats of Us against Them's pieces.
template <bool Traced, Color Us>
Score threatTerm(const EvalWorkspace& w) {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawnPush(Us);
  constexpr Bitboard ThirdRank = Us == WHITE ? kRank3BB : kRank6BB;
  const Board& b = w.board;

  Score score = SCORE_ZERO;
  const Bitboard enemyPieces = b.pieces(Them) & ~b.pieces(PAWN);
  const Bitboard wellGuarded = w.attacks[Them][PAWN] | (w.doubleAttacks[Them] & ~w.doubleAttacks[Us]);
  const Bitboard guarded = enemyPieces & wellGuarded;
  const Bitboard loose = b.pieces(Them) & ~wellGuarded & w.attacks[Us][ALL_PIECES];

  if (guarded | loose) {
    for (Bitboard bb = (guarded | loose) & (w.attacks[Us][KNIGHT] | w.attacks[Us][BISHOP]); bb;)
      score += kThreatByMinor[typeOf(b.pieceOn(popLsb(bb)))];
    for (Bitboard bb = loose & w.attacks[Us][ROOK]; bb;)
      score += kThreatByRook[typeOf(b.pieceOn(popLsb(bb)))];
    if (loose & w.attacks[Us][KING])
      score += kThreatByKing;
    score += kHanging * popcount(loose & (~w.attacks[Them][ALL_PIECES] | (enemyPieces & w.doubleAttacks[Us])));
    score += kWeakQueenProtection * popcount(loose & w.attacks[Them][QUEEN]);
  }

  // Squares both sides contest that Them does not hold firmly.
  score += kRestrictedPiece * popcount(w.attacks[Them][ALL_PIECES] & ~wellGuarded & w.attacks[Us][ALL_PIECES]);

  const Bitboard safe = ~w.attacks[Them][ALL_PIECES] | w.attacks[Us][ALL_PIECES];
  score += kThreatBySafePawn * popcount(pawnAttacksBB<Us>(b.pieces(Us, PAWN) & safe) & enemyPieces);

  Bitboard pushes = shift<Up>(b.pieces(Us, PAWN)) & ~b.pieces();
  pushes |= shift<Up>(pushes & ThirdRank) & ~b.pieces();
  pushes &= ~w.attacks[Them][PAWN] & safe;
  score += kThreatByPawnPush * popcount(pawnAttacksBB<Us>(pushes) & enemyPieces);

  // Safe squares from which our minors or sliders would hit their only queen.
  if (b.count(Them, QUEEN) == 1) {
    const int factor = b.count(QUEEN) == 1 ? 2 : 1;
    const Square q = b.squareOf(Them, QUEEN);
    const Bitboard landing = w.mobilitySquares[Us] & ~wellGuarded & ~b.pieces(Us, PAWN);

    score += kKnightOnQueen * factor * popcount(emptyBoardAttacks[KNIGHT][q] & w.attacks[Us][KNIGHT] & landing);

    const Bitboard sliders = (attacksBB<BISHOP>(q, b.pieces()) & w.attacks[Us][BISHOP]) |
                             (attacksBB<ROOK>(q, b.pieces()) & w.attacks[Us][ROOK]);
    score += kSliderOnQueen * factor * popcount(sliders & landing & w.doubleAttacks[Us]);
  }

  if (Traced)
    setTraceTermColour(TermThreats, Us, score);
  return score;
}

// Passed pawns of Us: rank, king proximity to the stop square and a free, guarded path.
template <bool Traced, Color Us>
Score passedTerm(const EvalWorkspace& w) {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawnPush(Us);
  constexpr Direction Down = Up == NORTH ? SOUTH : NORTH;
  const Board& b = w.board;
  const auto kingProximity = [&](Color c, Square s) {
    return std::min(distance(b.kingSquare(c), s), kPassedKingProximityCap);
  };

  Bitboard passers = w.pawnEntry->passedPawns[Us];
  const Bitboard blocked = passers & shift<Down>(b.pieces(Them, PAWN));
  if (blocked) {
    // A blocked candidate counts only with a helper beside it that can advance.
    const Bitboard helpers = shift<Up>(b.pieces(Us, PAWN)) & ~b.pieces(Them) &
                             (~w.doubleAttacks[Them] | w.attacks[Us][ALL_PIECES]);
    passers &= ~blocked | shift<WEST>(helpers) | shift<EAST>(helpers);
  }

  Score score = SCORE_ZERO;
  while (passers) {
    const Square s = popLsb(passers);
    const int r = relativeRank(Us, s);
    Score bonus = kPassedRank[r];

    if (r > RANK_3) {
      const int wgt = 5 * r - 13;
      const Square stop = s + Up;

      bonus += makeScore(0, (kingProximity(Them, stop) * kPassedTheirKingMul / kPassedTheirKingDiv -
                             kingProximity(Us, stop) * kPassedOurKingMul) * wgt);
      if (r != RANK_7)
        bonus -= makeScore(0, kingProximity(Us, stop + Up) * wgt);

      if (b.empty(stop)) {
        const Bitboard path = forwardFileBB(Us, s);
        Bitboard span = passedPawnSpan(Us, s);
        const Bitboard rearSliders = forwardFileBB(Them, s) & b.pieces(ROOK, QUEEN);
        if (!(b.pieces(Them) & rearSliders))
          span &= w.attacks[Them][ALL_PIECES];

        int k = !span ? kPassedFreeSpan : !(span & path) ? kPassedFreePath : !(span & stop) ? kPassedFreeStop : 0;
        if ((b.pieces(Us) & rearSliders) || (w.attacks[Us][ALL_PIECES] & stop))
          k += kPassedSupported;
        bonus += makeScore(k * wgt, k * wgt);
      }
    }
    score += bonus - kPassedFile * edgeDistance(fileOf(s));
  }

  if (Traced)
    setTraceTermColour(TermPassed, Us, score);
  return score;
}

// Safe squares behind the own pawns in the centre, while much material remains.
template <bool Traced, Color Us>
Score spaceTerm(const EvalWorkspace& w) {
  constexpr Color Them = ~Us;
  constexpr Direction Down = Us == WHITE ? SOUTH : NORTH;
  constexpr Bitboard SpaceArea = Us == WHITE ? 0x000000003C3C3C00ULL : 0x003C3C3C00000000ULL;
  const Board& b = w.board;

  Score score = SCORE_ZERO;
  if (b.nonPawnMaterial() >= kSpaceThreshold) {
    const Bitboard safe = SpaceArea & ~b.pieces(Us, PAWN) & ~w.attacks[Them][PAWN];
    Bitboard rear = b.pieces(Us, PAWN);
    rear |= shift<Down>(rear);
    rear |= shift<2 * Down>(rear);

    const int bonus = popcount(safe) + popcount(rear & safe & ~w.attacks[Them][ALL_PIECES]);
    const int crowd = b.count(makePiece(Us, NO_PIECE_TYPE)) - kSpaceCrowdOffset +
                      std::min(w.pawnEntry->blockedCount, kSpaceBlockedCap);
    score = makeScore(bonus * crowd * crowd / 16, 0);
  }

  if (Traced)
    setTraceTermColour(TermSpace, Us, score);
  return score;
}

// Winnable adjustment: the halves pulled towards zero when the position looks
// drawish. Returns the middle-game change u and the end-game change v.
struct WinnableAdjustment {
  int u;
  int v;
};

WinnableAdjustment winnable(const Board& b, const PawnEntry& pe, int styleTier, int mg, int eg) {
  // The sum below can be zero only with few pawns: its only negative parts,
  // a king spread of -7 at worst and the drawish term, take away at most
  // 9 x 7 + 43, less than the pawns alone then add. A sum that is not zero
  // adjusts nothing.
  constexpr int kMostNegative = kWinnableKingSpread * 7 + kWinnableDrawish;
  if (kWinnablePawns * b.count(PAWN) > kMostNegative)
    return { 0, 0 };

  const Square wk = b.kingSquare(WHITE);
  const Square bk = b.kingSquare(BLACK);
  const int passed = popcount(pe.passedPawns[WHITE] | pe.passedPawns[BLACK]);
  const int kingSpread = fileDistance(wk, bk) - rankDistance(wk, bk);
  const bool twoWings = (b.pieces(PAWN) & kQueenSide) && (b.pieces(PAWN) & kKingSide);
  const bool kingAdvance = rankOf(wk) > RANK_4 || rankOf(bk) < RANK_5;
  const bool noPieces = !b.nonPawnMaterial();
  const bool drawish = kingSpread < 0 && !twoWings;

  const int sum = kWinnablePassed * passed + kWinnablePawns * b.count(PAWN) + kWinnableKingSpread * kingSpread +
                  kWinnableTwoWings * twoWings + kWinnableKingAdvance * kingAdvance +
                  kWinnableNoPieces * noPieces - kWinnableDrawish * drawish + (styleTier != 2);

  // Computed wide: the halfmove clock of a position may be any int.
  const int64_t c = sum == 0 ? -kWinnableBase - int64_t(kWinnableClockMul) * b.halfmoveClock() : 0;
  const int64_t absMg = std::abs(int64_t(mg));
  const int64_t absEg = std::abs(int64_t(eg));
  const int64_t u = signOf(mg) * std::max(-absMg, std::min<int64_t>(c + kWinnableMgSlack, 0));
  const int64_t v = signOf(eg) * std::max(c, -absEg);
  return { int(u), int(v) };
}

// The end-game scale factor for the side that is ahead in the end game.
ScaleFactor scaleFactor(const EvalWorkspace& w, int eg) {
  const Board& b = w.board;
  const Color strong = eg > 0 ? WHITE : BLACK;
  ScaleFactor sf = w.materialEntry->scaleFactor(b, strong);

  if (sf == kScaleFactorNormal) {
    if (b.oppositeBishops()) {
      if (b.nonPawnMaterial(WHITE) == kBishopValueMg && b.nonPawnMaterial(BLACK) == kBishopValueMg)
        sf = kOppositeBishopsOnly + kOppositeBishopsOnlyPassed * popcount(w.pawnEntry->passedPawns[strong]);
      else
        sf = kOppositeBishops + kOppositeBishopsPieces * b.count(makePiece(strong, NO_PIECE_TYPE));
    } else if (b.nonPawnMaterial(WHITE) == kRookValueMg && b.nonPawnMaterial(BLACK) == kRookValueMg &&
               b.count(strong, PAWN) - b.count(~strong, PAWN) <= 1 &&
               bool(kKingSide & b.pieces(strong, PAWN)) != bool(kQueenSide & b.pieces(strong, PAWN)) &&
               (emptyBoardAttacks[KING][b.kingSquare(~strong)] & b.pieces(~strong, PAWN)))
      sf = kRookEndingOneWing;
    else if (b.count(QUEEN) == 1)
      sf = kSingleQueen + kSingleQueenMinors * (b.count(WHITE, QUEEN) == 1
                                                ? b.count(BLACK, BISHOP) + b.count(BLACK, KNIGHT)
                                                : b.count(WHITE, BISHOP) + b.count(WHITE, KNIGHT));
    else
      sf = std::min(sf, kPawnScaleBase + kPawnScaleStep * b.count(strong, PAWN));
  }
  return sf;
}

// v × (100 − clock) / 100, truncated. Exact for every clock; the result is
// saturated to the int range, which changes nothing after the final clamp.
Value dampByClock(int64_t v, int halfmoveClock) {
  const int64_t damped = v * (kFiftyMoveScale - int64_t(halfmoveClock)) / kFiftyMoveScale;
  return Value(std::clamp<int64_t>(damped, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The classical evaluation for the side to move, before the tail. The traced
// twin takes lazy exit 1 only for style tier 2 and stores every term.
template <bool Traced>
Value classicalEvaluation(EvalWorkspace& w) {
  const Board& b = w.board;
  const EvalContext& ctx = contextOf(b);
  const bool piecesOn = evalPiecesEnabled.load(std::memory_order_relaxed);
  const bool winnableOn = evalWinnableEnabled.load(std::memory_order_relaxed);
  const bool imbalanceOn = evalImbalanceEnabled.load(std::memory_order_relaxed);
  const MaterialEntry& me = *w.materialEntry;

  // Step 1: material and piece-square sums, imbalance and pawn structure.
  Score score = b.psqScore;
  if (imbalanceOn)
    score += makeScore(me.imbalance, me.imbalance);
  w.pawnEntry = probePawnTable(b);
  if (piecesOn)
    score += w.pawnEntry->scores[WHITE] - w.pawnEntry->scores[BLACK];

  // Step 2: the early value that both lazy exits compare.
  const Value early = (mgValue(score) + egValue(score)) / 2;
  const int npmMargin = b.nonPawnMaterial() / kLazyMaterialDivisor;

  // Step 3: lazy exit 1, for balanced-looking lines or shallow zero-window nodes.
  const bool lazyAllowed = Traced ? ctx.styleTier == 2 : (ctx.styleTier == 2 || b.shallowZeroWindow);
  if (!(lazyAllowed && std::abs(early) > kLazyThreshold1 + npmMargin)) {
    // Step 4: attack maps and the piece terms with mobility.
    setUpAttacks<WHITE>(w);
    setUpAttacks<BLACK>(w);
    if (piecesOn) {
      score += pieceTerms<Traced, WHITE, KNIGHT>(w, ctx.styleTier) - pieceTerms<Traced, BLACK, KNIGHT>(w, ctx.styleTier);
      score += pieceTerms<Traced, WHITE, BISHOP>(w, ctx.styleTier) - pieceTerms<Traced, BLACK, BISHOP>(w, ctx.styleTier);
      score += pieceTerms<Traced, WHITE, ROOK>(w, ctx.styleTier) - pieceTerms<Traced, BLACK, ROOK>(w, ctx.styleTier);
      score += pieceTerms<Traced, WHITE, QUEEN>(w, ctx.styleTier) - pieceTerms<Traced, BLACK, QUEEN>(w, ctx.styleTier);
    }

    // Step 5: king safety with the mobility difference, and passed pawns.
    score += w.mobilityScore[WHITE] - w.mobilityScore[BLACK];
    score += kingTerm<Traced, WHITE>(w) - kingTerm<Traced, BLACK>(w);
    if (piecesOn)
      score += passedTerm<Traced, WHITE>(w) - passedTerm<Traced, BLACK>(w);

    // Steps 6 and 7: lazy exit 2, otherwise space and threats.
    if (!(std::abs(early) > kLazyThreshold2 + npmMargin)) {
      score += spaceTerm<Traced, WHITE>(w) - spaceTerm<Traced, BLACK>(w);
      score += threatTerm<Traced, WHITE>(w) - threatTerm<Traced, BLACK>(w);
    }
  }

  // Step 8: winnable adjustment.
  const int mgBefore = mgValue(score);
  const int egBefore = egValue(score);
  int mg = mgBefore;
  int eg = egBefore;
  int u = 0;
  if (winnableOn || Traced) {
    const WinnableAdjustment adj = winnable(b, *w.pawnEntry, ctx.styleTier, mg, eg);
    u = adj.u;
    if (winnableOn) {
      mg += adj.u;
      eg += adj.v;
    }
  }

  // Steps 9 and 10: scale the end-game half, blend by phase, cut to the grain.
  const ScaleFactor sf = scaleFactor(w, eg);
  const int phase = me.gamePhase;
  Value v = (mg * phase + eg * (kPhaseMidgame - phase) * sf / kScaleFactorNormal) / kPhaseMidgame;
  v = v / kValueGrain * kValueGrain;

  if (Traced) {
    setTraceTerm(TermMaterial, b.psqScore, SCORE_ZERO);
    setTraceTerm(TermImbalance, makeScore(me.imbalance, me.imbalance), SCORE_ZERO);
    setTraceTerm(TermPawns, w.pawnEntry->scores[WHITE], w.pawnEntry->scores[BLACK]);
    setTraceTerm(TermMobility, w.mobilityScore[WHITE], w.mobilityScore[BLACK]);
    setTraceTerm(TermWinnable, makeScore(u, eg * sf / kScaleFactorNormal - egBefore), SCORE_ZERO);
    setTraceTerm(TermTotal, makeScore(mg, eg * sf / kScaleFactorNormal), SCORE_ZERO);
  }

  // Step 11: side to move and tempo.
  v = (b.sideToMove == WHITE ? v : -v) + kTempo;

  // Step 12: a first fifty-move damping, except in balanced-looking lines.
  if (ctx.styleTier != 2)
    v = dampByClock(v, b.halfmoveClock());
  return v;
}

// The trace's twin of the classical path.
Value evaluateClassicalTraced(EvalWorkspace& w) { return classicalEvaluation<true>(w); }

// Fifty-move damping and the clamp out of the tablebase range, for every path.
Value tail(Value v, int halfmoveClock) {
  const int64_t damped = int64_t(v) * (kFiftyMoveScale - int64_t(halfmoveClock)) / kFiftyMoveScale;
  return Value(std::clamp<int64_t>(damped, -kValueEvalLimit, kValueEvalLimit));
}

}  // namespace

const EvalTraceTable& lastEvalTrace() { return traceTable; }

Value evaluate(const Board& b) {
  Value v;
  if (networkEnabled) {
    // The network value is for the side to move already.
    const int64_t nn = scaledNetworkValue(nnueEvaluate(b));
    v = Value(std::clamp<int64_t>(nn, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  } else {
    EvalWorkspace w(b);
    w.materialEntry = probeMaterial(b);
    v = w.materialEntry->hasEvaluation() ? w.materialEntry->evaluation->apply(b) : classicalEvaluation<false>(w);
  }
  return tail(v, b.halfmoveClock());
}

std::string traceEvaluation(const Board& b) {
  if (b.checkers())
    return "Final evaluation: none (in check)";

  traceTable = EvalTraceTable{};
  std::stringstream ss;
  ss << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2);

  EvalWorkspace w(b);
  w.materialEntry = probeMaterial(b);
  const Value traced = w.materialEntry->hasEvaluation() ? w.materialEntry->evaluation->apply(b)
                                                        : evaluateClassicalTraced(w);

  ss << "     Term    |    White    |    Black    |    Total   \n"
     << "             |   MG    EG  |   MG    EG  |   MG    EG \n"
     << " ------------+-------------+-------------+------------\n";

  static const struct {
    const char* label;
    int row;
  } rows[] = {
    { "    Material | ", TermMaterial }, { "   Imbalance | ", TermImbalance }, { "       Pawns | ", TermPawns },
    { "     Knights | ", TermKnights },  { "     Bishops | ", TermBishops },    { "       Rooks | ", TermRooks },
    { "      Queens | ", TermQueens },   { "    Mobility | ", TermMobility },   { " King safety | ", TermKingSafety },
    { "     Threats | ", TermThreats },  { "      Passed | ", TermPassed },     { "       Space | ", TermSpace },
    { "    Winnable | ", TermWinnable },
  };
  for (const auto& r : rows)
    printTraceRow(ss << r.label, r.row);
  ss << " ------------+-------------+-------------+------------\n";
  printTraceRow(ss << "       Total | ", TermTotal);

  // In pawns from white's side. Turned in 64 bits: the traced value of a clock
  // far past fifty moves may be the saturated int minimum.
  const auto whiteSide = [&](Value v) {
    return double(b.sideToMove == WHITE ? int64_t(v) : -int64_t(v)) / kPawnValueEg;
  };
  ss << "\nClassical evaluation: " << whiteSide(traced) << " (white side)\n";
  if (networkEnabled)
    ss << "\nNNUE evaluation:      " << whiteSide(nnueEvaluate(b)) << " (white side)\n";
  ss << "\nFinal evaluation:     " << whiteSide(evaluate(b)) << " (white side)\n";
  return ss.str();
}
