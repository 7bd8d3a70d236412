/*
 * Builds the lookup tables of the position index and turns placements into numbers with them.
 * initEncodingTables has to run first, since the other two steps read the shared arrays it fills.
 * setUpGroups splits a section's pieces into groups and gives each a multiplier, the product of
 * the sizes of the groups ordered before it. encodePlacement folds the board by symmetry, ranks
 * each group's squares and sums rank times multiplier, so both must count a group's placements
 * alike.
 */
#include "tablebases/encoding.h"

#include <algorithm>
#include <cstdlib>

int belowDiagonalIndex[SQUARE_NB];
int triangleIndex[SQUARE_NB];
int kingPairIndex[10][SQUARE_NB];
uint64_t binomial[6][SQUARE_NB];
int pawnSquareOrder[SQUARE_NB];
uint64_t leadPawnIndex[6][SQUARE_NB];
uint64_t leadPawnGroupSize[6][4];

namespace {

bool onDiagonal(Square s) { return int(fileOf(s)) == int(rankOf(s)); }
bool aboveDiagonal(Square s) { return int(rankOf(s)) > int(fileOf(s)); }
bool adjacent(Square a, Square b) {
  return a != b && std::abs(fileOf(a) - fileOf(b)) <= 1 && std::abs(rankOf(a) - rankOf(b)) <= 1;
}
// Swaps the file and rank bits: b1 (1) becomes a2 (8). The mask drops the rank bits shifted off
// the board.
Square mirrorAcrossDiagonal(Square s) { return Square(((s >> 3) | (s << 3)) & 63); }

}  // namespace

void initEncodingTables() {
  int code = 0;
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    belowDiagonalIndex[s] = int(rankOf(s)) < int(fileOf(s)) ? code++ : 0;
    triangleIndex[s] = 0;
  }

  // The off-diagonal squares must hold 0 to 5 without gaps, because encodePlacement multiplies
  // their number directly.
  const Square triangleOrder[10] = { SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2, SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4 };
  for (int t = 0; t < 10; ++t)
    triangleIndex[triangleOrder[t]] = t;

  // Two kings with the first in the triangle; placements with both kings on
  // the diagonal come last.
  struct AsidePair { int t; Square s2; };
  AsidePair aside[64];
  int asideCount = 0;
  code = 0;
  for (int t = 0; t < 10; ++t) {
    const Square s1 = triangleOrder[t];
    for (Square s2 = SQ_A1; s2 <= SQ_H8; ++s2) {
      kingPairIndex[t][s2] = 0;
      if (s2 == s1 || adjacent(s1, s2))
        continue;
      // encodePlacement mirrors such a placement to below the diagonal, so it needs no number of
      // its own.
      if (onDiagonal(s1) && aboveDiagonal(s2))
        continue;
      if (onDiagonal(s1) && onDiagonal(s2))
        aside[asideCount++] = { t, s2 };
      else
        kingPairIndex[t][s2] = code++;
    }
  }
  // There are 21 such pairs, 6 with a1 and 5 each with b2, c3 and d4, so they take 441 to 461.
  for (int i = 0; i < asideCount; ++i)
    kingPairIndex[aside[i].t][aside[i].s2] = code++;

  for (int k = 0; k < 6; ++k)
    for (int n = 0; n < SQUARE_NB; ++n) {
      uint64_t c = k <= n ? 1 : 0;
      // After step i, c is n choose i + 1, so each division is exact: for 5 choose 2, c goes 1, 5,
      // 10.
      for (int i = 0; i < k && c; ++i)
        c = c * uint64_t(n - i) / uint64_t(i + 1);
      binomial[k][n] = c;
    }

  std::fill(pawnSquareOrder, pawnSquareOrder + SQUARE_NB, 0);
  int order = 47;
  for (File f = FILE_A; f <= FILE_D; ++f)
    for (Rank r = RANK_2; r <= RANK_7; ++r) {
      pawnSquareOrder[makeSquare(f, r)] = order--;
      pawnSquareOrder[makeSquare(File(FILE_H - f), r)] = order--;
    }

  for (int n = 0; n < 6; ++n) {
    std::fill(leadPawnIndex[n], leadPawnIndex[n] + SQUARE_NB, 0);
    std::fill(leadPawnGroupSize[n], leadPawnGroupSize[n] + 4, 0);
  }
  for (int n = 1; n <= 5; ++n)
    for (File f = FILE_A; f <= FILE_D; ++f) {
      uint64_t index = 0;
      for (Rank r = RANK_2; r <= RANK_7; ++r) {
        const Square s = makeSquare(f, r);
        leadPawnIndex[n][s] = index;
        // The leading pawn has the highest order, so the other n - 1 pawns choose among the
        // squares of lower order. With two pawns, a2 starts at 0 and covers 47 placements, a3
        // starts at 47 and covers 45, a4 starts at 92.
        index += binomial[n - 1][pawnSquareOrder[s]];
      }
      leadPawnGroupSize[n][f] = index;
    }
}

