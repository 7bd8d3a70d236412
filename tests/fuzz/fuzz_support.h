// What the fuzz targets share: an output sink and the engine started in this
// process as its start-up leaves it.
#pragma once

#include <iostream>
#include <streambuf>

#include "frontend/engine.h"

namespace fuzz {

// A stream buffer that takes every character and keeps none. It has no state,
// so any thread may write into it.
class DiscardingBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Standard output goes nowhere from here on (the engine's answers would drown
// the fuzzer's report); the engine starts with its defaults, without network.
inline void startQuietEngine() {
  static DiscardingBuffer sink;
  std::cout.rdbuf(&sink);
  startEngine();
}

}  // namespace fuzz
