// The position encoding of the Syzygy format: the index tables that map
// piece placements to position indices, the group layout of a table section,
// and the index of one placement within a section.
//
// The tables are rebuilt by every initTablebases that reads files (on the
// command thread, while no search runs) and are read-only otherwise, so any
// number of probing threads read them without locks. Squares are a1 = 0 to
// h8 = 63.
#pragma once

#include <cstdint>

#include "board/types.h"

extern int belowDiagonalIndex[SQUARE_NB];  // the 28 squares with rank < file, 0..27
extern int triangleIndex[SQUARE_NB];       // the a1-d1-d4 triangle, 0..9 (off-diagonal first)
extern int kingPairIndex[10][SQUARE_NB];   // legal two-king placements, 0..461
extern uint64_t binomial[6][SQUARE_NB];    // binomial[k][n] = n choose k
extern int pawnSquareOrder[SQUARE_NB];     // a2 = 47, h2 = 46, a3 = 45, ..., e7 = 0
extern uint64_t leadPawnIndex[6][SQUARE_NB];
extern uint64_t leadPawnGroupSize[6][4];

constexpr int kKingPairPlacements = 462;
constexpr int kUniqueTriplePlacements = 31332;
constexpr int kMaxTablePieces = 7;

// Fills the tables above. Idempotent.
void initEncodingTables();

// Lead pawns in ascending order of pawnSquareOrder.
inline bool pawnOrderLess(Square a, Square b) { return pawnSquareOrder[a] < pawnSquareOrder[b]; }

// The grouping of a section's pieces and the multiplier of each group.
struct GroupLayout {
  int groupLength[kMaxTablePieces + 1];  // pieces per group, ended by 0
  uint64_t groupIndex[kMaxTablePieces + 1];  // the entry after the last group: positions in the section
};

// What the layout of a section depends on besides its piece list.
struct EncodingShape {
  int pieceCount;
  bool hasPawns;
  bool hasUniquePieces;
  bool pawnsOnBothSides;
};

// Groups the section's pieces (in encoding order) and computes the
// multipliers from the file's order nibbles (order1 is 15 without pawns on
// both sides) for the leading pawn's file. False when the pieces or the
// nibbles cannot describe a section of the format; `layout` is then
// meaningless.
bool setUpGroups(GroupLayout& layout, const EncodingShape& shape, const Piece* pieces, int order0, int order1,
                 int file);

// Number of groups of a layout.
inline int groupCount(const GroupLayout& layout) {
  int n = 0;
  while (n < kMaxTablePieces && layout.groupLength[n])
    ++n;
  return n;
}

// The index of a placement within a section. `squares` lists the pieces in
// the section's encoding order (lead pawns first when the table has pawns,
// their first square on files a-d); `leadPawns` is their number (0 without
// pawns). The squares are transformed in place. The result is below the
// section's size for every placement of a legal position of its material.
uint64_t encodePlacement(const GroupLayout& layout, const EncodingShape& shape, Square* squares, int leadPawns);
