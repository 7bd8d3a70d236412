// Pawn structure evaluation and king cover.
#include "eval/pawns.h"

#include <algorithm>

#include "eval/context.h"
#include "eval/weights.h"

using namespace Weights;

namespace {

// Fills the Us half of the entry and returns the score from Us's own side. `blockedCount` is
// shared by both colours, so the caller zeroes it before the first of the two calls.
template <Color Us>
Score evaluatePawns(const Board& b, PawnEntry* e, int styleTier) {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawnPush(Us);

  const Bitboard ourPawns = b.pieces(Us, PAWN);
  const Bitboard theirPawns = b.pieces(Them, PAWN);
  const Bitboard doubleAttackThem = pawnDoubleAttacksBB<Them>(theirPawns);

  e->passedPawns[Us] = 0;
  // No king stands on SQ_NONE, so the first `kingCover` call after a table miss must refresh.
  e->kingSquare[Us] = SQ_NONE;
  e->pawnAttacks[Us] = e->pawnAttackSpan[Us] = pawnAttacksBB<Us>(ourPawns);
  e->blockedCount += popcount(shift<Up>(ourPawns) & (theirPawns | doubleAttackThem));

  Score score = SCORE_ZERO;
  const Square* pl = b.squaresOf(makePiece(Us, PAWN));
  for (int i = 0, n = b.count(Us, PAWN); i < n; ++i) {
    const Square s = pl[i];
    const Rank r = relativeRank(Us, s);

    const Bitboard opposed = theirPawns & forwardFileBB(Us, s);
    const Bitboard blocked = theirPawns & (s + Up);
    const Bitboard stoppers = theirPawns & passedPawnSpan(Us, s);
    const Bitboard lever = theirPawns & pawnAttackTable[Us][s];
    const Bitboard leverPush = theirPawns & pawnAttackTable[Us][s + Up];
    const bool doubled = ourPawns & (s - Up);
    const Bitboard neighbours = ourPawns & adjacentFilesBB(s);
    const Bitboard phalanx = neighbours & rankBB(s);
    const Bitboard support = neighbours & rankBB(s - Up);
    // No neighbour level with or behind it, and it cannot advance safely.
    const bool backward = !(neighbours & forwardRanksBB(Them, s + Up)) && (leverPush | blocked);

    // A backward or blocked pawn adds just its present attacks to the span, since it is not
    // expected to advance.
    if (!backward && !blocked)
      e->pawnAttackSpan[Us] |= pawnAttackSpan(Us, s);

    // Passed, or a candidate whose stoppers can all be traded off or outnumbered.
    bool passed = stoppers == lever ||
                  (stoppers == leverPush && popcount(phalanx) >= popcount(leverPush)) ||
                  (stoppers == blocked && r >= RANK_5 &&
                   (shift<Up>(support) & ~(theirPawns | doubleAttackThem)));
    // Of several own pawns on a file, only the frontmost can count as passed.
    passed = passed && !(forwardFileBB(Us, s) & ourPawns);
    if (passed)
      e->passedPawns[Us] |= s;

    if (support | phalanx) {
      // With r = 3, a phalanx, no opposing pawn and one supporter, v = 11 * 3 + 21 = 54, which
      // scores (54, 13). On r = 1 the end game part is negative.
      const int v = kConnected[r] * (2 + bool(phalanx) - bool(opposed)) + kConnectedSupportBonus * popcount(support);
      score += makeScore(v, v * (r - 2) / 4);
    } else if (!neighbours) {
      const bool ownPawnBehind = ourPawns & forwardFileBB(Them, s);
      const bool noEnemyBeside = !(theirPawns & adjacentFilesBB(s));
      // Tier 2 charges isolation in every case and may add the doubled penalty; the other tiers
      // charge one or the other.
      if (styleTier == 2) {
        score -= kIsolated + kWeakUnopposed * !opposed;
        if (ownPawnBehind && popcount(opposed) == 1 && noEnemyBeside)
          score -= kDoubled;
      } else if (opposed && ownPawnBehind && noEnemyBeside) {
        score -= kDoubled;
      } else {
        score -= kIsolated + kWeakUnopposed * !opposed;
      }
    } else if (backward) {
      score -= kBackward + kWeakUnopposed * !opposed;
    }

    // This also runs after the isolated branch, so an isolated pawn with an own pawn directly
    // behind it pays kDoubled here as well.
    if (!support)
      score -= kDoubled * doubled + kWeakLever * moreThanOne(lever);

    // The index stays within the two entries: a pawn on relative rank 7 has no enemy pawn ahead,
    // as none stands on the last rank.
    if (blocked && r >= RANK_5)
      score += kBlockedPawn[r - RANK_5];
  }
  return score;
}

}  // namespace

