// Native threads with a chosen stack size (POSIX threads).
//
// A NativeThread runs one function on a new thread and is joined by its
// owner. It is used by the owner's thread only (start, join); the function
// runs on the new thread.
#pragma once

#include <cstddef>

#include <pthread.h>

// The stack of every search thread: the node search recurses deeply.
constexpr size_t kSearchThreadStackSize = 8u * 1024 * 1024;

class NativeThread {
 public:
  using Entry = void (*)(void* argument);

  NativeThread() = default;
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;
  ~NativeThread();  // joins a thread that is still running

  // Starts `entry(argument)` on a new thread with a stack of `stackSize`
  // bytes (0: the system's default). False when the thread could not be made.
  bool start(Entry entry, void* argument, size_t stackSize);
  // Waits for the thread to end; nothing happens when none was started.
  void join();
  bool running() const { return started; }

 private:
  pthread_t handle{};
  bool started = false;
};
