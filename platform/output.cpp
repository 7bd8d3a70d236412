#include "platform/output.h"

#include <mutex>
#include <ostream>

namespace {

std::mutex& consoleLock() {
  static std::mutex lock;  // created on first use, destroyed at exit
  return lock;
}

}  // namespace

std::ostream& lockedOutput(std::ostream& os, OutputAction action) {
  if (action == OutputAction::Take)
    consoleLock().lock();
  else
    consoleLock().unlock();
  return os;
}
