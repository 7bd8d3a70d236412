// Move-ordering histories of one search thread.
//
// Each table counts how well moves have done: quiet moves by side and
// origin-destination, quiet moves at the first plies of the search, captures
// by moving piece, destination and captured type, follow-up moves as answers
// to an earlier move, and the reply move that last refuted a previous move.
// Entries are 16-bit and move by the saturating update rule of
// HistoryEntry::update, which keeps every entry within -D..D for bonuses of
// size at most D. Tables belong to one thread and are used without locks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/types.h"

// The bound D of each table kind.
constexpr int kQuietHistoryLimit = 10692;
constexpr int kCaptureHistoryLimit = 10692;
constexpr int kFollowUpHistoryLimit = 29952;

// The reward for a move that did well at depth d; callers negate it to punish.
constexpr int historyBonus(int depth) { return depth > 13 ? 29 : 17 * depth * depth + 134 * depth - 134; }

// One 16-bit history counter with the update rule of table bound D:
// entry += bonus - entry * |bonus| / D (32-bit arithmetic, truncating).
template <int D>
class HistoryEntry {
 public:
  operator int16_t() const { return value; }
  void operator=(int16_t v) { value = v; }
  void update(int bonus) {
    const int entry = value;
    value = int16_t(entry + bonus - entry * std::abs(bonus) / D);
  }

 private:
  int16_t value;
};

// A fixed-shape table indexed like a nested array. `clear` zeroes the whole
// table; `fill` sets every cell (cells are entries or moves, not nested tables).
template <typename T, int Size, int... Sizes>
struct MultiArray {
  MultiArray<T, Sizes...>& operator[](int i) { return rows[i]; }
  const MultiArray<T, Sizes...>& operator[](int i) const { return rows[i]; }
  template <typename V>
  void fill(const V& v) {
    for (auto& row : rows)
      row.fill(v);
  }
  void clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
  MultiArray<T, Sizes...> rows[Size];
};

template <typename T, int Size>
struct MultiArray<T, Size> {
  T& operator[](int i) { return cells[i]; }
  const T& operator[](int i) const { return cells[i]; }
  template <typename V>
  void fill(const V& v) {
    for (T& cell : cells)
      cell = v;
  }
  void clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
  T cells[Size];
};

// Quiet moves by the mover's colour and origin * 64 + destination.
using QuietHistory = MultiArray<HistoryEntry<kQuietHistoryLimit>, COLOR_NB, SQUARE_NB * SQUARE_NB>;
// Quiet moves at plies 0-3 of the current search, by origin * 64 + destination.
using EarlyPlyHistory = MultiArray<HistoryEntry<kQuietHistoryLimit>, 4, SQUARE_NB * SQUARE_NB>;
// Captures by moving piece, destination and captured piece type (0 for en
// passant and for promotions without capture).
using CaptureHistory = MultiArray<HistoryEntry<kCaptureHistoryLimit>, PIECE_NB, SQUARE_NB, PIECE_TYPE_NB>;
// One follow-up row: moves by piece and destination as answers to one earlier move.
using PieceTargetHistory = MultiArray<HistoryEntry<kFollowUpHistoryLimit>, PIECE_NB, SQUARE_NB>;
// The follow-up rows of every earlier move, by its piece and destination.
using FollowUpHistory = MultiArray<PieceTargetHistory, PIECE_NB, SQUARE_NB>;
// The last quiet move that refuted a previous move, by that move's piece and destination.
using ReplyMoveTable = MultiArray<Move, PIECE_NB, SQUARE_NB>;

static_assert(sizeof(PieceTargetHistory) == PIECE_NB * SQUARE_NB * 2, "a follow-up row is 16 x 64 entries");
static_assert(sizeof(FollowUpHistory) == 2 * 1024 * 1024, "a follow-up table is 2 MiB");
