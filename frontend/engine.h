// Start-up and shut-down of the engine's process-wide objects.
//
// Command thread only. startEngine runs the fixed start-up order after the
// banner: the option table, the lookup tables, the endgame registries and a
// thread pool sized by "Threads" with its transposition table and search
// state. The network is the caller's next step (initNnueFromOptions), so that
// in-process tests can start the engine without a network file.
#pragma once

void startEngine();

// Waits for a search still running, then ends every search thread.
void stopEngine();
