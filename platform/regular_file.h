// What kind of file a name refers to, asked without opening it.
//
// Opening some kinds of file blocks (a FIFO without a writer) or never ends
// when read (a terminal, a character device); readers of data files ask here
// first. Any thread may call it; nothing is kept.
#pragma once

#include <string>

// True when `path` names a regular file (after following symbolic links) that
// exists at the time of the call; false for a missing name, a directory, a
// FIFO, a device or a socket, and when the system cannot tell.
bool isRegularFile(const std::string& path);
