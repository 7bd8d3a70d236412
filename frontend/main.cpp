// The process entry: start-up in a fixed order, the command loop, shut-down.
#include <iostream>

#include "frontend/engine.h"
#include "frontend/identity.h"
#include "frontend/uci.h"
#include "nnue/nnue.h"
#include "platform/process.h"

int main(int argc, char* argv[]) {
  setUpProcessSignals();

  // The banner goes out before any other thread exists, so it takes no lock.
  std::cout << engineIdText(false) << std::endl;

  startEngine();
  initNnueFromOptions();

  uciLoop(argc, argv);

  // Waits for a search still running (a command-line "go"), then ends every thread.
  stopEngine();
  return 0;
}
