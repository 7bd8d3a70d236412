// What kind of file a name refers to, and opening it only when it is a
// regular file.
//
// Opening some kinds of file blocks (a FIFO without a writer) or never ends
// when read (a terminal, a character device); readers of data files ask or
// open here. Any thread may call these; nothing is kept.
#pragma once

#include <cstdint>
#include <string>

// True when `path` names a regular file (after following symbolic links) that
// exists at the time of the call; false for a missing name, a directory, a
// FIFO, a device or a socket, and when the system cannot tell.
bool isRegularFile(const std::string& path);

// Opens `path` read-only when it names a regular file, without waiting on the
// way: the name is asked first, so no device is ever opened, and should it
// change kind in between, the open does not wait for a FIFO's writer and the
// opened file is asked again. The descriptor (blocking, close-on-exec), with
// the file's size in `size`; or -1, with `error` the reason (EISDIR or ENODEV
// for a name of another kind, errno otherwise).
int openRegularFileForReading(const std::string& path, int& error, uint64_t& size);
