/*
 * Passes an entry and its argument to pthread_create in a heap record, which runEntry frees on the
 * new thread, or start frees itself when creation fails.
 */
#include "platform/native_thread.h"

namespace {

struct StartRecord {
  NativeThread::Entry entry;
  void* argument;
};

void* runEntry(void* record) {
  StartRecord* start = static_cast<StartRecord*>(record);
  const StartRecord copy = *start;
  delete start;
  copy.entry(copy.argument);
  return nullptr;
}

}  // namespace

NativeThread::~NativeThread() { join(); }

bool NativeThread::start(Entry entry, void* argument, size_t stackSize) {
  if (started)
    return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return false;
  if (stackSize)
    pthread_attr_setstacksize(&attributes, stackSize);
  StartRecord* record = new StartRecord{entry, argument};
  started = pthread_create(&handle, &attributes, runEntry, record) == 0;
  pthread_attr_destroy(&attributes);
  if (!started)
    delete record;
  return started;
}

void NativeThread::join() {
  if (started) {
    pthread_join(handle, nullptr);
    // Cleared so that the destructor's join does nothing after an explicit one, and start can be
    // used again.
    started = false;
  }
}
