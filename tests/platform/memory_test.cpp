#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(AlignedAlloc, RejectsAlignmentsThatAreNoPowerOfTwo) {
  for (size_t alignment : {3u, 6u, 48u, 100u}) {
    errno = 0;
    EXPECT_EQ(alignedAlloc(alignment, 100), nullptr) << alignment;
    EXPECT_EQ(errno, EINVAL) << alignment;
  }
}

TEST(AlignedAlloc, ZeroSizeGivesNull) { EXPECT_EQ(alignedAlloc(64, 0), nullptr); }

TEST(AlignedAlloc, BlocksAreAlignedToAtLeastSixteen) {
  struct {
    size_t alignment;
    size_t size;
    size_t effective;
  } cases[] = {{0, 100, 16}, {1, 100, 16}, {8, 100, 16}, {16, 1, 16}, {64, 1000, 64}, {4096, 10, 4096}};
  for (const auto& c : cases) {
    void* block = alignedAlloc(c.alignment, c.size);
    ASSERT_NE(block, nullptr) << c.alignment;
    EXPECT_EQ(address(block) % c.effective, 0u) << c.alignment;
    std::memset(block, 0xA5, c.size);  // the whole size is usable
    alignedFree(block);
  }
}

TEST(AlignedAlloc, FreeOfNullDoesNothing) {
  // Freeing null must neither crash nor touch memory: run it in a child process
  // so that a fault fails this test instead of the whole program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alignedFree(nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LargePages, BlockIsAlignedWritableAndReleased) {
  const size_t size = size_t(3) << 20;
  LargePageBlock block = allocLargePages(size);
  ASSERT_NE(block.address, nullptr);
  EXPECT_EQ(address(block.address) % 64, 0u);
#if defined(TORVANE_IS_64BIT)
  EXPECT_EQ(address(block.address) % (size_t(2) << 20), 0u);
#endif
  std::memset(block.address, 0, size);
  int errorCode = -1;
  EXPECT_TRUE(freeLargePages(block, errorCode));
  EXPECT_EQ(errorCode, 0);
  EXPECT_EQ(block.address, nullptr);
  EXPECT_TRUE(freeLargePages(block, errorCode));  // an empty block is ignored
}

}  // namespace
