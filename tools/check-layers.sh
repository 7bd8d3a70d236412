#!/usr/bin/env bash
# Checks that the engine's dependencies run one way: every #include "<folder>/..."
# in a source file of a layer names the same layer or a lower one. The layers,
# lowest first, as the top CMakeLists.txt states them. The tests sit above all
# of them and are not checked. Prints every include that runs upwards and exits
# non-zero when there is one, or when no include was checked at all.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
layers=(platform board protocol nnue eval tablebases experience search frontend tools)

cd "$root" &&
  grep -rHn --include='*.cpp' --include='*.h' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "${layers[@]}" |
  awk -v order="${layers[*]}" '
    BEGIN { n = split(order, names, " "); for (i = 1; i <= n; ++i) rank[names[i]] = i }
    {
      split($0, parts, ":"); file = parts[1]; line = parts[2]
      split(file, path, "/"); from = path[1]
      target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
      ++checked
      if (!(target in rank)) { print file ":" line ": includes \"" target "/...\", a folder of no layer"; ++bad }
      else if (rank[target] > rank[from]) { print file ":" line ": " from " includes the higher layer " target; ++bad }
    }
    END {
      if (checked == 0) { print "no include was checked"; exit 1 }
      if (bad) { print bad " of " checked " folder includes run upwards"; exit 1 }
      print "all " checked " folder includes run to the same layer or a lower one"
    }'
