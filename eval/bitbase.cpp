// Building the KPK bitbase by retrograde passes over all positions: each pass
// joins the results of every undecided position's successors until a pass
// decides nothing new.
#include "eval/bitbase.h"

#include <vector>

#include "board/bitboard.h"

uint32_t kpkBitbase[kKpkWords];

namespace {

// Bit values, so that the results of several successors can be or-ed together.
enum KpkResult : int { Invalid = 0, Unknown = 1, Draw = 2, Win = 4 };

struct KpkRecord {
  int sideToMove;     // 0 white (the pawn's side), 1 black
  int kingSquares[2]; // white king, black king
  int pawnSquare;
  int result;
};

KpkRecord decode(unsigned n) {
  KpkRecord r;
  r.kingSquares[WHITE] = int(n & 63);
  r.kingSquares[BLACK] = int((n >> 6) & 63);
  r.sideToMove = int((n >> 12) & 1);
  r.pawnSquare = int(makeSquare(File((n >> 13) & 3), Rank(int(RANK_7) - int(n >> 15))));
  r.result = Unknown;
  return r;
}

int classifyInitially(const KpkRecord& r) {
  const Square wk = Square(r.kingSquares[WHITE]);
  const Square bk = Square(r.kingSquares[BLACK]);
  const Square p = Square(r.pawnSquare);
  const Bitboard pawnAttacks = pawnAttackTable[WHITE][p];

  if (wk == p || bk == p || distance(wk, bk) <= 1 || (r.sideToMove == WHITE && (pawnAttacks & bk)))
    return Invalid;

  if (r.sideToMove == WHITE) {
    // The pawn promotes and the new piece cannot be taken at once.
    const Square q = p + NORTH;
    if (rankOf(p) == RANK_7 && wk != q && (distance(bk, q) > 1 || distance(wk, q) == 1))
      return Win;
    return Unknown;
  }

  const Bitboard bkSteps = emptyBoardAttacks[KING][bk];
  const Bitboard wkSteps = emptyBoardAttacks[KING][wk];
  // Stalemate, or the undefended pawn is taken.
  if (!(bkSteps & ~(wkSteps | pawnAttacks)) || (bkSteps & ~wkSteps & p))
    return Draw;
  return Unknown;
}

// The join of the successors' results turned into this record's result.
int classify(const KpkRecord& r, const std::vector<KpkRecord>& db) {
  const Square wk = Square(r.kingSquares[WHITE]);
  const Square bk = Square(r.kingSquares[BLACK]);
  const Square p = Square(r.pawnSquare);
  int joined = Invalid;

  if (r.sideToMove == WHITE) {
    for (Bitboard b = emptyBoardAttacks[KING][wk]; b;)
      joined |= db[kpkIndex(popLsb(b), bk, BLACK, p)].result;
    if (rankOf(p) < RANK_7)
      joined |= db[kpkIndex(wk, bk, BLACK, p + NORTH)].result;
    if (rankOf(p) == RANK_2 && p + NORTH != wk && p + NORTH != bk)
      joined |= db[kpkIndex(wk, bk, BLACK, p + NORTH + NORTH)].result;
    return (joined & Win) ? Win : (joined & Unknown) ? Unknown : Draw;
  }

  for (Bitboard b = emptyBoardAttacks[KING][bk]; b;)
    joined |= db[kpkIndex(wk, popLsb(b), WHITE, p)].result;
  return (joined & Draw) ? Draw : (joined & Unknown) ? Unknown : Win;
}

}  // namespace

void buildKpkBitbase() {
  std::vector<KpkRecord> db(kKpkPositions);
  for (unsigned n = 0; n < unsigned(kKpkPositions); ++n) {
    db[n] = decode(n);
    db[n].result = classifyInitially(db[n]);
  }

  // Results decided during a pass are visible to the later records of that pass.
  bool changed = true;
  while (changed) {
    changed = false;
    for (KpkRecord& r : db) {
      if (r.result != Unknown)
        continue;
      const int result = classify(r, db);
      if (result != Unknown) {
        r.result = result;
        changed = true;
      }
    }
  }

  for (uint32_t& w : kpkBitbase)
    w = 0;
  for (unsigned n = 0; n < unsigned(kKpkPositions); ++n)
    if (db[n].result == Win)
      kpkBitbase[n / 32] |= 1U << (n % 32);
}

bool probeKpkBitbase(Square strongKing, Square pawn, Square weakKing, int sideToMove) {
  if (fileOf(pawn) > FILE_D || rankOf(pawn) < RANK_2 || rankOf(pawn) > RANK_7)
    return false;
  const unsigned n = kpkIndex(strongKing, weakKing, sideToMove & 1, pawn);
  return kpkBitbase[n / 32] & (1U << (n % 32));
}
