// A fresh, empty directory of a test's own under /tmp, named after what it
// holds; the empty string when none can be made.
#pragma once

#include <stdlib.h>

#include <string>

inline std::string makeScratchDirectory(const std::string& what) {
  std::string pattern = "/tmp/torvane-" + what + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}
