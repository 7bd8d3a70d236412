# Bench node-count signature, checked by tests/e2e/bench_test.cpp in the optimised builds.
# One line per variant: the arguments of "bench", a colon, and the "Nodes searched" total
# it must report (the engine runs in the build folder, next to the default network file).
# Every processor setting gives the same counts. A change that alters search behaviour
# updates these counts in the same commit; a change that claims not to leaves them alone.
16 1 16 default depth classical: 14731216
16 1 13 default depth mixed: 4638855
# Endgames of 4 to 6 pieces with the test tables of tests/data/syzygy ("SyzygyPath" is set by
# the first line of bench_endgames.fen, which the build writes next to the engine): root ranking
# by DTZ and the search's WDL probes.
16 1 12 bench_endgames.fen depth classical: 995720
