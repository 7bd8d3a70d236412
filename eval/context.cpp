// Per-thread evaluation tables.
#include "eval/context.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <type_traits>

static_assert(std::is_trivially_copyable<PawnEntry>::value, "a zeroed block holds valid pawn entries");

PawnTable::PawnTable() : block_(allocLargePages(kPawnTableSize * sizeof(PawnEntry))) {
  if (!block_.address) {
    std::cerr << "Failed to allocate " << (kPawnTableSize * sizeof(PawnEntry) >> 20) << "MB for the pawn table."
              << std::endl;
    std::exit(EXIT_FAILURE);
  }
  entries_ = static_cast<PawnEntry*>(block_.address);
  std::memset(static_cast<void*>(entries_), 0, kPawnTableSize * sizeof(PawnEntry));
}

PawnTable::~PawnTable() {
  int errorCode;
  freeLargePages(block_, errorCode);
}

EvalContext::EvalContext() : materialEntries(kMaterialTableSize) {
  // Making a capture prefetches the entry of the new material key, a move
  // that changes the pawns the entry of the new pawn key.
  materialTableBase = reinterpret_cast<const char*>(materialEntries.data());
  materialTableMask = kMaterialTableSize - 1;
  materialEntryStride = uint32_t(sizeof(MaterialEntry));
  pawnTableBase = reinterpret_cast<const char*>(pawnEntries.data());
  pawnTableMask = kPawnTableSize - 1;
  pawnEntryStride = uint32_t(sizeof(PawnEntry));
}
