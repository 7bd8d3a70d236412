// What the tools that drive the engine's libraries in-process share: a sink
// for the UCI output nobody reads, and "setoption" lines applied the way the
// command loop applies them.
#pragma once

#include <sstream>
#include <streambuf>
#include <string>

#include "frontend/uci.h"

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// `line` is a whole "setoption name ... value ..." command.
inline void runSetOption(const std::string& line) {
  std::istringstream is(line);
  std::string token;
  is >> token;
  setOption(is);
}
