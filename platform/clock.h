// The monotonic clock of search timing, in milliseconds. Any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>

using TimePoint = int64_t;

inline TimePoint monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
