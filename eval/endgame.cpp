// The endgame registries and the twenty endgame functions.
//
// Evaluators compute a result from the strong side's view and return it
// signed for the side to move; scalers return a factor in 64ths of the
// end-game half, or 255 when they do not apply.
#include "eval/endgame.h"

#include <algorithm>

#include "board/movegen.h"
#include "eval/bitbase.h"
#include "eval/weights.h"

using namespace Weights;

EndgameRegistries endgameRegistries;

namespace {

constexpr Bitboard kRookFiles = kFileABB | kFileHBB;
constexpr Bitboard kFilesBToG = 0x7E7E7E7E7E7E7E7EULL;
// Files b, d, e and g: a pawn there one step from promotion loses to the queen.
constexpr Bitboard kQueenBeatsPawnFiles = 0x5A5A5A5A5A5A5A5AULL;

// Transforms a square so that the strong side plays up the board as white with
// its pawn on files a-d.
Square normalise(const Board& b, Color strong, Square s) {
  if (fileOf(b.squareOf(strong, PAWN)) >= FILE_E)
    s = flipFile(s);
  return strong == WHITE ? s : flipRank(s);
}

bool hasBishopsOnBothColours(const Board& b, Color c) {
  const Bitboard bishops = b.pieces(c, BISHOP);
  return (bishops & kDarkSquares) && (bishops & ~kDarkSquares);
}

}  // namespace

int edgeProximity(Square s) {
  const int rd = std::min(int(rankOf(s)), int(RANK_8 - rankOf(s)));
  const int fd = edgeDistance(fileOf(s));
  return kEdgeProximityBase - 7 * rd * rd / 2 - 7 * fd * fd / 2;
}

template <EndgameCode E>
void registerEndgame(const std::string& signature) {
  for (Color c : { WHITE, BLACK }) {
    auto e = std::make_unique<Endgame<E>>(c);
    Board scratch{};
    BoardState st{};
    scratch.setFromMaterialCode(signature, c, &st);
    if constexpr (isScalingCode(E))
      endgameRegistries.scalers.set(st.materialKey, std::move(e));
    else
      endgameRegistries.values.set(st.materialKey, std::move(e));
  }
}

template void registerEndgame<KPK>(const std::string&);
template void registerEndgame<KNNK>(const std::string&);
template void registerEndgame<KBNK>(const std::string&);
template void registerEndgame<KRKP>(const std::string&);
template void registerEndgame<KRKB>(const std::string&);
template void registerEndgame<KRKN>(const std::string&);
template void registerEndgame<KQKP>(const std::string&);
template void registerEndgame<KQKR>(const std::string&);
template void registerEndgame<KNNKP>(const std::string&);
template void registerEndgame<KRPKR>(const std::string&);
template void registerEndgame<KRPKB>(const std::string&);
template void registerEndgame<KBPKB>(const std::string&);
template void registerEndgame<KBPKN>(const std::string&);
template void registerEndgame<KBPPKB>(const std::string&);
template void registerEndgame<KRPPKRP>(const std::string&);

void registerEndgames() {
  registerEndgame<KPK>("KPK");
  registerEndgame<KNNK>("KNNK");
  registerEndgame<KBNK>("KBNK");
  registerEndgame<KRKP>("KRKP");
  registerEndgame<KRKB>("KRKB");
  registerEndgame<KRKN>("KRKN");
  registerEndgame<KQKP>("KQKP");
  registerEndgame<KQKR>("KQKR");
  registerEndgame<KNNKP>("KNNKP");

  registerEndgame<KRPKR>("KRPKR");
  registerEndgame<KRPKB>("KRPKB");
  registerEndgame<KBPKB>("KBPKB");
  registerEndgame<KBPKN>("KBPKN");
  registerEndgame<KBPPKB>("KBPPKB");
  registerEndgame<KRPPKRP>("KRPPKRP");
}

// ---------------------------------------------------------------------------
// Evaluators

// Two knights cannot force mate.
template <>
Value Endgame<KNNK>::apply(const Board&) const {
  return kValueDraw;
}

// Two knights against a pawn: drive the king to the edge while the pawn is far back.
template <>
Value Endgame<KNNKP>::apply(const Board& b) const {
  const Value r = kPawnValueEg + 2 * edgeProximity(b.kingSquare(weakSide)) -
                  kKnnkpPawnRankWeight * relativeRank(weakSide, b.squareOf(weakSide, PAWN));
  return strongSide == b.sideToMove ? r : -r;
}

