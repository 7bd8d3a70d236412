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

constexpr size_t kPawnTableSize = 131072;
constexpr size_t kMaterialTableSize = 8192;

struct EvalContext : BoardOwner {
  EvalContext();
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  std::vector<PawnEntry> pawnEntries;          // zeroed at construction, never cleared
  std::vector<MaterialEntry> materialEntries;  // zeroed at construction, never cleared

  // Playing-style state: set by the search at every node, read by the evaluation.
  int styleTier = 0;
  int closeEval = 0;
  int moderateEval = 0;
};
