// Memory services: aligned blocks from the general-purpose allocator, and the
// big block of the transposition table (huge pages where the system offers
// them in the 64-bit builds).
//
// Nothing here keeps shared state; any thread may call these functions.
// Failures are reported only by the return values.
#pragma once

#include <cstddef>

// A block of at least `size` bytes whose address is a multiple of the
// effective alignment max(alignment, 16), or null. An alignment that is not a
// power of two gives null and sets errno to EINVAL (0 counts as a power of
// two); a size of 0 gives null. The address of the underlying allocation sits
// in the pointer-sized word just below the returned address.
void* alignedAlloc(size_t alignment, size_t size);
// Releases a block from alignedAlloc; null does nothing.
void alignedFree(void* block);

// The transposition table's memory as obtained from the system.
struct LargePageBlock {
  void* address = nullptr;  // start of the usable, 64-byte aligned memory; null when none
  void* raw = nullptr;      // what the release call needs
  size_t length = 0;        // length of the raw block
  bool largePages = false;  // huge pages were requested successfully for the block
};

// Obtains `size` bytes, zeroing not guaranteed. The 64-bit builds map the
// memory aligned to 2 MiB and ask the kernel for transparent huge pages; the
// 32-bit builds use the ordinary heap (63 bytes more, rounded up to 64).
// On failure `address` is null.
LargePageBlock allocLargePages(size_t size);
// Releases a block from allocLargePages (an empty block is ignored). Returns
// false with the system error code in `errorCode` when the release failed.
bool freeLargePages(LargePageBlock& block, int& errorCode);