PawnEntry* probePawnTable(const Board& b) {
  EvalContext& ctx = *static_cast<EvalContext*>(b.thread);
  const Key key = b.pawnKey();
  PawnEntry* e = &ctx.pawnEntries[key & (kPawnTableSize - 1)];
  if (e->key == key)
    return e;

  e->key = key;
  e->blockedCount = 0;
  // Both colours must be evaluated before any king cover is asked for, because `shelterAndStorm`
  // reads the other side's `pawnAttacks`.
  e->scores[WHITE] = evaluatePawns<WHITE>(b, e, ctx.styleTier);
  e->scores[BLACK] = evaluatePawns<BLACK>(b, e, ctx.styleTier);
  return e;
}

template <Color Us>
Score PawnEntry::shelterAndStorm(const Board& b, Square ksq) const {
  constexpr Color Them = ~Us;

  const Bitboard pawnsAhead = b.pieces(PAWN) & ~forwardRanksBB(Them, ksq);
  // An own pawn that an enemy pawn attacks does not count as shelter.
  const Bitboard ourPawns = pawnsAhead & b.pieces(Us) & ~pawnAttacks[Them];
  const Bitboard theirPawns = pawnsAhead & b.pieces(Them);

  Score bonus = kShelterBase;
  // A king on the edge is judged on three files too: on h1 it gets f, g and h.
  const File center = std::clamp(fileOf(ksq), FILE_B, FILE_G);
  for (File f = File(center - 1); f <= File(center + 1); ++f) {
    Bitboard bb = ourPawns & fileBB(f);
    // Seen from Them, the frontmost of our pawns is the one nearest our back rank. Rank 0 can mean
    // "none" because no pawn stands there.
    const int ourRank = bb ? relativeRank(Us, frontmostSquare(Them, bb)) : 0;
    bb = theirPawns & fileBB(f);
    const int theirRank = bb ? relativeRank(Us, frontmostSquare(Them, bb)) : 0;

    const int d = edgeDistance(f);
    bonus += makeScore(kShelterStrength[d][ourRank], 0);
    // Without the test of `ourRank`, a missing own pawn (0) would seem to block an enemy pawn on
    // rank 1.
    if (ourRank && ourRank == theirRank - 1)
      bonus -= kBlockedStorm[theirRank];
    else
      bonus -= makeScore(kUnblockedStorm[d][theirRank], 0);
  }
  return bonus;
}

// Records the square and rights but not the score; `kingCover` stores the result in `kingSafety`,
// so a direct call would leave that field stale.
template <Color Us>
Score PawnEntry::refreshKingCover(const Board& b) {
  const Square ksq = b.kingSquare(Us);
  const int rights = b.currentState()->castlingRights;
  kingSquare[Us] = ksq;
  // The mask must equal the one in `kingCover`, or the comparison there would go wrong.
  castlingRights[Us] = rights & (Us == WHITE ? 3 : 12);

  // A held castling right counts whether or not castling is possible now.
  Score cover = shelterAndStorm<Us>(b, ksq);
  const auto tryTarget = [&](int right, Square target) {
    if (rights & right) {
      const Score s = shelterAndStorm<Us>(b, relativeSquare(Us, target));
      if (mgValue(s) > mgValue(cover))
        cover = s;
    }
  };
  tryTarget(Us == WHITE ? WHITE_OO : BLACK_OO, SQ_G1);
  tryTarget(Us == WHITE ? WHITE_OOO : BLACK_OOO, SQ_C1);

  // In the end game the king belongs near its pawns.
  const Bitboard pawns = b.pieces(Us, PAWN);
  // Without pawns the distance stays 6, an end game cost of 96.
  int minPawnDistance = kNoPawnDistance;
  if (pawns & emptyBoardAttacks[KING][ksq])
    minPawnDistance = 1;
  else
    for (Bitboard bb = pawns; bb;)
      minPawnDistance = std::min(minPawnDistance, distance(ksq, popLsb(bb)));

  return cover - makeScore(0, kPawnDistanceWeight * minPawnDistance);
}

// The templates are defined in this source file, so callers elsewhere link against these
// instantiations.
template Score PawnEntry::shelterAndStorm<WHITE>(const Board&, Square) const;
template Score PawnEntry::shelterAndStorm<BLACK>(const Board&, Square) const;
template Score PawnEntry::refreshKingCover<WHITE>(const Board&);
template Score PawnEntry::refreshKingCover<BLACK>(const Board&);
