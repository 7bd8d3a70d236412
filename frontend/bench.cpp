/*
 * Answers a benchmark request with one error-stream line, using none of its arguments.
 */
#include "frontend/bench.h"

#include <iostream>

void runBench(Board&, std::istringstream&, BoardStateListPtr&) {
  std::cerr << "The benchmark is not available in this build." << std::endl;
}
