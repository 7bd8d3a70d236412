// Process-wide settings: those the engine makes once, at the very start of
// `main`, before any other thread exists, and the tie of a forked child to
// its parent.
#pragma once

// A write beyond the file-size limit (RLIMIT_FSIZE) would end the process
// with SIGXFSZ; with the signal ignored the write fails with an error instead,
// which the file's writer handles (a save then fails and the engine goes on).
void setUpProcessSignals();

// For a process just forked, called first thing in the child: the system is
// asked to end it (SIGKILL) as soon as the thread that forked it ends, which
// for a child of the main thread is when the parent process ends, however it
// ends (an interrupt or a kill -9 too), so that no child of a program that
// is gone works on as an orphan. `parent` is the forker's process id, taken
// before the fork: false when the parent has ended already (the request came
// too late; the child should end at once). The request needs Linux; elsewhere
// only the check is made.
bool endWithParent(int parent);
