#include "platform/process.h"

#include <signal.h>

void setUpProcessSignals() { signal(SIGXFSZ, SIG_IGN); }
