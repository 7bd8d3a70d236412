// Bitboard tables and attack lookups.
//
// `initBitboards` fills every table once at start-up, before any other thread
// exists; afterwards the tables are read-only and shared by all threads without
// locks. The processor setting (ARCH) picks, at build time, the population count
// (instruction or `popcount16` table) and the slider index (pext, 64-bit magic
// multiplication, or the 32-bit magic variant); every path gives the same sets.
#pragma once

#include "board/types.h"

#if defined(TORVANE_USE_PEXT)
#include <immintrin.h>
#endif

constexpr Bitboard kAllSquares = ~Bitboard(0);
constexpr Bitboard kDarkSquares = 0xAA55AA55AA55AA55ULL;

constexpr Bitboard kFileABB = 0x0101010101010101ULL;
constexpr Bitboard kFileBBB = kFileABB << 1;
constexpr Bitboard kFileCBB = kFileABB << 2;
constexpr Bitboard kFileDBB = kFileABB << 3;
constexpr Bitboard kFileEBB = kFileABB << 4;
constexpr Bitboard kFileFBB = kFileABB << 5;
constexpr Bitboard kFileGBB = kFileABB << 6;
constexpr Bitboard kFileHBB = kFileABB << 7;

constexpr Bitboard kRank1BB = 0xFF;
constexpr Bitboard kRank2BB = kRank1BB << (8 * 1);
constexpr Bitboard kRank3BB = kRank1BB << (8 * 2);
constexpr Bitboard kRank4BB = kRank1BB << (8 * 3);
constexpr Bitboard kRank5BB = kRank1BB << (8 * 4);
constexpr Bitboard kRank6BB = kRank1BB << (8 * 5);
constexpr Bitboard kRank7BB = kRank1BB << (8 * 6);
constexpr Bitboard kRank8BB = kRank1BB << (8 * 7);

extern uint8_t popcount16[1 << 16];
extern Bitboard squareBit[SQUARE_NB];
extern uint8_t squareDistance[SQUARE_NB][SQUARE_NB];
extern Bitboard pawnAttackTable[COLOR_NB][SQUARE_NB];
extern Bitboard emptyBoardAttacks[PIECE_TYPE_NB][SQUARE_NB];
extern Bitboard lineThrough[SQUARE_NB][SQUARE_NB];

// One slider lookup: the index of an occupancy is ((occ & mask) * magic) >> shift
// (pext of occ under mask in the bmi2 build); the attack set is attacks[index].
struct MagicEntry {
  Bitboard mask;
  Bitboard magic;
  Bitboard* attacks;
  unsigned shift;

  unsigned index(Bitboard occupied) const {
#if defined(TORVANE_USE_PEXT)
    return unsigned(_pext_u64(occupied, mask));
#elif defined(TORVANE_IS_64BIT)
    return unsigned(((occupied & mask) * magic) >> shift);
#else
    unsigned lo = unsigned(occupied) & unsigned(mask);
    unsigned hi = unsigned(occupied >> 32) & unsigned(mask >> 32);
    return (lo * unsigned(magic) ^ hi * unsigned(magic >> 32)) >> shift;
#endif
  }
};

extern MagicEntry bishopMagicEntries[SQUARE_NB];
extern MagicEntry rookMagicEntries[SQUARE_NB];
extern Bitboard bishopAttackTable[5248];
extern Bitboard rookAttackTable[102400];

// Magic-search seeds by rank of the square (64-bit and 32-bit builds).
constexpr uint64_t magicSeeds[2][RANK_NB] = {
  { 8977, 44560, 54343, 38998, 5731, 95205, 104912, 17020 },  // 32-bit
  { 728, 10316, 55013, 32803, 12281, 15100, 16645, 255 }      // 64-bit
};

void initBitboards();
Bitboard slidingAttacksByRays(PieceType pt, Square s, Bitboard occupied);
void buildMagics(PieceType pt, Bitboard table[], MagicEntry entries[]);

// xorshift64*: the fixed-seed generator of the magic search and the position keys.
class Prng {
 public:
  explicit Prng(uint64_t seed) : s(seed) {}
  uint64_t rand64() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
  // About one bit in eight set: the AND of three outputs.
  uint64_t sparseRand() { return rand64() & rand64() & rand64(); }

 private:
  uint64_t s;
};

// The bit of a square: a shift in the 64-bit builds, the table in the 32-bit
// ones, where a 64-bit shift takes several instructions.
inline Bitboard bitOf(Square s) {
#if defined(TORVANE_IS_64BIT)
  return Bitboard(1) << s;
#else
  return squareBit[s];
#endif
}

inline Bitboard operator&(Bitboard b, Square s) { return b & bitOf(s); }
inline Bitboard operator|(Bitboard b, Square s) { return b | bitOf(s); }
inline Bitboard operator^(Bitboard b, Square s) { return b ^ bitOf(s); }
inline Bitboard& operator|=(Bitboard& b, Square s) { return b |= bitOf(s); }
inline Bitboard& operator^=(Bitboard& b, Square s) { return b ^= bitOf(s); }
inline Bitboard operator|(Square s1, Square s2) { return bitOf(s1) | bitOf(s2); }

constexpr bool moreThanOne(Bitboard b) { return b & (b - 1); }

constexpr Bitboard rankBB(Rank r) { return kRank1BB << (8 * r); }
constexpr Bitboard rankBB(Square s) { return rankBB(rankOf(s)); }
constexpr Bitboard fileBB(File f) { return kFileABB << f; }
constexpr Bitboard fileBB(Square s) { return fileBB(fileOf(s)); }

