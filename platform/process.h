// Process-wide settings the engine makes once, at the very start of `main`,
// before any other thread exists.
#pragma once

// A write beyond the file-size limit (RLIMIT_FSIZE) would end the process
// with SIGXFSZ; with the signal ignored the write fails with an error instead,
// which the file's writer handles (a save then fails and the engine goes on).
void setUpProcessSignals();
