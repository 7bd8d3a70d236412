// Material table: phase, imbalance and the choice of specialised endgame
// functions and default scale factors for one material key.
#include "eval/material.h"

#include <algorithm>

#include "eval/context.h"
#include "eval/weights.h"

using namespace Weights;

StaticEndgames initMaterialStatics() {
  return StaticEndgames{
    { Endgame<KMaterialK>(WHITE), Endgame<KMaterialK>(BLACK) },
    { Endgame<KBPawnsK>(WHITE), Endgame<KBPawnsK>(BLACK) },
    { Endgame<KQKRPawns>(WHITE), Endgame<KQKRPawns>(BLACK) },
    { Endgame<KPawnsK>(WHITE), Endgame<KPawnsK>(BLACK) },
    { Endgame<KPawnKPawn>(WHITE), Endgame<KPawnKPawn>(BLACK) },
  };
}

const StaticEndgames staticEndgames = initMaterialStatics();

namespace {

// The six imbalance groups of one side: bishop pair, pawns, knights, bishops, rooks, queens.
struct MaterialGroups {
  int count[6];
};

MaterialGroups groupsOf(const Board& b, Color c) {
  return { { b.count(c, BISHOP) > 1 ? 1 : 0, b.count(c, PAWN), b.count(c, KNIGHT), b.count(c, BISHOP),
             b.count(c, ROOK), b.count(c, QUEEN) } };
}

// The quadratic imbalance sum of one side against the other.
int imbalanceOf(const MaterialGroups& us, const MaterialGroups& them) {
  int sum = 0;
  for (int g = 0; g < 6; ++g) {
    if (!us.count[g])
      continue;
    int v = kImbalanceOurs[g][g] * us.count[g];
    for (int h = 0; h < g; ++h)
      v += kImbalanceOurs[g][h] * us.count[h] + kImbalanceTheirs[g][h] * them.count[h];
    sum += us.count[g] * v;
  }
  return sum;
}

bool onlyKing(const Board& b, Color c) { return b.count(makePiece(c, NO_PIECE_TYPE)) == 1; }

}  // namespace

MaterialEntry* probeMaterial(const Board& b) {
  EvalContext& ctx = *static_cast<EvalContext*>(b.thread);
  const Key key = b.materialKey();
  MaterialEntry* e = &ctx.materialEntries[key & (kMaterialTableSize - 1)];
  if (e->key == key)
    return e;

  const Value npm[COLOR_NB] = { b.nonPawnMaterial(WHITE), b.nonPawnMaterial(BLACK) };
  *e = MaterialEntry{};
  e->key = key;
  e->factor[WHITE] = e->factor[BLACK] = uint8_t(kScaleFactorNormal);
  const Value npmBoth = std::clamp(npm[WHITE] + npm[BLACK], kEndgameLimit, kMidgameLimit);
  e->gamePhase = (npmBoth - kEndgameLimit) * kPhaseMidgame / (kMidgameLimit - kEndgameLimit);

  // A registered evaluator for exactly this material.
  if ((e->evaluation = endgameRegistries.values.find(key)) != nullptr)
    return e;

  // A lone king against enough material to mate.
  if (onlyKing(b, BLACK) && npm[WHITE] >= kMatingMaterial) {
    e->evaluation = &staticEndgames.materialK[WHITE];
    return e;
  }
  if (onlyKing(b, WHITE) && npm[BLACK] >= kMatingMaterial) {
    e->evaluation = &staticEndgames.materialK[BLACK];
    return e;
  }

  // A registered scaler, stored for the side it concerns.
  if (const EndgameBase<ScaleFactor>* sf = endgameRegistries.scalers.find(key)) {
    e->scaling[sf->strongSide] = sf;
    return e;
  }

  // Scalers chosen by material shape.
  for (Color c : { WHITE, BLACK }) {
    const Color o = ~c;
    if (npm[c] == kBishopValueMg && b.count(c, PAWN) >= 1)
      e->scaling[c] = &staticEndgames.bishopPawns[c];
    else if (!b.count(c, PAWN) && npm[c] == kQueenValueMg && b.count(o, ROOK) == 1 && b.count(o, PAWN) >= 1)
      e->scaling[c] = &staticEndgames.queenVsRookPawns[c];
  }

  // Pawns only.
  if (npm[WHITE] + npm[BLACK] == 0 && b.pieces(PAWN)) {
    if (!b.count(BLACK, PAWN))
      e->scaling[WHITE] = &staticEndgames.pawnsVsKing[WHITE];
    else if (!b.count(WHITE, PAWN))
      e->scaling[BLACK] = &staticEndgames.pawnsVsKing[BLACK];
    else if (b.count(WHITE, PAWN) == 1 && b.count(BLACK, PAWN) == 1) {
      e->scaling[WHITE] = &staticEndgames.pawnVsPawn[WHITE];
      e->scaling[BLACK] = &staticEndgames.pawnVsPawn[BLACK];
    }
  }

  // A side without pawns that is not clearly ahead in pieces can hardly win.
  for (Color c : { WHITE, BLACK }) {
    const Color o = ~c;
    if (!b.count(c, PAWN) && npm[c] - npm[o] <= kBishopValueMg)
      e->factor[c] = uint8_t(npm[c] < kRookValueMg ? kPawnlessNoMating
                             : npm[o] <= kBishopValueMg ? kPawnlessVsMinor : kPawnlessVsMore);
  }

  const int sum = imbalanceOf(groupsOf(b, WHITE), groupsOf(b, BLACK)) -
                  imbalanceOf(groupsOf(b, BLACK), groupsOf(b, WHITE));
  e->imbalance = int16_t(sum / kImbalanceDivisor);
  return e;
}
