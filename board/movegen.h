// Move generation: the staged pseudo-legal generators of the move selector, the
// legal list, and the leaf count of perft.
//
// The order in which moves come out is behaviour: the move selector's stable
// ties, perft's division lines and the root candidate list all follow it, so
// search node counts depend on it. Every generator writes from the given slot
// (moves only; scores are left alone) and returns the slot after its last move.
// No generator allocates or checks capacity: 256 slots always suffice for
// positions the FEN reader accepts.
#pragma once

#include <cstdint>

#include "board/board.h"

constexpr int kMaxMoves = 256;

// Not in check: captures, en passant, queen promotions and checking knight promotions.
ScoredMove* generateCaptures(const Board& b, ScoredMove* list);
// Not in check: non-captures, the other promotions and castling.
ScoredMove* generateQuiets(const Board& b, ScoredMove* list);
// Not in check: non-capturing checks without promotions or castling.
ScoredMove* generateQuietChecks(const Board& b, ScoredMove* list);
// In check: king steps, and with one checker blocks and captures of it.
ScoredMove* generateEvasions(const Board& b, ScoredMove* list);
// Not in check: every pseudo-legal move.
ScoredMove* generateNonEvasions(const Board& b, ScoredMove* list);
// All legal moves.
ScoredMove* generateLegal(const Board& b, ScoredMove* list);

struct LegalMoveList {
  explicit LegalMoveList(const Board& b) : last(generateLegal(b, moves)) {}
  const ScoredMove* begin() const { return moves; }
  const ScoredMove* end() const { return last; }
  size_t size() const { return size_t(last - moves); }
  bool contains(Move m) const {
    for (const ScoredMove* it = moves; it != last; ++it)
      if (it->move == m) return true;
    return false;
  }

  ScoredMove moves[kMaxMoves];
  ScoredMove* last;
};

// Number of legal move paths of `depth` plies from the position: at depth 2
// and more the leaves are counted as the sizes of the legal lists one ply
// above them; depth 1 gives the legal moves, depth 0 the one empty path.
// Leaves the board as it found it (square-list order aside, see board.h).
uint64_t countLeaves(Board& b, int depth);
