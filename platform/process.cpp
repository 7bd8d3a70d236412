#include "platform/process.h"

#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void setUpProcessSignals() { signal(SIGXFSZ, SIG_IGN); }

bool endWithParent(int parent) {
#ifdef __linux__
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    return false;
#endif
  // A parent that ended before the request leaves the child to another one.
  return getppid() == pid_t(parent);
}
