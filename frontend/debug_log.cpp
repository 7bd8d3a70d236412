#include "frontend/debug_log.h"

#include <iostream>

#include "platform/output.h"

void DebugLog::start(const std::string& fileName) {
  if (!fileName.empty())
    std::cout << syncOut << "info string Debug log is not available in this build" << std::endl << syncEnd;
}
