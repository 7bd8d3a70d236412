// Faults that the tools' end-to-end tests bring about in the built tools, as
// a user's runs meet them, at moments a test cannot hit from outside: a kill
// (or a stop) at a named point of the work, and a disk that fills. They are
// asked for through the environment, by the tests only; a run without these
// variables has none of them:
//
//   TORVANE_TEST_KILL_AT=POINT  the process kills itself (SIGKILL) on
//                               reaching POINT, as `kill -9` would there
//   TORVANE_TEST_STOP_AT=POINT  it stops itself (SIGSTOP) there, holding what
//                               it holds (its lock), until it is killed
//   TORVANE_TEST_DISK_ROOM=N    the tools' write layer (file_writes.h) has N
//                               bytes of room in all: a write past them
//                               writes what fits and fails as on a full disk
//                               (ENOSPC, "No space left on device")
//
// A write that fails for want of room is failed by the write layer itself,
// not by the system: what is tested is everything above the system's write
// (the tools' answer to it: what is left on disk, what is said). The
// system's own failures of a write are met in the tests with a file-size
// limit (RLIMIT_FSIZE), which fails a single file but not a chosen one of
// three.
//
// The points: "epoch N" (train, after the first step of epoch N), "part
// PATH" (the write layer, once the first piece of a temporary file of PATH
// is written), "staged PATH" (the complete file of a set waits under its
// staged name), "replaced PATH" (PATH has been put in place), "worker W
// wrote" (datagen's worker W, after its first game is written).
//
// Any thread.
#pragma once

#include <cstddef>
#include <string>

void testPoint(const std::string& point);

// How many of the next `size` bytes there is room for (all of them unless
// TORVANE_TEST_DISK_ROOM is set); they count as written.
size_t testDiskRoom(size_t size);