bool setUpGroups(GroupLayout& layout, const EncodingShape& shape, const Piece* pieces, int order0, int order1,
                 int file) {
  std::fill(layout.groupLength, layout.groupLength + kMaxTablePieces + 1, 0);
  std::fill(layout.groupIndex, layout.groupIndex + kMaxTablePieces + 1, 0);
  if (shape.pieceCount < 2 || shape.pieceCount > kMaxTablePieces || file < 0 || file > 3)
    return false;

  // Runs of equal pieces form groups; without pawns the first two or three
  // pieces form the leading group whatever they are.
  const int firstLength = shape.hasPawns ? 0 : shape.hasUniquePieces ? 3 : 2;
  int groups = 0;
  layout.groupLength[0] = 1;
  for (int i = 1; i < shape.pieceCount; ++i) {
    if (firstLength - i > 0 || pieces[i] == pieces[i - 1])
      ++layout.groupLength[groups];
    else
      layout.groupLength[++groups] = 1;
  }
  ++groups;

  // Only layouts the format can encode: a leading group of the fixed size
  // (or of one to five lead pawns), at most five equal pieces elsewhere, and
  // order nibbles that name existing groups.
  const int lead = layout.groupLength[0];
  if (shape.hasPawns ? lead > 5 : lead != firstLength)
    return false;
  for (int g = 1; g < groups; ++g)
    if (layout.groupLength[g] > 5)
      return false;
  if (shape.pawnsOnBothSides && groups < 2)
    return false;
  if (order0 >= groups || (shape.pawnsOnBothSides ? order1 >= groups || order1 == order0 : order1 != 15))
    return false;

  int next = shape.pawnsOnBothSides ? 2 : 1;
  int freeSquares = 64 - lead - (shape.pawnsOnBothSides ? layout.groupLength[1] : 0);
  uint64_t index = 1;
  // Step order0 places the leading group, step order1 the other side's pawns, and the remaining
  // steps the other groups in list order. Two kings and two equal queens with order0 = 0 get
  // multipliers 1 and 462, and 462 * 1891 = 873642 positions.
  for (int k = 0; next < groups || k == order0 || k == order1; ++k) {
    uint64_t factor;
    if (k == order0) {
      layout.groupIndex[0] = index;
      factor = shape.hasPawns ? leadPawnGroupSize[lead][file]
               : shape.hasUniquePieces ? uint64_t(kUniqueTriplePlacements) : uint64_t(kKingPairPlacements);
    } else if (k == order1) {
      layout.groupIndex[1] = index;
      // Pawns have 48 squares, less those the lead pawns occupy; encodePlacement skips the first
      // rank to match.
      factor = binomial[layout.groupLength[1]][48 - lead];
    } else {
      layout.groupIndex[next] = index;
      factor = binomial[layout.groupLength[next]][freeSquares];
      freeSquares -= layout.groupLength[next];
      ++next;
    }
    if (factor == 0 || __builtin_mul_overflow(index, factor, &index))
      return false;
  }
  layout.groupIndex[groups] = index;
  for (int g = 0; g <= groups; ++g)
    if (!layout.groupIndex[g])
      return false;
  return true;
}

