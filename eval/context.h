// What the classical evaluation keeps per evaluating thread: the pawn and
// material tables and the playing-style state.
//
// Every search thread is an EvalContext (search/thread.h derives from it), and
// the "eval" command evaluates on a context of its own, so that it never writes
// into the tables of a thread that is searching. A context is used by one
// thread at a time; nothing in it is locked.
#pragma once

#include <vector>

#include "board/board.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "platform/memory.h"

constexpr size_t kPawnTableSize = 131072;
constexpr size_t kMaterialTableSize = 8192;

// The pawn table: its entries, zeroed at construction, in one block of huge
// pages where the system offers them. Its probes spread over 12 MB, and
// through ordinary pages most of them would also miss the processor's
// address-translation cache. Ends the process with a message when the memory
// is not there (as a failed allocation of the table always did).
class PawnTable {
 public:
  PawnTable();
  ~PawnTable();
  PawnTable(const PawnTable&) = delete;
  PawnTable& operator=(const PawnTable&) = delete;

  PawnEntry& operator[](size_t i) { return entries_[i]; }
  const PawnEntry& operator[](size_t i) const { return entries_[i]; }
  const PawnEntry* data() const { return entries_; }
  static constexpr size_t size() { return kPawnTableSize; }

 private:
  LargePageBlock block_;
  PawnEntry* entries_;
};

struct EvalContext : BoardOwner {
  EvalContext();
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  PawnTable pawnEntries;                       // zeroed at construction, never cleared
  std::vector<MaterialEntry> materialEntries;  // zeroed at construction, never cleared

  // Playing-style state: set by the search at every node, read by the evaluation.
  int styleTier = 0;
  int closeEval = 0;
  int moderateEval = 0;
};
