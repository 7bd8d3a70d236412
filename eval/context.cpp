// Per-thread evaluation tables.
#include "eval/context.h"

EvalContext::EvalContext() : pawnEntries(kPawnTableSize), materialEntries(kMaterialTableSize) {
  // Making a capture prefetches the entry of the new material key.
  materialTableBase = reinterpret_cast<const char*>(materialEntries.data());
  materialTableMask = kMaterialTableSize - 1;
  materialEntryStride = uint32_t(sizeof(MaterialEntry));
}
