// The debug log: a copy of the console traffic in the file that
// "Debug Log File" names.
//
// INTERIM: the log itself is not built yet; starting it reports that on
// standard output and copies nothing.
#pragma once

#include <string>

struct DebugLog {
  // A non-empty name starts the log (a log already running continues in its
  // file); an empty name stops it. Command thread only.
  static void start(const std::string& fileName);
};
