// An independent oracle for the tablebase tests: a small retrograde solver
// for king and one piece against a lone king (KQvK, KRvK, KPvK, and the
// minor pieces), with its own move rules, sharing no code with the engine's
// board or tablebase reader.
//
// For every legal position (white has the piece, either side to move) it
// gives the result for the side to move and the distance to zeroing in
// plies as Syzygy DTZ tables count it: a winning move that captures, moves a
// pawn or mates counts 1; the winner takes the shortest way, the loser the
// longest; a mated side has -1.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace oracle {

enum PieceKind { Pawn = 1, Knight, Bishop, Rook, Queen };

struct Solution {
  // Index: ((whiteKing * 64 + blackKing) * 64 + piece) * 2 + side to move.
  std::vector<int8_t> legal;
  std::vector<int8_t> wdl;  // -2 loss, 0 draw, 2 win, for the side to move
  std::vector<int16_t> dtz;
};

inline int indexOf(int wk, int bk, int piece, int stm) { return ((wk * 64 + bk) * 64 + piece) * 2 + stm; }

namespace detail {

inline int fileOf(int s) { return s & 7; }
inline int rankOf(int s) { return s >> 3; }
inline bool adjacent(int a, int b) {
  return a != b && std::abs(fileOf(a) - fileOf(b)) <= 1 && std::abs(rankOf(a) - rankOf(b)) <= 1;
}

constexpr int kRookDirs[4][2] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
constexpr int kBishopDirs[4][2] = { { 1, 1 }, { 1, -1 }, { -1, 1 }, { -1, -1 } };
constexpr int kKnightSteps[8][2] = { { 1, 2 }, { 2, 1 }, { 2, -1 }, { 1, -2 },
                                     { -1, -2 }, { -2, -1 }, { -2, 1 }, { -1, 2 } };

// Squares a piece of the kind on `from` reaches, stopping before `blocker`
// (and at `stopAt`, which it reaches but does not pass). For a pawn: its
// capture squares.
template <typename F>
void forEachAttack(PieceKind kind, int from, int blocker, int stopAt, F f) {
  const int ff = fileOf(from), fr = rankOf(from);
  auto slide = [&](const int (*dirs)[2]) {
    for (int d = 0; d < 4; ++d)
      for (int x = ff + dirs[d][0], y = fr + dirs[d][1]; x >= 0 && x < 8 && y >= 0 && y < 8;
           x += dirs[d][0], y += dirs[d][1]) {
        const int s = y * 8 + x;
        if (s == blocker)
          break;
        f(s);
        if (s == stopAt)
          break;
      }
  };
  switch (kind) {
    case Pawn:
      if (fr < 7) {
        if (ff > 0) f(from + 7);
        if (ff < 7) f(from + 9);
      }
      break;
    case Knight:
      for (const auto& st : kKnightSteps) {
        const int x = ff + st[0], y = fr + st[1];
        if (x >= 0 && x < 8 && y >= 0 && y < 8) f(y * 8 + x);
      }
      break;
    case Bishop: slide(kBishopDirs); break;
    case Rook: slide(kRookDirs); break;
    case Queen: slide(kRookDirs); slide(kBishopDirs); break;
  }
}

inline bool pieceAttacks(PieceKind kind, int from, int target, int blocker) {
  bool hit = false;
  forEachAttack(kind, from, blocker, target, [&](int s) { hit |= s == target; });
  return hit;
}

}  // namespace detail

// A child of a position: the index in the same material, or an outcome
// reached by a zeroing move into other material.
struct Child {
  int index;        // -1 when the move leaves the material
  int otherResult;  // then: the result for the side to move after it
  bool zeroing;
};

class Solver {
 public:
  // `promotions[k]`: the solution of K + piece kind k vs K, for the pawn's
  // promotions (null: a draw, as for a minor piece).
  Solver(PieceKind kind, const Solution* const* promotions) : kind(kind), promotions(promotions) {}

