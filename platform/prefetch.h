// Cache prefetch hint, chosen by the processor setting: the builds beyond the
// plain ones issue the prefetch instruction, the plain 32-bit and generic
// 64-bit builds compile it to nothing. Any thread may call it.
#pragma once

#if defined(TORVANE_USE_PREFETCH)
#include <xmmintrin.h>
#endif

inline void prefetch(const void* addr) {
#if defined(TORVANE_USE_PREFETCH)
  _mm_prefetch(static_cast<const char*>(addr), _MM_HINT_T0);
#else
  (void)addr;
#endif
}
