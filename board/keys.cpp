// Position keys drawn from the fixed-seed generator, and the cuckoo table.
#include "board/keys.h"

namespace ZobristKeys {
Key pieceSquare[PIECE_NB][SQUARE_NB];
Key enPassant[FILE_NB];
Key castling[CASTLING_RIGHT_NB];
Key sideToMove;
Key noPawns;
}  // namespace ZobristKeys

namespace CuckooTable {
Key keys[kSize];
Move moves[kSize];
}  // namespace CuckooTable

namespace {

constexpr Piece kKeyedPieces[] = { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                                   B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING };

// Cuckoo insertion: take the slot, and move whatever was there to its other
// slot, until an empty slot ends the chain.
void insertReversibleMove(Key key, Move move) {
  using namespace CuckooTable;
  int slot = slot1(key);
  while (true) {
    const Key displacedKey = keys[slot];
    const Move displacedMove = moves[slot];
    keys[slot] = key;
    moves[slot] = move;
    if (displacedMove == MOVE_NONE)
      return;
    key = displacedKey;
    move = displacedMove;
    slot = slot == slot1(key) ? slot2(key) : slot1(key);
  }
}

}  // namespace

void initBoardKeys() {
  using namespace ZobristKeys;
  // The draw order fixes every value.
  Prng rng(kKeySeed);
  for (Piece pc : kKeyedPieces)
    for (Square s = SQ_A1; s <= SQ_H8; ++s)
      pieceSquare[pc][s] = rng.rand64();
  for (File f = FILE_A; f <= FILE_H; ++f)
    enPassant[f] = rng.rand64();
  for (int cr = NO_CASTLING; cr <= ANY_CASTLING; ++cr)
    castling[cr] = rng.rand64();
  sideToMove = rng.rand64();
  noPawns = rng.rand64();

  for (int i = 0; i < CuckooTable::kSize; ++i) {
    CuckooTable::keys[i] = 0;
    CuckooTable::moves[i] = MOVE_NONE;
  }
  for (Piece pc : kKeyedPieces) {
    if (typeOf(pc) == PAWN)
      continue;
    for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
      for (Square s2 = Square(s1 + 1); s2 <= SQ_H8; ++s2)
        if (pieceAttacks(typeOf(pc), s1, 0) & squareBit[s2])
          insertReversibleMove(pieceSquare[pc][s1] ^ pieceSquare[pc][s2] ^ sideToMove, makeMove(s1, s2));
  }
}