  Solution solve() const {
    const int n = 64 * 64 * 64 * 2;
    Solution sol;
    sol.legal.assign(n, 0);
    sol.wdl.assign(n, 0);
    sol.dtz.assign(n, 0);

    // Every legal position's moves, generated once.
    std::vector<int> first(n + 1, 0);
    std::vector<Child> edges;
    std::vector<int8_t> mated(n, 0);
    std::vector<Child> children;
    for (int i = 0; i < n; ++i) {
      first[i] = int(edges.size());
      sol.legal[i] = isLegal(i);
      if (!sol.legal[i])
        continue;
      childrenOf(i, children);
      edges.insert(edges.end(), children.begin(), children.end());
      mated[i] = children.empty() && inCheck(i);
    }
    first[n] = int(edges.size());
    std::vector<int> pending;
    for (int i = 0; i < n; ++i)
      if (sol.legal[i])
        pending.push_back(i);

    // Results: a win has a move to a loss, a loss (or mate) only moves to
    // wins; repeated until nothing changes, and what is left is drawn.
    std::vector<int8_t> known(n, 0);
    for (bool changed = true; changed;) {
      changed = false;
      size_t kept = 0;
      for (int i : pending) {
        bool win = false, allLost = true;
        for (int e = first[i]; e < first[i + 1]; ++e) {
          const Child& c = edges[size_t(e)];
          const int r = c.index < 0 ? c.otherResult : known[size_t(c.index)] ? sol.wdl[size_t(c.index)] : 1;
          win |= r == -2;
          allLost &= r == 2;
        }
        if (win || (allLost && (first[i + 1] > first[i] || mated[i]))) {
          sol.wdl[size_t(i)] = int8_t(win ? 2 : -2);
          known[size_t(i)] = 1;
          changed = true;
        } else
          pending[kept++] = i;
      }
      pending.resize(kept);
    }

    // Distances, level by level: at level k the wins whose best non-zeroing
    // move reaches a loss of level k - 1 (a zeroing or mating win is level
    // 1), and the losses whose longest move was settled at level k - 1.
    pending.clear();
    for (int i = 0; i < n; ++i)
      if (sol.legal[i] && sol.wdl[i])
        pending.push_back(i);
    std::vector<int16_t> level(n, 0);
    std::vector<int> settled;
    for (int k = 1; !pending.empty() && k < 1000; ++k) {
      settled.clear();
      size_t kept = 0;
      for (int i : pending) {
        bool done = false;
        if (sol.wdl[size_t(i)] == 2) {
          for (int e = first[i]; e < first[i + 1] && !done; ++e) {
            const Child& c = edges[size_t(e)];
            if (c.index < 0 ? c.otherResult != -2 : sol.wdl[size_t(c.index)] != -2)
              continue;
            const bool mates = c.index >= 0 && mated[size_t(c.index)];
            done = (c.zeroing || mates) ? k == 1 : level[size_t(c.index)] == k - 1 && k > 1;
          }
        } else if (mated[size_t(i)]) {
          done = k == 1;
        } else {
          int longest = 0;
          bool allSettled = true;
          for (int e = first[i]; e < first[i + 1] && allSettled; ++e) {
            const Child& c = edges[size_t(e)];
            const int d = c.zeroing ? 1 : level[size_t(c.index)] ? level[size_t(c.index)] + 1 : 0;
            allSettled = d > 0;
            longest = std::max(longest, d);
          }
          done = allSettled && longest == k;
        }
        if (done)
          settled.push_back(i);
        else
          pending[kept++] = i;
      }
      pending.resize(kept);
      for (int i : settled) {
        level[size_t(i)] = int16_t(k);
        sol.dtz[size_t(i)] = int16_t(sol.wdl[size_t(i)] > 0 ? k : -k);
      }
    }
    return sol;
  }

  bool isMated(int i) const {
    std::vector<Child> c;
    childrenOf(i, c);
    return c.empty() && inCheck(i);
  }

 private:
  static void unpack(int i, int& wk, int& bk, int& p, int& stm) {
    stm = i & 1;
    p = (i >> 1) & 63;
    bk = (i >> 7) & 63;
    wk = i >> 13;
  }

  bool blackInCheck(int wk, int bk, int p) const { return detail::pieceAttacks(kind, p, bk, wk); }

  bool inCheck(int i) const {
    int wk, bk, p, stm;
    unpack(i, wk, bk, p, stm);
    return stm == 1 && blackInCheck(wk, bk, p);
  }

  bool isLegal(int i) const {
    int wk, bk, p, stm;
    unpack(i, wk, bk, p, stm);
    if (wk == bk || wk == p || bk == p || detail::adjacent(wk, bk))
      return false;
    if (kind == Pawn && (detail::rankOf(p) == 0 || detail::rankOf(p) == 7))
      return false;
    return stm == 1 || !blackInCheck(wk, bk, p);
  }

  void childrenOf(int i, std::vector<Child>& out) const {
    using namespace detail;
    out.clear();
    int wk, bk, p, stm;
    unpack(i, wk, bk, p, stm);
    if (stm == 0) {
      for (int s = 0; s < 64; ++s)
        if (adjacent(wk, s) && s != p && !adjacent(s, bk))
          out.push_back({ indexOf(s, bk, p, 1), 0, false });
      if (kind == Pawn) {
        auto push = [&](int to) {
          if (rankOf(to) < 7) {
            out.push_back({ indexOf(wk, bk, to, 1), 0, true });
            return;
          }
          for (int k = Knight; k <= Queen; ++k) {
            const Solution* promoted = promotions ? promotions[k] : nullptr;
            // The promoted piece stands on `to`, black to move.
            out.push_back({ -1, promoted ? promoted->wdl[indexOf(wk, bk, to, 1)] : 0, true });
          }
        };
        const int one = p + 8;
        if (one != wk && one != bk) {
          push(one);
          const int two = p + 16;
          if (rankOf(p) == 1 && two != wk && two != bk)
            push(two);
        }
      } else
        forEachAttack(kind, p, wk, bk, [&](int s) {
          if (s != bk)
            out.push_back({ indexOf(wk, bk, s, 1), 0, false });
        });
    } else {
      for (int s = 0; s < 64; ++s) {
        if (!adjacent(bk, s) || adjacent(s, wk))
          continue;
        if (s == p) {
          // Taking the piece leaves two kings.
          out.push_back({ -1, 0, true });
          continue;
        }
        if (!pieceAttacks(kind, p, s, wk))
          out.push_back({ indexOf(wk, s, p, 0), 0, false });
      }
    }
  }

  PieceKind kind;
  const Solution* const* promotions;
};

}  // namespace oracle
