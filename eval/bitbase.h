// KPK bitbase: one bit per position of king and pawn against king, set when
// the pawn's side wins. Positions are in the normalised frame: the pawn's side
// is white and its pawn stands on files a-d, ranks 2-7.
//
// `buildKpkBitbase` runs once at start-up on the main thread, before
// `registerEndgames`; afterwards the bits are read-only and probed by every
// thread without locks.
#pragma once

#include <cstdint>

#include "board/types.h"

constexpr int kKpkPositions = 196608;  // 2 sides × 24 pawn squares × 64 × 64
constexpr int kKpkWords = kKpkPositions / 32;

// Bit n is bit (n mod 32) of word n / 32; see kpkIndex for the meaning of n.
extern uint32_t kpkBitbase[kKpkWords];

// bits 0-5 white king, 6-11 black king, 12 side to move (0 = white),
// 13-14 pawn file (a-d), 15-17 six minus the pawn's rank.
constexpr unsigned kpkIndex(Square whiteKing, Square blackKing, int sideToMove, Square pawn) {
  return unsigned(whiteKing) | unsigned(blackKing) << 6 | unsigned(sideToMove) << 12 |
         unsigned(fileOf(pawn)) << 13 | unsigned(RANK_7 - rankOf(pawn)) << 15;
}

void buildKpkBitbase();

// Whether the pawn's side wins. All squares already normalised; sideToMove is
// 0 when the pawn's side is to move. A pawn off files a-d or ranks 2-7 (no
// such position reaches here) reads as not won rather than outside the table.
bool probeKpkBitbase(Square strongKing, Square pawn, Square weakKing, int sideToMove);
