#!/usr/bin/env python3
"""Self-play clock check: the engine plays itself at a fast time control and
must never run out of time, keeping at least "Move Overhead" on its clock.

Two engine processes play games from a few openings at (by default) 1 s plus
0.01 s per move. Each side's clock is kept here, from the wall time between
sending "go" and reading "bestmove" (which includes the pipe latency that
"Move Overhead" is meant to absorb). A move whose think time leaves less than
the overhead on the clock is a failure; so is a clock below zero.

Usage: tools/clock_check.py ENGINE [--games N] [--base MS] [--inc MS]
                            [--overhead MS] [--plies N] [--threads N]
Exits 0 when every move kept the margin, 1 otherwise. Not a test: it takes
about a minute and depends on the machine's load.
"""
import argparse
import os
import subprocess
import sys
import time

OPENINGS = [
    [],
    ["e2e4", "e7e5", "g1f3", "b8c6"],
    ["d2d4", "d7d5", "c2c4", "e7e6"],
    ["c2c4", "g8f6", "b1c3", "e7e5"],
    ["e2e4", "c7c5", "g1f3", "d7d6"],
    ["g1f3", "d7d5", "g2g3", "c7c5"],
]


class Engine:
    def __init__(self, path, overhead, threads):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1,
                                     cwd=os.path.dirname(os.path.abspath(path)))
        self.proc.stdout.readline()  # banner
        self.send("setoption name Move Overhead value %d" % overhead)
        self.send("setoption name Threads value %d" % threads)
        self.send("isready")
        self.wait_for("readyok")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_for(self, prefix):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("engine ended unexpectedly")
            if line.startswith(prefix):
                return line.strip()

    def quit(self):
        self.send("quit")
        self.proc.wait(timeout=10)


def play(engines, opening, args, stats):
    moves = list(opening)
    clocks = [args.base, args.base]
    for e in engines:
        e.send("ucinewgame")
    while len(moves) < args.plies:
        side = len(moves) % 2
        engine = engines[side]
        engine.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        start = time.monotonic()
        engine.send("go wtime %d btime %d winc %d binc %d" % (clocks[0], clocks[1], args.inc, args.inc))
        reply = engine.wait_for("bestmove")
        used = int((time.monotonic() - start) * 1000)
        margin = clocks[side] - used
        stats["moves"] += 1
        stats["max_used"] = max(stats["max_used"], used)
        stats["min_margin"] = min(stats["min_margin"], margin)
        if margin < args.overhead:
            stats["violations"].append((len(moves), clocks[side], used))
        clocks[side] = margin + args.inc
        move = reply.split()[1]
        if move == "(none)":
            break
        moves.append(move)
    stats["games"] += 1
    return clocks


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("engine")
    parser.add_argument("--games", type=int, default=6)
    parser.add_argument("--base", type=int, default=1000)
    parser.add_argument("--inc", type=int, default=10)
    parser.add_argument("--overhead", type=int, default=10)
    parser.add_argument("--plies", type=int, default=160)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()

    engines = [Engine(args.engine, args.overhead, args.threads) for _ in range(2)]
    stats = {"games": 0, "moves": 0, "max_used": 0, "min_margin": args.base, "violations": []}
    for g in range(args.games):
        clocks = play(engines, OPENINGS[g % len(OPENINGS)], args, stats)
        print("game %d: clocks left %d ms and %d ms" % (g + 1, clocks[0], clocks[1]))
    for e in engines:
        e.quit()

    print("%d games, %d moves, longest move %d ms, smallest clock left after a move %d ms (overhead %d ms)"
          % (stats["games"], stats["moves"], stats["max_used"], stats["min_margin"], args.overhead))
    for ply, clock, used in stats["violations"]:
        print("  ply %d: clock %d ms, used %d ms" % (ply, clock, used))
    print("PASS" if not stats["violations"] else "FAIL: %d moves kept less than the overhead"
          % len(stats["violations"]))
    return 0 if not stats["violations"] else 1


if __name__ == "__main__":
    sys.exit(main())
