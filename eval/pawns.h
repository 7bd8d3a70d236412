// The per-thread pawn table: what depends on the pawns alone (structure
// scores, passed pawns, pawn attacks and attack spans, blocked pawns), computed
// once per pawn key and thread, plus each colour's king cover (shelter and
// storm), refreshed lazily when that king moves or its castling rights change.
//
// `probePawnTable` uses only the table of the EvalContext that owns the board;
// one thread, no locks. Entries are computed with the thread's style tier of
// that moment and reused unchanged afterwards.
#pragma once

#include "board/board.h"

struct PawnEntry {
  Key key;
  Score scores[COLOR_NB];
  Bitboard passedPawns[COLOR_NB];
  Bitboard pawnAttacks[COLOR_NB];
  Bitboard pawnAttackSpan[COLOR_NB];
  int kingSquare[COLOR_NB];       // where kingSafety was computed; 64 = not yet
  Score kingSafety[COLOR_NB];
  int castlingRights[COLOR_NB];   // the colour's rights when kingSafety was computed
  int blockedCount;

  // The king cover of colour Us, reused while the king square and rights match.
  template <Color Us>
  Score kingCover(const Board& b) {
    const int rights = b.currentState()->castlingRights & (Us == WHITE ? 3 : 12);
    if (kingSquare[Us] != b.kingSquare(Us) || castlingRights[Us] != rights)
      kingSafety[Us] = refreshKingCover<Us>(b);
    return kingSafety[Us];
  }

  // Stores the king square and rights of Us and returns its king cover: the
  // best shelter of the king's square and the castling targets still allowed,
  // minus the distance to the nearest own pawn.
  template <Color Us>
  Score refreshKingCover(const Board& b);

  // Shelter by own pawns and storm by enemy pawns for a king of Us on ksq.
  template <Color Us>
  Score shelterAndStorm(const Board& b, Square ksq) const;
};

PawnEntry* probePawnTable(const Board& b);
