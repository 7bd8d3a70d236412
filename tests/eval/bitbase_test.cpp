// KPK bitbase: worked positions, and agreement with an independent solver.
#include "eval/bitbase.h"

#include <cstdlib>
#include <vector>

#include "eval_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// An independent solver of king and pawn against king, from the rules of chess
// alone: its own geometry, explicit move lists, promotion to a queen or a rook
// (won unless the new piece is taken at once or black is stalemated), and
// Jacobi iteration of the win sets until nothing changes.

int fileOfSq(int s) { return s % 8; }
int rankOfSq(int s) { return s / 8; }
bool adjacent(int a, int b) { return a != b && std::abs(fileOfSq(a) - fileOfSq(b)) <= 1 && std::abs(rankOfSq(a) - rankOfSq(b)) <= 1; }
bool pawnHits(int pawn, int s) { return rankOfSq(s) == rankOfSq(pawn) + 1 && std::abs(fileOfSq(s) - fileOfSq(pawn)) == 1; }

const std::vector<int>& kingSteps(int s) {
  static const std::vector<std::vector<int>> table = [] {
    std::vector<std::vector<int>> t(64);
    for (int from = 0; from < 64; ++from)
      for (int df = -1; df <= 1; ++df)
        for (int dr = -1; dr <= 1; ++dr) {
          const int f = fileOfSq(from) + df, r = rankOfSq(from) + dr;
          if ((df || dr) && f >= 0 && f < 8 && r >= 0 && r < 8)
            t[from].push_back(r * 8 + f);
        }
    return t;
  }();
  return table[s];
}

// Squares a rook or queen on q attacks with only the white king as a blocker.
bool sliderHits(bool queen, int q, int wk, int s) {
  const int df = fileOfSq(s) - fileOfSq(q), dr = rankOfSq(s) - rankOfSq(q);
  const bool straight = df == 0 || dr == 0;
  const bool diagonal = std::abs(df) == std::abs(dr);
  if (s == q || !(straight || (queen && diagonal)))
    return false;
  const int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
  for (int t = q + sr * 8 + sf; t != s; t += sr * 8 + sf)
    if (t == wk)
      return false;
  return true;
}

// Black to move after white promoted on q: does white win?
bool promotionWins(bool queen, int wk, int bk, int q) {
  if (adjacent(bk, q) && !adjacent(wk, q))
    return false;  // the new piece is taken
  bool blackMoves = false;
  for (int t : kingSteps(bk))
    if (!adjacent(t, wk) && (t == q ? !adjacent(wk, q) : !sliderHits(queen, q, wk, t)))
      blackMoves = true;
  const bool check = sliderHits(queen, q, wk, bk);
  return blackMoves || check;  // with a safe queen or rook the game is won; stalemate is not
}

struct KpkSolver {
  std::vector<char> legal, win;

  static unsigned index(int wk, int bk, int stm, int pawn) {
    return unsigned(wk | bk << 6 | stm << 12 | fileOfSq(pawn) << 13 | (6 - rankOfSq(pawn)) << 15);
  }

  KpkSolver() : legal(kKpkPositions, 0), win(kKpkPositions, 0) {
    forEach([&](int wk, int bk, int stm, int p) {
      legal[index(wk, bk, stm, p)] =
          wk != bk && wk != p && bk != p && !adjacent(wk, bk) && !(stm == 0 && pawnHits(p, bk));
    });
    for (bool changed = true; changed;) {
      changed = false;
      std::vector<char> next = win;
      forEach([&](int wk, int bk, int stm, int p) {
        const unsigned n = index(wk, bk, stm, p);
        if (legal[n] && !win[n] && (stm == 0 ? whiteWins(wk, bk, p) : blackLoses(wk, bk, p))) {
          next[n] = 1;
          changed = true;
        }
      });
      win.swap(next);
    }
  }

