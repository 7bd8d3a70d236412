// Bitboard tables: bit counts, distances, step attacks, lines and the slider
// lookups (magic multiplication or parallel bit extraction).
#include "board/bitboard.h"

#include <initializer_list>

uint8_t popcount16[1 << 16];
Bitboard squareBit[SQUARE_NB];
uint8_t squareDistance[SQUARE_NB][SQUARE_NB];
Bitboard pawnAttackTable[COLOR_NB][SQUARE_NB];
Bitboard emptyBoardAttacks[PIECE_TYPE_NB][SQUARE_NB];
Bitboard lineThrough[SQUARE_NB][SQUARE_NB];

MagicEntry bishopMagicEntries[SQUARE_NB];
MagicEntry rookMagicEntries[SQUARE_NB];
Bitboard bishopAttackTable[5248];
Bitboard rookAttackTable[102400];

namespace {

// Counted bit by bit: this table is what the portable population count reads.
uint8_t countBits(unsigned v) {
  uint8_t n = 0;
  for (; v; v &= v - 1)
    ++n;
  return n;
}

// Set bits of a mask, counted without the table so that the magic search
// does not depend on the build's population count.
unsigned maskBits(Bitboard b) {
  unsigned n = 0;
  for (; b; b &= b - 1)
    ++n;
  return n;
}

// The target of a step from s when it stays on the board and does not wrap
// across an edge (a wrap lands more than two files or ranks away).
bool stepLandsOnBoard(Square s, int step) {
  const int t = int(s) + step;
  return t >= 0 && t < SQUARE_NB && distance(s, Square(t)) <= 2;
}

}  // namespace

Bitboard slidingAttacksByRays(PieceType pt, Square s, Bitboard occupied) {
  static const int rookSteps[4] = { NORTH, SOUTH, EAST, WEST };
  static const int bishopSteps[4] = { NORTH_EAST, SOUTH_EAST, SOUTH_WEST, NORTH_WEST };
  const int* steps = pt == ROOK ? rookSteps : bishopSteps;

  Bitboard attacks = 0;
  for (int i = 0; i < 4; ++i) {
    Square current = s;
    // The occupancy test is made on the square being left, so every ray
    // includes its first blocker.
    while (stepLandsOnBoard(current, steps[i]) && !(occupied & squareBit[current])) {
      current = Square(int(current) + steps[i]);
      attacks |= squareBit[current];
    }
  }
  return attacks;
}

void buildMagics(PieceType pt, Bitboard table[], MagicEntry entries[]) {
  static Bitboard occupancy[4096];
  static Bitboard reference[4096];
  // Attempt stamps spare clearing a slice after every rejected candidate.
  static int stamp[4096];
  for (int& e : stamp)
    e = 0;
  int attempt = 0;

  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    const Bitboard edges = ((kRank1BB | kRank8BB) & ~rankBB(s)) | ((kFileABB | kFileHBB) & ~fileBB(s));
    MagicEntry& m = entries[s];
    m.mask = slidingAttacksByRays(pt, s, 0) & ~edges;
    const unsigned bits = maskBits(m.mask);
#if defined(TORVANE_IS_64BIT)
    m.shift = 64 - bits;
#else
    m.shift = 32 - bits;
#endif
    m.attacks = s == SQ_A1 ? table : entries[s - 1].attacks + (size_t(1) << maskBits(entries[s - 1].mask));
    m.magic = 0;

    // Every subset of the mask, in increasing order of its value.
    int size = 0;
    Bitboard b = 0;
    do {
      occupancy[size] = b;
      reference[size] = slidingAttacksByRays(pt, s, b);
#if defined(TORVANE_USE_PEXT)
      m.attacks[m.index(b)] = reference[size];
#endif
      ++size;
      b = (b - m.mask) & m.mask;
    } while (b);

#if !defined(TORVANE_USE_PEXT)
#if defined(TORVANE_IS_64BIT)
    Prng rng(magicSeeds[1][rankOf(s)]);
#else
    Prng rng(magicSeeds[0][rankOf(s)]);
#endif
    for (int i = 0; i < size;) {
      // Candidates whose product spreads few bits into the top byte cannot
      // separate the subsets; skip them before the full test.
      do
        m.magic = rng.sparseRand();
      while (maskBits((m.magic * m.mask) >> 56) < 6);

      ++attempt;
      for (i = 0; i < size; ++i) {
        const unsigned idx = m.index(occupancy[i]);
        if (stamp[idx] < attempt) {
          stamp[idx] = attempt;
          m.attacks[idx] = reference[i];
        } else if (m.attacks[idx] != reference[i]) {
          break;
        }
      }
    }
#else
    (void)stamp;
    (void)attempt;
    (void)occupancy;
#endif
  }
}

void initBitboards() {
  for (unsigned v = 0; v < (1 << 16); ++v)
    popcount16[v] = countBits(v);

  for (Square s = SQ_A1; s <= SQ_H8; ++s)
    squareBit[s] = Bitboard(1) << s;

  for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
    for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2) {
      const int files = fileDistance(s1, s2), ranks = rankDistance(s1, s2);
      squareDistance[s1][s2] = uint8_t(files > ranks ? files : ranks);
    }

  buildMagics(ROOK, rookAttackTable, rookMagicEntries);
  buildMagics(BISHOP, bishopAttackTable, bishopMagicEntries);

  static const int kingSteps[8] = { -9, -8, -7, -1, 1, 7, 8, 9 };
  static const int knightSteps[8] = { -17, -15, -10, -6, 6, 10, 15, 17 };

  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    pawnAttackTable[WHITE][s] = pawnAttacksBB<WHITE>(squareBit[s]);
    pawnAttackTable[BLACK][s] = pawnAttacksBB<BLACK>(squareBit[s]);

    for (int step : kingSteps)
      if (stepLandsOnBoard(s, step))
        emptyBoardAttacks[KING][s] |= squareBit[s + step];
    for (int step : knightSteps)
      if (stepLandsOnBoard(s, step))
        emptyBoardAttacks[KNIGHT][s] |= squareBit[s + step];

    emptyBoardAttacks[BISHOP][s] = attacksBB<BISHOP>(s, 0);
    emptyBoardAttacks[ROOK][s] = attacksBB<ROOK>(s, 0);
    emptyBoardAttacks[QUEEN][s] = emptyBoardAttacks[BISHOP][s] | emptyBoardAttacks[ROOK][s];

    for (PieceType pt : { BISHOP, ROOK })
      for (Square t = SQ_A1; t <= SQ_H8; ++t)
        if (emptyBoardAttacks[pt][s] & squareBit[t])
          lineThrough[s][t] = squareBit[s] | squareBit[t] | (pieceAttacks(pt, s, 0) & pieceAttacks(pt, t, 0));
  }
}