uint64_t encodePlacement(const GroupLayout& layout, const EncodingShape& shape, Square* squares, int leadPawns) {
  const int n = shape.pieceCount;

  // Left-right symmetry: the first piece on files a-d.
  if (fileOf(squares[0]) > FILE_D)
    for (int i = 0; i < n; ++i)
      squares[i] = flipFile(squares[i]);

  uint64_t index;
  if (shape.hasPawns) {
    index = leadPawnIndex[leadPawns][squares[0]];
    std::stable_sort(squares + 1, squares + leadPawns, pawnOrderLess);
    for (int i = 1; i < leadPawns; ++i)
      index += binomial[i][pawnSquareOrder[squares[i]]];
  } else {
    // Up-down symmetry, then the diagonal: the leading group into the triangle.
    if (rankOf(squares[0]) > RANK_4)
      for (int i = 0; i < n; ++i)
        squares[i] = flipRank(squares[i]);
    for (int i = 0; i < layout.groupLength[0]; ++i) {
      if (onDiagonal(squares[i]))
        continue;
      // Mirroring can start at i because the pieces before it stand on the diagonal, where it
      // changes nothing.
      if (aboveDiagonal(squares[i]))
        for (int j = i; j < n; ++j)
          squares[j] = mirrorAcrossDiagonal(squares[j]);
      break;
    }

    const Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
    if (shape.hasUniquePieces) {
      // Squares above an earlier piece move down by one, leaving 63 values for s1 and 62 for s2.
      const int adj1 = s1 > s0;
      const int adj2 = (s2 > s0) + (s2 > s1);
      // Four adjoining ranges, by the first piece off the diagonal: 6 * 63 * 62 ends at 23436 (378
      // * 62), 4 * 28 * 62 more at 30380, 4 * 7 * 28 more at 31164, and 4 * 7 * 6 more at 31332.
      if (!onDiagonal(s0))
        index = (uint64_t(triangleIndex[s0]) * 63 + s1 - adj1) * 62 + s2 - adj2;
      else if (!onDiagonal(s1))
        index = (378 + uint64_t(rankOf(s0)) * 28 + belowDiagonalIndex[s1]) * 62 + s2 - adj2;
      else if (!onDiagonal(s2))
        index = 30380 + uint64_t(rankOf(s0)) * 196 + (rankOf(s1) - adj1) * 28 + belowDiagonalIndex[s2];
      else
        index = 31164 + uint64_t(rankOf(s0)) * 42 + (rankOf(s1) - adj1) * 6 + rankOf(s2) - adj2;
    } else
      index = uint64_t(kingPairIndex[triangleIndex[s0]][s1]);
  }
  index *= layout.groupIndex[0];

  // Every further group: a combination of its squares among those the
  // earlier groups leave free.
  int first = layout.groupLength[0];
  for (int g = 1; g < kMaxTablePieces && layout.groupLength[g]; ++g) {
    const int length = layout.groupLength[g];
    std::sort(squares + first, squares + first + length);
    const int skip = (g == 1 && shape.pawnsOnBothSides) ? 8 : 0;
    uint64_t combination = 0;
    for (int i = 0; i < length; ++i) {
      int smaller = 0;
      for (int j = 0; j < first; ++j)
        smaller += squares[j] < squares[first + i];
      // Needs the ascending order from the sort. With kings on c1 and h8 and queens on a1 and d1,
      // the queens count as 0 and 3 - 1 = 2, giving 0 + 1 = 1.
      combination += binomial[i + 1][squares[first + i] - smaller - skip];
    }
    index += combination * layout.groupIndex[g];
    first += length;
  }
  return index;
}