// Mating material against a lone king: push the king to the edge and close in.
template <>
Value Endgame<KMaterialK>::apply(const Board& b) const {
  if (b.sideToMove == weakSide && !LegalMoveList(b).size())
    return kValueDraw;

  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  Value r = b.nonPawnMaterial(strongSide) + b.count(strongSide, PAWN) * kPawnValueEg + edgeProximity(wk) +
            kLoneKingBase - kKingDistanceWeight * distance(sk, wk);

  if (b.pieces(strongSide, QUEEN, ROOK) || (b.count(strongSide, BISHOP) && b.count(strongSide, KNIGHT)) ||
      hasBishopsOnBothColours(b, strongSide))
    r = std::min(r + kValueKnownWin, kValueEvalLimit);

  return strongSide == b.sideToMove ? r : -r;
}

// Bishop and knight: mate only in a corner of the bishop's colour.
template <>
Value Endgame<KBNK>::apply(const Board& b) const {
  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Square bishop = b.squareOf(strongSide, BISHOP);
  // Seen with a dark-squared bishop, whose corners are a1 and h8.
  const Square k = (kDarkSquares & bishop) ? wk : flipFile(wk);
  const Value r = kKbnkBase - kKingDistanceWeight * distance(sk, wk) +
                  kKbnkCornerWeight * std::abs(7 - int(rankOf(k)) - int(fileOf(k)));
  return strongSide == b.sideToMove ? r : -r;
}

// King and pawn: the bitbase knows.
template <>
Value Endgame<KPK>::apply(const Board& b) const {
  const Square sk = normalise(b, strongSide, b.kingSquare(strongSide));
  const Square wk = normalise(b, strongSide, b.kingSquare(weakSide));
  const Square p = normalise(b, strongSide, b.squareOf(strongSide, PAWN));
  const int us = strongSide == b.sideToMove ? 0 : 1;

  if (!probeKpkBitbase(sk, p, wk, us))
    return kValueDraw;
  const Value r = kValueKnownWin + kPawnValueEg + int(rankOf(p));
  return strongSide == b.sideToMove ? r : -r;
}

// Rook against pawn: won when the strong king stops the pawn or the weak king is
// far away; otherwise a race of the kings.
template <>
Value Endgame<KRKP>::apply(const Board& b) const {
  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Square rook = b.squareOf(strongSide, ROOK);
  const Square p = b.squareOf(weakSide, PAWN);
  const Square q = makeSquare(fileOf(p), relativeRank(weakSide, RANK_8));
  const Square ahead = p + pawnPush(weakSide);
  Value r;

  if (forwardFileBB(strongSide, sk) & p)
    r = kRookValueEg - distance(sk, p);
  else if (distance(wk, p) >= 3 + (b.sideToMove == weakSide) && distance(wk, rook) >= 3)
    r = kRookValueEg - distance(sk, p);
  else if (relativeRank(strongSide, wk) <= RANK_3 && distance(wk, p) == 1 && relativeRank(strongSide, sk) >= RANK_4 &&
           distance(sk, p) > 2 + (b.sideToMove == strongSide))
    r = kKrkpFarBase - kKrkpNearKingWeight * distance(sk, p);
  else
    r = kKrkpRaceBase - kKrkpNearKingWeight * (distance(sk, ahead) - distance(wk, ahead) - distance(p, q));

  return strongSide == b.sideToMove ? r : -r;
}

// Rook against bishop: usually a draw; keep the weak king near the edge.
template <>
Value Endgame<KRKB>::apply(const Board& b) const {
  const Value r = edgeProximity(b.kingSquare(weakSide));
  return strongSide == b.sideToMove ? r : -r;
}

// Rook against knight: edge the king and separate it from its knight.
template <>
Value Endgame<KRKN>::apply(const Board& b) const {
  const Square wk = b.kingSquare(weakSide);
  const Value r = edgeProximity(wk) + kKrknKnightDistance * distance(wk, b.squareOf(weakSide, KNIGHT)) -
                  kKrknKnightDistance;
  return strongSide == b.sideToMove ? r : -r;
}

