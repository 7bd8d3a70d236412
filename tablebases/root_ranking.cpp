// Ranking of the root moves by their tablebase results, and the tablebase
// settings of the search that starts.
#include <algorithm>

#include "board/movegen.h"
#include "protocol/options.h"
#include "tablebases/tablebases.h"

int tbProbeDepth = 0;
int tbPieceLimit = 0;
bool tbRule50 = true;
bool rootInTablebases = false;

namespace {

constexpr int kWinRank = 1000;

// By WDL outcome (Loss .. Win): the rank, and the score, which does not
// apply the fifty-move rule.
constexpr int kWdlRank[5] = { -kWinRank, -899, 0, 899, kWinRank };
constexpr Value kWdlScore[5] = { -kValueTbWin, -kValueTbWin, 0, kValueTbWin, kValueTbWin };

Value scoreOfRank(int rank) { return rank > 0 ? kValueTbWin : rank < 0 ? -kValueTbWin : 0; }

}  // namespace

bool rankRootCandidatesByDtz(Board& root, TablebaseRootMove* moves, size_t count) {
  const int r50 = root.halfmoveClock();
  const bool repetition = root.hasRepetitionInHistory();
  for (size_t i = 0; i < count; ++i) {
    TablebaseRootMove& m = moves[i];
    BoardState st;
    root.makeMoveComputingCheck(m.move, st);

    // The distance from the root: the opponent's, one ply longer.
    ProbeState state;
    int dtz;
    if (root.halfmoveClock() != 0) {
      const int e = dtzAt(root, state);
      dtz = e < 0 ? 1 - e : e > 0 ? -e - 1 : 0;
    } else {
      static constexpr int kAfterZeroing[5] = { 1, 101, 0, -101, -1 };
      dtz = kAfterZeroing[wdlAt(root, state) + 2];
    }
    // A mate needs no table: it ends the game at once.
    if (root.checkers() && dtz == 2 && LegalMoveList(root).size() == 0)
      dtz = 1;
    root.unmakeMove(m.move);
    if (state == ProbeFailed)
      return false;

    // Within the fifty-move rule every winning move ranks alike and every
    // losing one too; beyond it (or after a repetition, when the clock must
    // not run on) the shorter win and the longer defence rank higher.
    if (dtz > 0)
      m.tablebaseRank = r50 + dtz <= 99 && !repetition ? kWinRank : kWinRank - (r50 + dtz);
    else if (dtz < 0)
      m.tablebaseRank = r50 - 2 * dtz < 100 ? -kWinRank : -kWinRank + (-dtz + r50);
    else
      m.tablebaseRank = 0;
    m.tablebaseScore = scoreOfRank(m.tablebaseRank);
  }
  return true;
}

bool rankRootCandidatesByWdl(Board& root, TablebaseRootMove* moves, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    TablebaseRootMove& m = moves[i];
    BoardState st;
    ProbeState state;
    root.makeMoveComputingCheck(m.move, st);
    const int w = -wdlAt(root, state);
    root.unmakeMove(m.move);
    if (state == ProbeFailed)
      return false;
    m.tablebaseRank = kWdlRank[w + 2];
    m.tablebaseScore = kWdlScore[w + 2];
  }
  return true;
}

void rankRootCandidatesByTablebases(Board& root, TablebaseRootMove* moves, size_t count) {
  rootInTablebases = false;
  tbRule50 = true;
  tbProbeDepth = int(optionTable.asNumber("SyzygyProbeDepth"));
  tbPieceLimit = int(optionTable.asNumber("SyzygyProbeLimit"));
  if (tbPieceLimit > maxTablebasePieces) {
    tbPieceLimit = maxTablebasePieces;
    tbProbeDepth = 0;
  }

  bool dtzWorked = true;
  if (tbPieceLimit >= popcount(root.pieces()) && !root.canCastle(ANY_CASTLING)) {
    dtzWorked = rankRootCandidatesByDtz(root, moves, count);
    rootInTablebases = dtzWorked || rankRootCandidatesByWdl(root, moves, count);
  }
  if (!rootInTablebases) {
    for (size_t i = 0; i < count; ++i)
      moves[i].tablebaseRank = 0;
    return;
  }

  // Equal ranks keep the generation order.
  std::stable_sort(moves, moves + count, [](const TablebaseRootMove& a, const TablebaseRootMove& b) {
    return a.tablebaseRank > b.tablebaseRank;
  });
  // Ranked by DTZ, the root moves already keep to the best result; ranked by
  // WDL without a win, probing the nodes cannot help either.
  if (dtzWorked || moves[0].tablebaseScore <= 0)
    tbPieceLimit = 0;
}
