#include "search/info.h"

#include <algorithm>
#include <sstream>

#include "protocol/options.h"
#include "protocol/uci_text.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tablebases.h"

namespace {

// The hash fill is worth its cost only once a search has run a while, ms.
constexpr int64_t kHashfullAfterMs = 1000;

}  // namespace

std::string formatPvInfo(const Board& rootBoard, int depth, Value alpha, Value beta) {
  const Thread& thread = *static_cast<const Thread*>(rootBoard.thread);
  const RootCandidateList& candidates = thread.rootCandidates;

  // Never 0, so that the speed can always be given.
  const int64_t elapsed = std::max<int64_t>(timeManager.elapsed() + 1, 1);
  const size_t lines = std::min(size_t(optionTable.asNumber("MultiPV")), candidates.size());
  const bool showWdl = optionTable.asNumber("UCI_ShowWDL") != 0;
  const uint64_t nodes = threadPool.nodesSearched();
  const uint64_t tbHits = threadPool.tablebaseHitsTotal() + (rootInTablebases ? candidates.size() : 0);

  std::ostringstream ss;
  bool written = false;
  for (size_t i = 0; i < lines; ++i) {
    const RootCandidate& c = candidates[i];

    // A line not searched yet at this depth shows the previous iteration's result.
    const bool updated = c.score != -kValueInfinite;
    if (depth == 1 && !updated)
      continue;
    const int d = updated ? depth : depth - 1;
    Value v = updated ? c.score : c.previousScore;

    // Within the tablebases a tablebase score replaces a search score that is no mate.
    const bool tb = rootInTablebases && v >= -kValueTbWin && v <= kValueTbWin;
    if (tb)
      v = c.tablebaseScore;

    if (written)
      ss << "\n";
    written = true;

    ss << "info depth " << d << " seldepth " << c.selectiveDepth << " multipv " << i + 1 << " score "
       << formatScore(v);
    if (showWdl)
      ss << wdlText(v, rootBoard.gamePly);
    if (!tb && i == thread.lineIndex)
      ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");
    ss << " nodes " << nodes << " nps " << nodes * 1000 / uint64_t(elapsed);
    if (elapsed > kHashfullAfterMs)
      ss << " hashfull " << transpositionTable.hashfull();
    ss << " tbhits " << tbHits << " time " << elapsed << " pv";
    for (Move m : c.line)
      ss << " " << formatMove(m, rootBoard.chess960);
  }
  return ss.str();
}
