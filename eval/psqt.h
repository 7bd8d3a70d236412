// The piece-square table `pieceSquareScore` (storage in board/board.h): piece
// value plus positional bonus for every piece on every square.
//
// Filled once at start-up, before any Board is set up and before the bitboard
// tables exist (it needs none of them); read-only afterwards.
#pragma once

void initPieceSquareTables();
