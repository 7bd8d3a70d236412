// Piece-square table: for a white piece the packed piece value plus its bonus
// on the square; a black piece holds the negated white entry of the square
// mirrored across the middle rank.
#include "eval/psqt.h"

#include <algorithm>

#include "board/board.h"
#include "eval/weights.h"

void initPieceSquareTables() {
  for (PieceType pt = PAWN; pt <= KING; ++pt) {
    const Piece white = makePiece(WHITE, pt);
    const Piece black = makePiece(BLACK, pt);
    const Score value = makeScore(pieceValues[MG][white], pieceValues[EG][white]);
    for (Square s = SQ_A1; s <= SQ_H8; ++s) {
      const File f = fileOf(s);
      const Rank r = rankOf(s);
      const Score bonus = pt == PAWN ? Weights::kPawnBonus[r][f]
                                     : Weights::kPieceBonus[pt - KNIGHT][r][std::min(int(f), int(FILE_H - f))];
      pieceSquareScore[white][s] = value + bonus;
      pieceSquareScore[black][flipRank(s)] = -(value + bonus);
    }
  }
}