// Queen against pawn: won unless a rook or bishop pawn on its seventh rank is
// guarded by its king.
template <>
Value Endgame<KQKP>::apply(const Board& b) const {
  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Square p = b.squareOf(weakSide, PAWN);
  Value r = kLoneKingBase - kKingDistanceWeight * distance(sk, wk);

  if (relativeRank(weakSide, p) != RANK_7 || distance(wk, p) != 1 || (kQueenBeatsPawnFiles & p))
    r += kKqkpPromotionBonus;
  return strongSide == b.sideToMove ? r : -r;
}

// Queen against rook: a win; edge the king and close in.
template <>
Value Endgame<KQKR>::apply(const Board& b) const {
  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Value r = kKqkrBase + edgeProximity(wk) - kKingDistanceWeight * distance(sk, wk);
  return strongSide == b.sideToMove ? r : -r;
}

// ---------------------------------------------------------------------------
// Scalers

// Bishop and pawns: a rook pawn with the wrong bishop, or a blocked knight-file
// pawn with the weak king in front of it.
template <>
ScaleFactor Endgame<KBPawnsK>::apply(const Board& b) const {
  const Bitboard strongPawns = b.pieces(strongSide, PAWN);
  const Bitboard allPawns = b.pieces(PAWN);
  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Square bishop = b.squareOf(strongSide, BISHOP);

  if (!(strongPawns & ~kFileABB) || !(strongPawns & ~kFileHBB)) {
    const Square q = relativeSquare(strongSide, makeSquare(fileOf(lsb(strongPawns)), RANK_8));
    if (oppositeColors(q, bishop) && distance(q, wk) <= 1)
      return kScaleFactorDraw;
  }

  if ((!(allPawns & ~kFileBBB) || !(allPawns & ~kFileGBB)) && b.nonPawnMaterial(weakSide) == 0 &&
      b.count(weakSide, PAWN) >= 1) {
    const Square wp = frontmostSquare(strongSide, b.pieces(weakSide, PAWN));
    if (relativeRank(strongSide, wp) == RANK_7 && (strongPawns & (wp + pawnPush(weakSide))) &&
        (oppositeColors(bishop, wp) || b.count(strongSide, PAWN) == 1)) {
      const int dw = distance(wp, wk);
      const int ds = distance(wp, sk);
      if (relativeRank(strongSide, wk) >= RANK_7 && dw <= 2 && dw <= ds)
        return kScaleFactorDraw;
    }
  }
  return kScaleFactorNone;
}

// Queen against rook and pawns: the fortress of a rook guarded by a pawn next to its king.
template <>
ScaleFactor Endgame<KQKRPawns>::apply(const Board& b) const {
  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Square rook = b.squareOf(weakSide, ROOK);

  if (relativeRank(weakSide, wk) <= RANK_2 && relativeRank(weakSide, sk) >= RANK_4 &&
      relativeRank(weakSide, rook) == RANK_3 &&
      (b.pieces(weakSide, PAWN) & emptyBoardAttacks[KING][wk] & pawnAttackTable[strongSide][rook]))
    return kScaleFactorDraw;
  return kScaleFactorNone;
}

