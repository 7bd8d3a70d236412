#include "tools/trainer/test_hooks.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "tools/trainer/numbers.h"

namespace {

// The room of TORVANE_TEST_DISK_ROOM, or UINT64_MAX without it (a value that
// is no number counts as none: a test that sets one wants a full disk).
uint64_t roomGiven() {
  const char* text = std::getenv("TORVANE_TEST_DISK_ROOM");
  if (!text)
    return UINT64_MAX;
  uint64_t room = 0;
  return readWholeNumber(text, 0, UINT64_MAX - 1, room) == NumberRead::kRead ? room : 0;
}

}  // namespace

void testPoint(const std::string& point) {
  for (const auto& [variable, signal] : { std::pair{ "TORVANE_TEST_KILL_AT", SIGKILL },
                                          std::pair{ "TORVANE_TEST_STOP_AT", SIGSTOP } }) {
    const char* at = std::getenv(variable);
    if (at && point == at)
      raise(signal);
  }
}

size_t testDiskRoom(size_t size) {
  static const uint64_t room = roomGiven();
  static std::atomic<uint64_t> used{0};
  if (room == UINT64_MAX)
    return size;
  const uint64_t before = used.fetch_add(size);
  return before >= room ? 0 : size_t(std::min<uint64_t>(size, room - before));
}
