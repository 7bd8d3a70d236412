#include "platform/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(TORVANE_IS_64BIT)
#include <sys/mman.h>
#endif

void* alignedAlloc(size_t alignment, size_t size) {
  if (alignment & (alignment - 1)) {
    errno = EINVAL;
    return nullptr;
  }
  if (size == 0)
    return nullptr;

  const size_t effective = alignment > 16 ? alignment : 16;
  if (size > SIZE_MAX - effective)
    return nullptr;
  void* raw = std::malloc(size + effective);
  if (!raw)
    return nullptr;

  // Rounding (raw + A) down to a multiple of A lands 1..A bytes above raw,
  // which always leaves room for the pointer word below the block.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + effective) & ~uintptr_t(effective - 1);
  void** block = reinterpret_cast<void**>(aligned);
  block[-1] = raw;
  return block;
}

void alignedFree(void* block) {
  if (block)
    std::free(static_cast<void**>(block)[-1]);
}

#if defined(TORVANE_IS_64BIT)

namespace {

constexpr size_t kHugePageSize = size_t(2) << 20;

// Transparent huge pages switched off entirely ("[never]") make the advice
// a no-op even when the call succeeds.
bool hugePagesSwitchedOff() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  if (!std::getline(mode, text))
    return true;
  return text.find("[never]") != std::string::npos;
}

}  // namespace

LargePageBlock allocLargePages(size_t size) {
  LargePageBlock block;
  if (size == 0 || size > SIZE_MAX - 2 * kHugePageSize)
    return block;

  // Map one huge page more than needed so that the block can start on a
  // 2 MiB boundary, then give back the unused head and tail.
  const size_t rounded = (size + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const size_t mapped = rounded + kHugePageSize;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return block;

  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~uintptr_t(kHugePageSize - 1);
  const size_t head = aligned - start;
  const size_t tail = mapped - head - rounded;
  if (head)
    munmap(raw, head);
  if (tail)
    munmap(reinterpret_cast<void*>(aligned + rounded), tail);

  block.address = reinterpret_cast<void*>(aligned);
  block.raw = block.address;
  block.length = rounded;
  block.largePages = madvise(block.address, rounded, MADV_HUGEPAGE) == 0 && !hugePagesSwitchedOff();
  return block;
}

bool freeLargePages(LargePageBlock& block, int& errorCode) {
  errorCode = 0;
  if (!block.raw)
    return true;
  if (munmap(block.raw, block.length) != 0) {
    errorCode = errno;
    return false;
  }
  block = LargePageBlock();
  return true;
}

#else

LargePageBlock allocLargePages(size_t size) {
  LargePageBlock block;
  if (size == 0 || size > SIZE_MAX - 63)
    return block;
  void* raw = std::malloc(size + 63);
  if (!raw)
    return block;
  block.raw = raw;
  block.length = size + 63;
  block.address = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63));
  return block;
}

bool freeLargePages(LargePageBlock& block, int& errorCode) {
  errorCode = 0;
  std::free(block.raw);
  block = LargePageBlock();
  return true;
}

#endif