// Rook and pawn against rook: the known drawing set-ups, and the winning ones
// where the strong king is close and the rook behind the pawn.
template <>
ScaleFactor Endgame<KRPKR>::apply(const Board& b) const {
  const Square sk = normalise(b, strongSide, b.kingSquare(strongSide));
  const Square sr = normalise(b, strongSide, b.squareOf(strongSide, ROOK));
  const Square p = normalise(b, strongSide, b.squareOf(strongSide, PAWN));
  const Square wk = normalise(b, strongSide, b.kingSquare(weakSide));
  const Square wr = normalise(b, strongSide, b.squareOf(weakSide, ROOK));

  const File f = fileOf(p);
  const Rank r = rankOf(p);
  const Square q = makeSquare(f, RANK_8);
  const int t = b.sideToMove == strongSide;
  // The pawn is below the eighth rank, so the square in front of it exists.
  const Square ahead = p + NORTH;

  // The weak king in front of the pawn, its rook on the sixth rank (Philidor).
  if (r <= RANK_5 && distance(wk, q) <= 1 && sk <= SQ_H5 &&
      (rankOf(wr) == RANK_6 || (r <= RANK_3 && rankOf(sr) != RANK_6)))
    return kScaleFactorDraw;

  // The pawn on the sixth: the weak rook checks from behind.
  if (r == RANK_6 && distance(wk, q) <= 1 && rankOf(sk) + t <= RANK_6 &&
      (rankOf(wr) == RANK_1 || (!t && fileDistance(wr, p) >= 3)))
    return kScaleFactorDraw;

  if (r >= RANK_6 && wk == q && rankOf(wr) == RANK_1 && (!t || distance(sk, p) >= 2))
    return kScaleFactorDraw;

  // A rook pawn on a7 with its rook in front of it and the weak king on g7 or h7.
  if (p == SQ_A7 && sr == SQ_A8 && (wk == SQ_H7 || wk == SQ_G7) && fileOf(wr) == FILE_A &&
      (rankOf(wr) <= RANK_3 || fileOf(sk) >= FILE_D || rankOf(sk) <= RANK_5))
    return kScaleFactorDraw;

  // The weak king blocks the pawn and the strong king is too far away.
  if (r <= RANK_5 && wk == ahead && distance(sk, p) - t >= 2 && distance(sk, wr) - t >= 2)
    return kScaleFactorDraw;

  // The pawn on the seventh, the rook behind it, the strong king near the queening square.
  if (r == RANK_7 && f != FILE_A && fileOf(sr) == f && sr != q &&
      distance(sk, q) < distance(wk, q) - 2 + t && distance(sk, q) < distance(wk, sr) + t)
    return ScaleFactor(kScaleFactorMax - 2 * distance(sk, q));

  // The rook behind the pawn and the strong king ahead of the weak one.
  if (f != FILE_A && fileOf(sr) == f && sr < p && distance(sk, q) < distance(wk, q) - 2 + t &&
      distance(sk, ahead) < distance(wk, ahead) - 2 + t &&
      (distance(wk, sr) + t >= 3 || (distance(sk, q) < distance(wk, sr) + t && distance(sk, ahead) < distance(wk, p) + t)))
    return ScaleFactor(kScaleFactorMax - 8 * distance(p, q) - 2 * distance(sk, q));

  // A pawn far back with the weak king in front of it.
  if (r <= RANK_4 && wk > p) {
    if (fileOf(wk) == f)
      return ScaleFactor(10);
    if (fileDistance(wk, p) == 1 && distance(sk, wk) > 2)
      return ScaleFactor(24 - 2 * distance(sk, wk));
  }
  return kScaleFactorNone;
}

// Rook and rook pawn against bishop.
template <>
ScaleFactor Endgame<KRPKB>::apply(const Board& b) const {
  if (!(b.pieces(PAWN) & kRookFiles))
    return kScaleFactorNone;

  const Square sk = b.kingSquare(strongSide);
  const Square wk = b.kingSquare(weakSide);
  const Square bishop = b.squareOf(weakSide, BISHOP);
  const Square p = b.squareOf(strongSide, PAWN);
  const Rank rr = relativeRank(strongSide, p);
  const Direction push = pawnPush(strongSide);

  if (rr == RANK_5 && !oppositeColors(bishop, p)) {
    const int d = distance(p + 3 * push, wk);
    if (d <= 2 && !(d == 0 && int(wk) == int(sk) + 2 * int(push)))
      return ScaleFactor(24);
    return ScaleFactor(48);
  }

  if (rr == RANK_6 && distance(p + 2 * push, wk) <= 1 && (emptyBoardAttacks[BISHOP][bishop] & (p + push)) &&
      fileDistance(bishop, p) >= 2)
    return ScaleFactor(8);

  return kScaleFactorNone;
}

// Rook and two pawns against rook and pawn: no passer and the weak king in front.
template <>
ScaleFactor Endgame<KRPPKRP>::apply(const Board& b) const {
  const Square* pawns = b.squaresOf(makePiece(strongSide, PAWN));
  const Square p1 = pawns[0];
  const Square p2 = pawns[1];
  const Square wk = b.kingSquare(weakSide);
  const Bitboard weakPawns = b.pieces(weakSide, PAWN);

  if (!(weakPawns & pawnForwardSpan(strongSide, p1)) || !(weakPawns & pawnForwardSpan(strongSide, p2)))
    return kScaleFactorNone;
  if (fileDistance(wk, p1) > 1 || fileDistance(wk, p2) > 1)
    return kScaleFactorNone;

  const int m = std::max(relativeRank(strongSide, p1), relativeRank(strongSide, p2));
  if (m < relativeRank(strongSide, wk))
    return ScaleFactor(7 * m);
  return kScaleFactorNone;
}