  template <typename F>
  static void forEach(F f) {
    for (int stm = 0; stm < 2; ++stm)
      for (int r = 1; r <= 6; ++r)
        for (int file = 0; file < 4; ++file)
          for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk)
              f(wk, bk, stm, r * 8 + file);
  }

  bool wonAfterWhite(int wk, int bk, int p) const {
    const unsigned n = index(wk, bk, 1, p);
    return legal[n] && win[n];
  }

  bool whiteWins(int wk, int bk, int p) const {
    for (int t : kingSteps(wk))
      if (t != p && !adjacent(t, bk) && wonAfterWhite(t, bk, p))
        return true;
    const int one = p + 8;
    if (one == wk || one == bk)
      return false;
    if (rankOfSq(one) == 7)
      return promotionWins(true, wk, bk, one) || promotionWins(false, wk, bk, one);
    if (wonAfterWhite(wk, bk, one))
      return true;
    const int two = p + 16;
    return rankOfSq(p) == 1 && two != wk && two != bk && wonAfterWhite(wk, bk, two);
  }

  bool blackLoses(int wk, int bk, int p) const {
    bool anyMove = false;
    for (int t : kingSteps(bk)) {
      if (adjacent(t, wk) || pawnHits(p, t))
        continue;
      if (t == p)
        return false;  // the pawn falls
      anyMove = true;
      const unsigned n = index(wk, t, 0, p);
      if (!win[n])
        return false;
    }
    return anyMove || pawnHits(p, bk);  // mate wins, stalemate draws
  }
};

bool bit(unsigned n) { return kpkBitbase[n / 32] & (1U << (n % 32)); }

TEST(KpkBitbase, AgreesWithAnIndependentSolver) {
  ensureEvalTables();
  const KpkSolver solver;
  int wins = 0, mismatches = 0;
  for (unsigned n = 0; n < unsigned(kKpkPositions); ++n) {
    const bool expected = solver.legal[n] && solver.win[n];
    wins += expected;
    if (bit(n) != expected && ++mismatches <= 10)
      ADD_FAILURE() << "index " << n << ": wk " << (n & 63) << " bk " << ((n >> 6) & 63) << " stm " << ((n >> 12) & 1)
                    << " pawn file " << ((n >> 13) & 3) << " rank " << (6 - (n >> 15)) << " expected " << expected;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(wins, 0);
}

TEST(KpkBitbase, WorkedPositions) {
  ensureEvalTables();
  struct Case {
    const char *strongKing, *pawn, *weakKing;
    int sideToMove;
    bool win;
  } cases[] = {
    { "d6", "d5", "d8", 0, true },  { "d6", "d5", "d8", 1, true },
    { "d5", "d4", "d7", 0, false }, { "d5", "d4", "d7", 1, true },
    { "a6", "a5", "a8", 0, false }, { "a6", "a5", "a8", 1, false },  // rook pawn
    { "b1", "a7", "h1", 0, true },  { "b1", "a7", "h1", 1, true },   // the pawn queens
    { "a8", "a7", "c7", 0, false }, { "a8", "a7", "c8", 0, false },  // white is stalemated
    { "h1", "d2", "d4", 0, false },
    { "d4", "d5", "d6", 0, false }, { "d4", "d5", "e5", 1, false },  // kings adjacent
    { "d5", "d5", "d8", 0, false },                                  // king on the pawn
  };
  for (const Case& c : cases)
    EXPECT_EQ(probeKpkBitbase(sq(c.strongKing), sq(c.pawn), sq(c.weakKing), c.sideToMove), c.win)
        << c.strongKing << " " << c.pawn << " " << c.weakKing << " stm " << c.sideToMove;
}

TEST(KpkBitbase, PawnsOutsideTheNormalisedFrameReadAsNotWon) {
  ensureEvalTables();
  EXPECT_FALSE(probeKpkBitbase(SQ_B1, SQ_E5, SQ_H8, 0));  // file e
  EXPECT_FALSE(probeKpkBitbase(SQ_B1, SQ_A8, SQ_H1, 0));  // eighth rank
  EXPECT_FALSE(probeKpkBitbase(SQ_B3, SQ_A1, SQ_H8, 0));  // first rank
}

}  // namespace