template <Direction D>
constexpr Bitboard shift(Bitboard b) {
  return D == NORTH ? b << 8
       : D == SOUTH ? b >> 8
       : D == NORTH + NORTH ? b << 16
       : D == SOUTH + SOUTH ? b >> 16
       : D == EAST ? (b & ~kFileHBB) << 1
       : D == WEST ? (b & ~kFileABB) >> 1
       : D == NORTH_EAST ? (b & ~kFileHBB) << 9
       : D == NORTH_WEST ? (b & ~kFileABB) << 7
       : D == SOUTH_EAST ? (b & ~kFileHBB) >> 7
       : D == SOUTH_WEST ? (b & ~kFileABB) >> 9
       : 0;
}

// The squares attacked by all pawns of colour C in b.
template <Color C>
constexpr Bitboard pawnAttacksBB(Bitboard b) {
  return C == WHITE ? shift<NORTH_WEST>(b) | shift<NORTH_EAST>(b)
                    : shift<SOUTH_WEST>(b) | shift<SOUTH_EAST>(b);
}

// Squares attacked twice by pawns of colour C in b.
template <Color C>
constexpr Bitboard pawnDoubleAttacksBB(Bitboard b) {
  return C == WHITE ? shift<NORTH_WEST>(b) & shift<NORTH_EAST>(b)
                    : shift<SOUTH_WEST>(b) & shift<SOUTH_EAST>(b);
}

constexpr Bitboard adjacentFilesBB(Square s) {
  return shift<EAST>(fileBB(s)) | shift<WEST>(fileBB(s));
}

// Squares strictly between two aligned squares; empty when unaligned or adjacent.
inline Bitboard betweenBB(Square s1, Square s2) {
  Bitboard b = lineThrough[s1][s2] & ((kAllSquares << s1) ^ (kAllSquares << s2));
  return b & (b - 1);
}

inline bool aligned(Square s1, Square s2, Square s3) { return lineThrough[s1][s2] & s3; }

// Ranks strictly ahead of square s as seen by colour c.
constexpr Bitboard forwardRanksBB(Color c, Square s) {
  return c == WHITE ? ~kRank1BB << 8 * relativeRank(WHITE, s)
                    : ~kRank8BB >> 8 * relativeRank(BLACK, s);
}

// The squares of the file of s strictly ahead of it for colour c.
constexpr Bitboard forwardFileBB(Color c, Square s) { return forwardRanksBB(c, s) & fileBB(s); }

// Squares a pawn of colour c on s may attack while it advances.
constexpr Bitboard pawnAttackSpan(Color c, Square s) { return forwardRanksBB(c, s) & adjacentFilesBB(s); }

// Own and neighbouring files on every rank strictly ahead of s for colour c.
constexpr Bitboard pawnForwardSpan(Color c, Square s) {
  return forwardRanksBB(c, s) & (adjacentFilesBB(s) | fileBB(s));
}

// Squares an enemy pawn must not control or occupy for a pawn on s to be passed.
constexpr Bitboard passedPawnSpan(Color c, Square s) { return pawnForwardSpan(c, s); }

// Whether two squares have different colours.
constexpr bool oppositeColors(Square s1, Square s2) {
  return ((int(s1) + int(rankOf(s1)) + int(s2) + int(rankOf(s2))) & 1) != 0;
}

inline int distance(Square x, Square y) { return squareDistance[x][y]; }
constexpr int fileDistance(Square x, Square y) { return std::abs(fileOf(x) - fileOf(y)); }
constexpr int rankDistance(Square x, Square y) { return std::abs(rankOf(x) - rankOf(y)); }
constexpr int edgeDistance(File f) { return f < FILE_H - f ? int(f) : int(FILE_H - f); }

inline int popcount(Bitboard b) {
#if defined(TORVANE_USE_POPCNT)
  return __builtin_popcountll(b);
#else
  union { Bitboard bb; uint16_t u[4]; } v = { b };
  return popcount16[v.u[0]] + popcount16[v.u[1]] + popcount16[v.u[2]] + popcount16[v.u[3]];
#endif
}

// Lowest and highest square of a non-empty set.
inline Square lsb(Bitboard b) { return Square(__builtin_ctzll(b)); }
inline Square msb(Bitboard b) { return Square(63 ^ __builtin_clzll(b)); }

inline Square popLsb(Bitboard& b) {
  const Square s = lsb(b);
  b &= b - 1;
  return s;
}

// The square of the piece most advanced for colour c among b.
inline Square frontmostSquare(Color c, Bitboard b) { return c == WHITE ? msb(b) : lsb(b); }

template <PieceType Pt>
inline Bitboard attacksBB(Square s, Bitboard occupied) {
  static_assert(Pt != PAWN, "pawns use pawnAttackTable");
  switch (Pt) {
  case BISHOP: return bishopMagicEntries[s].attacks[bishopMagicEntries[s].index(occupied)];
  case ROOK:   return rookMagicEntries[s].attacks[rookMagicEntries[s].index(occupied)];
  case QUEEN:  return attacksBB<BISHOP>(s, occupied) | attacksBB<ROOK>(s, occupied);
  default:     return emptyBoardAttacks[Pt][s];
  }
}

inline Bitboard queenAttacks(Square s, Bitboard occupied) { return attacksBB<QUEEN>(s, occupied); }

// Attacks of any piece type but pawns; knights and kings ignore the occupancy.
inline Bitboard pieceAttacks(PieceType pt, Square s, Bitboard occupied) {
  switch (pt) {
  case BISHOP: return attacksBB<BISHOP>(s, occupied);
  case ROOK:   return attacksBB<ROOK>(s, occupied);
  case QUEEN:  return attacksBB<QUEEN>(s, occupied);
  default:     return emptyBoardAttacks[pt][s];
  }
}
