// What every search node shares: the per-ply frames of the search stack, the
// node claims through which threads notice each other near the root, the
// conversion of values to and from the transposition table, the draw value
// and the base late-move reduction.
//
// A search stack belongs to one call of Thread::search on one thread. The
// node claims are the one structure here shared by all search threads: slots
// are read and written with relaxed atomics and no lock, so two threads may
// race for a slot; a lost race only moves one late-move reduction by a ply.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "board/types.h"
#include "search/history.h"
#include "search/params.h"
#include "search/thread.h"

// One ply of the search stack.
struct SearchStackFrame {
  Move* line;                       // where the node writes its principal variation; null: none kept
  PieceTargetHistory* followUpRow;  // follow-up row of the move made from this frame
  int ply;
  Move move;          // the move being searched from here (MOVE_NULL for a null move)
  Move excludedMove;  // left out by a singular-extension search
  Move killers[2];
  Value staticEval;   // kValueNone in check
  int historyScore;   // of the move last reduced from here; 0 after a fail high
  int moveCount;      // legal moves searched so far in the node
  bool inCheck;
};

// The frames of one search: seven above the root, so that every node can
// look six plies back, the root, and room down to the ply limit.
//
// Every frame starts zeroed. The parent of a node reads the child frame's
// staticEval before the child has set it (to guess the child's style), so a
// frame that no node has used yet must hold a defined value.
struct SearchStack {
  // Zeroes all frames, points the frames above the root at the thread's
  // sentinel follow-up row and gives the root its line buffer.
  void reset(Thread& thread) {
    std::memset(static_cast<void*>(frames), 0, sizeof(frames));
    PieceTargetHistory* sentinel = &thread.followUpHistory[0][0][NO_PIECE][SQ_A1];
    for (int i = 0; i < params::kFramesAboveRoot; ++i)
      frames[i].followUpRow = sentinel;
    rootLine[0] = MOVE_NONE;
    root()->line = rootLine;
  }
  SearchStackFrame* root() { return &frames[params::kFramesAboveRoot]; }

  SearchStackFrame frames[params::kStackSize];
  Move rootLine[params::kLineCapacity];
};

// The selector rows of a node: the follow-up rows one, two, four and six plies
// back (entries 2 and 4 are never read).
struct SelectorRows {
  explicit SelectorRows(const SearchStackFrame* frame)
      : rows{(frame - 1)->followUpRow, (frame - 2)->followUpRow, nullptr,
             (frame - 4)->followUpRow, nullptr, (frame - 6)->followUpRow} {}
  const PieceTargetHistory* rows[6];
};

// Node claims: a node near the root marks the position it searches, so that
// another thread reaching the same position reduces its late moves more.
struct NodeClaim {
  std::atomic<const Thread*> owner{nullptr};
  std::atomic<Key> key{0};
};

extern NodeClaim nodeClaims[params::kNodeClaimCount];

// The claim of one node, from its move-loop set-up to its return: the
// destructor frees a slot the node took.
class NodeClaimScope {
 public:
  NodeClaimScope() = default;
  NodeClaimScope(const NodeClaimScope&) = delete;
  NodeClaimScope& operator=(const NodeClaimScope&) = delete;
  ~NodeClaimScope() {
    if (slot)
      slot->owner.store(nullptr, std::memory_order_relaxed);
  }

  // Takes the key's slot when it is free; otherwise notes whether another
  // thread holds it for the same position.
  void claim(const Thread& thread, Key key) {
    NodeClaim& s = nodeClaims[key & (params::kNodeClaimCount - 1)];
    const Thread* owner = s.owner.load(std::memory_order_relaxed);
    if (!owner) {
      s.owner.store(&thread, std::memory_order_relaxed);
      s.key.store(key, std::memory_order_relaxed);
      slot = &s;
    } else
      byOther = owner != &thread && s.key.load(std::memory_order_relaxed) == key;
  }

  bool claimed() const { return slot != nullptr; }
  bool claimedByOther() const { return byOther; }

 private:
  NodeClaim* slot = nullptr;
  bool byOther = false;
};

// Mate scores are stored relative to the node, not the root.
inline Value valueToHash(Value v, int ply) {
  return v > kValueEvalLimit ? v + ply : v < -kValueEvalLimit ? v - ply : v;
}

// The stored value seen from the root. A mate that cannot be delivered before
// the fifty-move counter runs out reads as the best non-mate score.
inline Value valueFromHash(Value v, int ply, int halfmoveClock) {
  if (v == kValueNone)
    return kValueNone;
  if (v > kValueEvalLimit) {
    if (v > kValueTbWin && 99 - halfmoveClock < kValueMate - v)
      return kValueTbWin;
    return v - ply;
  }
  if (v < -kValueEvalLimit) {
    if (v < -kValueTbWin && 99 - halfmoveClock < kValueMate + v)
      return -kValueTbWin;
    return v + ply;
  }
  return v;
}

// A draw scored by the alpha-beta nodes: +-1 by the parity of the thread's
// node count, so that repeated positions do not all look alike.
inline Value drawValue(const Thread& thread) {
  return (thread.nodeCount.load(std::memory_order_relaxed) & 1) ? 1 : -1;
}

// Late-move reduction before the node's own adjustments.
inline int baseReduction(bool improving, int depth, int moveCount) {
  const int rr = reductionTable[std::min(depth, 255)] * reductionTable[std::min(moveCount, 255)];
  return (rr + params::kReductionRounding) / params::kReductionUnit +
         (!improving && rr > params::kReductionNotImproving);
}
