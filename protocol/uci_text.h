// UCI text: squares and moves in coordinate notation, scores as "cp" or
// "mate", and the win/draw/loss estimate.
//
// Pure functions without state; any thread may call them. They form a small
// library of their own below the search and the live book, which print moves
// and scores too.
#pragma once

#include <string>

#include "board/board.h"

// "a1" .. "h8".
std::string formatSquare(Square s);
// Origin, destination and a promotion letter; "(none)" for no move, "0000"
// for the null move. Castling shows the king's target square unless Chess960
// is on, where it shows king takes rook.
std::string formatMove(Move m, bool chess960);
// The legal move whose text is `word` (a fifth character is read in lower
// case), else MOVE_NONE.
Move parseMove(const Board& b, std::string word);
// "cp N" (hundredths of a pawn) or "mate N" (moves, negative when mated).
std::string formatScore(Value v);
// Expected win chance in thousandths of the side the value belongs to, at a game ply.
int winPerMille(Value v, int ply);
// " wdl W D L".
std::string wdlText(Value v, int ply);
