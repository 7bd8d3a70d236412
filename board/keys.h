// Position keys and the cuckoo table of reversible moves.
//
// `initBoardKeys` fills both once at start-up, after `initBitboards` and
// before any other thread exists; afterwards they are read-only and shared by
// all threads without locks. The key values are fixed (a seeded generator
// drawn in a fixed order) because experience files store position keys.
#pragma once

#include "board/bitboard.h"
#include "board/types.h"

// The random values that position, pawn and material keys are made of.
namespace ZobristKeys {
// Rows of the piece codes 1-6 and 9-14; the others stay zero. The material
// key reads the square index as a piece counter (0 for the first piece of a
// kind, 1 for the second, ...).
extern Key pieceSquare[PIECE_NB][SQUARE_NB];
extern Key enPassant[FILE_NB];
// One value per castling-rights set 0-15, not derived from single rights.
extern Key castling[CASTLING_RIGHT_NB];
extern Key sideToMove;
// The pawn key of a position without pawns.
extern Key noPawns;
}  // namespace ZobristKeys

// Key differences of all reversible piece moves (a move and its reverse share
// one entry, stored with the lower square as origin). An empty slot holds key 0
// and move 0; an entry lies in slot1 or slot2 of its key.
namespace CuckooTable {
constexpr int kSize = 8192;
extern Key keys[kSize];
extern Move moves[kSize];

inline int slot1(Key k) { return int(k & 0x1FFF); }
inline int slot2(Key k) { return int((k >> 16) & 0x1FFF); }

// The slot holding the key difference d, or -1 when it is not in the table.
inline int find(Key d) {
  int j = slot1(d);
  if (keys[j] == d)
    return j;
  j = slot2(d);
  return keys[j] == d ? j : -1;
}
}  // namespace CuckooTable

// The seed of the key generator; its first output is the key of a white pawn on a1.
constexpr uint64_t kKeySeed = 1070372;

void initBoardKeys();