// Pawns against a lone king: rook pawns only, all ahead of the king.
template <>
ScaleFactor Endgame<KPawnsK>::apply(const Board& b) const {
  const Bitboard strongPawns = b.pieces(strongSide, PAWN);
  if (!(strongPawns & kFilesBToG) && !(strongPawns & ~pawnForwardSpan(weakSide, b.kingSquare(weakSide))))
    return kScaleFactorDraw;
  return kScaleFactorNone;
}

// Bishop and pawn against bishop: the weak king blocks the pawn, or the bishops
// are of opposite colours.
template <>
ScaleFactor Endgame<KBPKB>::apply(const Board& b) const {
  const Square p = b.squareOf(strongSide, PAWN);
  const Square sb = b.squareOf(strongSide, BISHOP);
  const Square wb = b.squareOf(weakSide, BISHOP);
  const Square wk = b.kingSquare(weakSide);

  if ((forwardFileBB(strongSide, p) & wk) && (oppositeColors(wk, sb) || relativeRank(strongSide, wk) <= RANK_6))
    return kScaleFactorDraw;
  if (oppositeColors(sb, wb))
    return kScaleFactorDraw;
  return kScaleFactorNone;
}

// Bishop and two pawns against a bishop of the other colour: the weak king and
// bishop hold both blocking squares.
template <>
ScaleFactor Endgame<KBPPKB>::apply(const Board& b) const {
  const Square sb = b.squareOf(strongSide, BISHOP);
  const Square wb = b.squareOf(weakSide, BISHOP);
  if (!oppositeColors(sb, wb))
    return kScaleFactorNone;

  const Square wk = b.kingSquare(weakSide);
  const Square* pawns = b.squaresOf(makePiece(strongSide, PAWN));
  const Square p1 = pawns[0];
  const Square p2 = pawns[1];
  const Direction push = pawnPush(strongSide);

  Square block1, block2;
  if (relativeRank(strongSide, p1) > relativeRank(strongSide, p2)) {
    block1 = p1 + push;
    block2 = makeSquare(fileOf(p2), rankOf(p1));
  } else {
    block1 = p2 + push;
    block2 = makeSquare(fileOf(p1), rankOf(p2));
  }

  const Bitboard weakBishops = b.pieces(weakSide, BISHOP);
  switch (fileDistance(p1, p2)) {
  case 0:
    if (fileOf(wk) == fileOf(block1) && relativeRank(strongSide, wk) >= relativeRank(strongSide, block1) &&
        oppositeColors(wk, sb))
      return kScaleFactorDraw;
    return kScaleFactorNone;

  case 1:
    if (wk == block1 && oppositeColors(wk, sb) &&
        (wb == block2 || (attacksBB<BISHOP>(block2, b.pieces()) & weakBishops) || rankDistance(p1, p2) >= 2))
      return kScaleFactorDraw;
    if (wk == block2 && oppositeColors(wk, sb) &&
        (wb == block1 || (attacksBB<BISHOP>(block1, b.pieces()) & weakBishops)))
      return kScaleFactorDraw;
    return kScaleFactorNone;

  default:
    return kScaleFactorNone;
  }
}

// Bishop and pawn against knight: the weak king in front of the pawn.
template <>
ScaleFactor Endgame<KBPKN>::apply(const Board& b) const {
  const Square p = b.squareOf(strongSide, PAWN);
  const Square sb = b.squareOf(strongSide, BISHOP);
  const Square wk = b.kingSquare(weakSide);

  if (fileOf(wk) == fileOf(p) && relativeRank(strongSide, p) < relativeRank(strongSide, wk) &&
      (oppositeColors(wk, sb) || relativeRank(strongSide, wk) <= RANK_6))
    return kScaleFactorDraw;
  return kScaleFactorNone;
}

// One pawn each: without the weak pawn the bitbase tells whether the strong side
// can win at all; an advanced non-rook pawn is left to the evaluation.
template <>
ScaleFactor Endgame<KPawnKPawn>::apply(const Board& b) const {
  const Square sk = normalise(b, strongSide, b.kingSquare(strongSide));
  const Square wk = normalise(b, strongSide, b.kingSquare(weakSide));
  const Square p = normalise(b, strongSide, b.squareOf(strongSide, PAWN));

  if (rankOf(p) >= RANK_5 && fileOf(p) != FILE_A)
    return kScaleFactorNone;
  const int us = strongSide == b.sideToMove ? 0 : 1;
  return probeKpkBitbase(sk, p, wk, us) ? kScaleFactorNone : kScaleFactorDraw;
}
