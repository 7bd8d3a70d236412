// WDL and DTZ probes: a search of the captures (for DTZ, of every zeroing
// move) on the board itself, then the stored value of the position.
#include <algorithm>
#include <iostream>

#include "board/movegen.h"
#include "tablebases/catalog.h"
#include "tablebases/tablebases.h"

namespace {

// The board's pieces as a table lists them: in the table's colours, lead
// pawns first (the one furthest along the pawn order in front).
struct Placement {
  Square squares[kMaxTablePieces];
  Piece pieces[kMaxTablePieces];
  int count = 0;
  int leadPawns = 0;
  int file = 0;  // the leading pawn's file folded to a-d; 0 without pawns
};

// Whether the table is read with the colours swapped, so that the side of
// its `key` is white. A symmetric table is read from white's side to move.
template <TableKind K>
bool readsFlipped(const Board& b, const TablebaseTable<K>& t) {
  return (t.key == t.key2 && b.sideToMove == BLACK) || b.materialKey() != t.key;
}

template <TableKind K>
bool gatherPieces(const Board& b, const TablebaseTable<K>& t, bool flip, Placement& p) {
  if (popcount(b.pieces()) != t.pieceCount)
    return false;
  const auto inTableFrame = [flip](Square s) { return flip ? flipRank(s) : s; };
  Bitboard others = b.pieces();
  if (t.hasPawns) {
    const Piece lead = t.sections[0][0].pieces[0];
    Bitboard pawns = b.pieces(Color(colorOf(lead) ^ flip), PAWN);
    others ^= pawns;
    while (pawns) {
      p.squares[p.count] = inTableFrame(popLsb(pawns));
      p.pieces[p.count++] = lead;
    }
    p.leadPawns = p.count;
    int front = 0;
    for (int i = 1; i < p.leadPawns; ++i)
      if (pawnSquareOrder[p.squares[i]] > pawnSquareOrder[p.squares[front]])
        front = i;
    std::swap(p.squares[0], p.squares[front]);
    p.file = std::min<int>(fileOf(p.squares[0]), FILE_H - fileOf(p.squares[0]));
  }
  while (others) {
    const Square s = popLsb(others);
    p.squares[p.count] = inTableFrame(s);
    p.pieces[p.count++] = flip ? ~b.pieceOn(s) : b.pieceOn(s);
  }
  return true;
}

// The position index of the placement in the section: its pieces are put in
// the section's order first.
template <TableKind K>
uint64_t placementIndex(const TablebaseTable<K>& t, const TableSection& s, Placement& p) {
  for (int i = p.leadPawns; i < p.count - 1; ++i)
    for (int j = i; j < p.count; ++j)
      if (p.pieces[j] == s.pieces[i]) {
        std::swap(p.pieces[i], p.pieces[j]);
        std::swap(p.squares[i], p.squares[j]);
        break;
      }
  const EncodingShape shape{ t.pieceCount, t.hasPawns, t.hasUniquePieces, t.hasPawns && t.pawnCount[1] > 0 };
  return encodePlacement(s.layout, shape, p.squares, p.leadPawns);
}

// A table whose data turned out damaged answers no more probes.
template <TableKind K>
void markDamaged(TablebaseTable<K>& t) {
  if (!t.damaged.exchange(true, std::memory_order_relaxed))
    std::cerr << "Corrupted table in file " << t.path << std::endl;
}

template <TableKind K>
TablebaseTable<K>* usableTable(const Board& b) {
  const CatalogSlot* slot = tablebaseCatalog.find(b.materialKey());
  if (!slot)
    return nullptr;
  TablebaseTable<K>* t;
  const uint8_t* base;
  if constexpr (K == WdlKind)
    base = ensureWdlMapped(*(t = slot->wdl));
  else
    base = ensureDtzMapped(*(t = slot->dtz));
  return base && !t->damaged.load(std::memory_order_relaxed) ? t : nullptr;
}

inline WdlOutcome operator-(WdlOutcome w) { return WdlOutcome(-int(w)); }

bool isZeroing(const Board& b, Move m) { return b.isCapture(m) || typeOf(b.movedPiece(m)) == PAWN; }

// The DTZ of a won or lost position whose best move zeroes the counter.
int zeroingDistance(WdlOutcome wdl) {
  static constexpr int kDistance[5] = { -1, -101, 0, 101, 1 };
  return kDistance[wdl + 2];
}

int sign(int v) { return (v > 0) - (v < 0); }

// The stored WDL value of the position itself, ignoring en passant rights.
WdlOutcome lookupWdlTable(Board& b, ProbeState& state) {
  if (b.pieces() == b.pieces(KING))
    return WdlDraw;
  WdlTable* t = usableTable<WdlKind>(b);
  Placement p;
  if (!t || !gatherPieces(b, *t, readsFlipped(b, *t), p)) {
    state = ProbeFailed;
    return WdlDraw;
  }
  const int side = readsFlipped(b, *t) ^ b.sideToMove;
  const TableSection& s = t->sections[side][p.file];
  const int v = decodeValue(s, placementIndex(*t, s, p));
  if (v < 0 || v > 4) {
    markDamaged(*t);
    state = ProbeFailed;
    return WdlDraw;
  }
  return WdlOutcome(v - 2);
}

// WDL with the moves of a kind searched first: captures (resolveWdl) or
// every zeroing move (the first step of dtzAt). The children are always
// resolved by captures only.
WdlOutcome resolveWdl(Board& b, ProbeState& state, bool zeroingMoves);

WdlOutcome resolveWdl(Board& b, ProbeState& state) { return resolveWdl(b, state, false); }

WdlOutcome resolveWdl(Board& b, ProbeState& state, bool zeroingMoves) {
  WdlOutcome best = WdlLoss;
  const LegalMoveList moves(b);
  size_t searched = 0;
  for (const ScoredMove& m : moves) {
    if (!(zeroingMoves ? isZeroing(b, m.move) : b.isCapture(m.move)))
      continue;
    ++searched;
    BoardState st;
    b.makeMoveComputingCheck(m.move, st);
    const WdlOutcome v = -resolveWdl(b, state);
    b.unmakeMove(m.move);
    if (state == ProbeFailed)
      return WdlDraw;
    if (v > best) {
      if (v >= WdlWin) {
        state = ProbeZeroingBestMove;
        return v;
      }
      best = v;
    }
  }

  // When every move was searched the table is not needed (and, with every
  // move a capture, may hold anything).
  const bool allSearched = searched > 0 && searched == moves.size();
  WdlOutcome value = best;
  if (!allSearched) {
    value = lookupWdlTable(b, state);
    if (state == ProbeFailed)
      return WdlDraw;
  }
  if (best >= value) {
    state = best > WdlDraw || allSearched ? ProbeZeroingBestMove : ProbeSuccess;
    return best;
  }
  state = ProbeSuccess;
  return value;
}

int dtzAt(Board& b, ProbeState& state, bool fromOpponentSide);

// The stored DTZ of the position, or OpponentSide when its table keeps only
// the other side to move.
int lookupDtzTable(Board& b, WdlOutcome wdl, ProbeState& state) {
  DtzTable* t = usableTable<DtzKind>(b);
  Placement p;
  const bool flip = t && readsFlipped(b, *t);
  if (!t || !gatherPieces(b, *t, flip, p)) {
    state = ProbeFailed;
    return 0;
  }
  const int side = flip ^ b.sideToMove;
  const TableSection& s = t->sections[0][p.file];
  if ((s.flags & kStoresBlackToMove) != side && !(t->key == t->key2 && !t->hasPawns)) {
    state = ProbeOpponentSide;
    return 0;
  }
  const int stored = decodeValue(s, placementIndex(*t, s, p));
  const int v = stored < 0 ? kUndecodable : dtzStoredDistance(*t, s, wdl, stored);
  if (v < 0) {
    markDamaged(*t);
    state = ProbeFailed;
    return 0;
  }
  return v + 1;
}

int dtzAt(Board& b, ProbeState& state, bool fromOpponentSide) {
  state = ProbeSuccess;
  const WdlOutcome wdl = resolveWdl(b, state, true);
  if (state == ProbeFailed || wdl == WdlDraw)
    return 0;
  if (state == ProbeZeroingBestMove)
    return zeroingDistance(wdl);

  const int stored = lookupDtzTable(b, wdl, state);
  if (state == ProbeFailed)
    return 0;
  if (state != ProbeOpponentSide)
    return (wdl == WdlCursedWin || wdl == WdlBlessedLoss ? stored + 100 : stored) * sign(wdl);

  // The table keeps the other side to move: one ply of search. Its children
  // are stored, so a second hand-over means a damaged table.
  if (fromOpponentSide) {
    state = ProbeFailed;
    return 0;
  }
  int best = 0xFFFF;
  for (const ScoredMove& m : LegalMoveList(b)) {
    const bool zeroing = isZeroing(b, m.move);
    BoardState st;
    b.makeMoveComputingCheck(m.move, st);
    int d = zeroing ? -zeroingDistance(resolveWdl(b, state)) : -dtzAt(b, state, true);
    if (d == 1 && b.checkers() && LegalMoveList(b).size() == 0)
      best = 1;
    if (!zeroing)
      d += sign(d);
    if (d < best && sign(d) == sign(wdl))
      best = d;
    b.unmakeMove(m.move);
    if (state == ProbeFailed)
      return 0;
  }
  return best == 0xFFFF ? -1 : best;
}

}  // namespace

WdlOutcome wdlAt(Board& b, ProbeState& state) {
  state = ProbeSuccess;
  return resolveWdl(b, state);
}

int dtzAt(Board& b, ProbeState& state) { return dtzAt(b, state, false); }

const char* wdlOutcomeText(int wdl) {
  switch (wdl) {
    case WdlLoss: return "Loss";
    case WdlBlessedLoss: return "Blessed loss";
    case WdlDraw: return "Draw";
    case WdlCursedWin: return "Cursed win";
    case WdlWin: return "Win";
    default: return "None";
  }
}

const char* probeStateText(int state) {
  switch (state) {
    case ProbeFailed: return "Failed";
    case ProbeSuccess: return "Success";
    case ProbeOpponentSide: return "Probed opponent side";
    case ProbeZeroingBestMove: return "Best move zeroes DTZ";
    default: return "None";
  }
}
