// Tablebase probe speed: WDL and DTZ probes per second over a fixed set of
// 3- to 5-piece positions with the tables mapped and warm (every position is
// probed once before the clock starts). Positions whose tables are not found
// are left out (the 5-piece ones are within the 4-piece tables of the test set
// through their captures).
//
// Usage: tb_bench [rounds [SyzygyPath]]   (default 1000 rounds over the set,
// the 3- and 4-piece tables of tests/data/syzygy)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "tablebases/tablebases.h"

namespace {

// Two positions of each of 24 materials, from KQvK to KRPvKP.
constexpr const char* kPositions[] = {
  "8/8/6Q1/8/8/k3K3/8/8 b - - 0 1",
  "2k5/1Q4K1/8/8/8/8/8/8 b - - 0 1",
  "8/K7/8/8/8/2R5/8/7k b - - 0 1",
  "3R4/8/2K5/8/1k6/8/8/8 b - - 0 1",
  "8/8/8/2P1K3/8/8/1k6/8 w - - 0 1",
  "8/8/7P/2k5/8/1K6/8/8 w - - 0 1",
  "8/8/1K2R3/8/8/k7/8/5Q2 w - - 0 1",
  "k2R4/8/8/5Q2/6K1/8/8/8 b - - 0 1",
  "8/5k2/8/1Q6/8/8/4N3/6K1 b - - 0 1",
  "8/8/8/5N2/8/8/k7/2Q2K2 w - - 0 1",
  "3R3K/3k3B/8/8/8/8/8/8 b - - 0 1",
  "1k6/2R2K2/5B2/8/8/8/8/8 w - - 0 1",
  "8/8/8/1K6/8/3N4/1B6/7k b - - 0 1",
  "6B1/8/8/8/8/8/N7/K4k2 w - - 0 1",
  "8/8/3K1P2/8/6P1/8/8/5k2 b - - 0 1",
  "3k1K2/8/8/3P4/3P4/8/8/8 w - - 0 1",
  "1rk5/8/8/8/5K2/8/7Q/8 b - - 0 1",
  "K7/8/8/8/3Q4/5k2/3r4/8 w - - 0 1",
  "8/3Q4/1k5n/5K2/8/8/8/8 w - - 0 1",
  "k7/8/8/8/8/8/2Q1n3/2K5 w - - 0 1",
  "8/3k3p/1R6/8/8/8/K7/8 w - - 0 1",
  "7R/1k4K1/7p/8/8/8/8/8 b - - 0 1",
  "3K4/r7/8/1k6/8/8/2R5/8 b - - 0 1",
  "8/8/8/k7/8/8/2r5/3R2K1 w - - 0 1",
  "5K2/8/8/8/2p1k3/7P/8/8 w - - 0 1",
  "8/8/8/4P3/2K4p/8/k7/8 b - - 0 1",
  "8/4K3/8/2N1p3/8/8/1k6/8 b - - 0 1",
  "8/1N6/8/k4K2/8/5p2/8/8 b - - 0 1",
  "8/8/k5p1/6B1/8/K7/8/8 b - - 0 1",
  "8/2pK4/1B6/8/k7/8/8/8 b - - 0 1",
  "8/8/qk4K1/8/8/5Q2/8/8 b - - 0 1",
  "8/q7/Q3K3/8/8/2k5/8/8 b - - 0 1",
  "1k6/6P1/8/8/3Q4/8/8/2K5 w - - 0 1",
  "8/Q7/8/2K1k3/3P4/8/8/8 b - - 0 1",
  "8/8/5R2/3kP3/8/8/1K6/8 w - - 0 1",
  "8/8/2k5/2P3K1/8/3R4/8/8 w - - 0 1",
  "rR6/8/8/1k3K2/8/8/5P2/8 b - - 0 1",
  "8/8/8/3r4/3R1K2/8/6P1/6k1 b - - 0 1",
  "8/8/6q1/8/8/8/K3QkP1/8 b - - 0 1",
  "5k2/8/6QK/6q1/3P4/8/8/8 w - - 0 1",
  "7R/5k2/P7/8/8/4K3/3b4/8 w - - 0 1",
  "8/2K3PR/3b4/8/8/8/8/3k4 w - - 0 1",
  "8/1K6/8/8/7k/4p1PP/8/8 b - - 0 1",
  "8/4p3/k4K2/8/8/4P3/P7/8 w - - 0 1",
  "8/8/6K1/1N6/8/8/p5k1/1B6 b - - 0 1",
  "8/8/k7/4K3/1B6/p3N3/8/8 w - - 0 1",
  "8/8/5p2/4R2K/8/4P1k1/8/8 b - - 0 1",
  "6k1/6P1/3R4/7K/8/8/3p4/8 w - - 0 1",
};

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string paths = argc > 2 ? argv[2] : std::string(TORVANE_SOURCE_DIR) + "/tests/data/syzygy";
  initBitboards();
  initBoardKeys();
  initTablebases(paths);

  // Keep the positions whose probes work, mapping their tables on the way.
  std::vector<BoardState> states(sizeof(kPositions) / sizeof(kPositions[0]));
  std::vector<Board> boards(states.size());
  size_t kept = 0, pieces[8] = {};
  for (const char* fen : kPositions) {
    Board& b = boards[kept];
    if (!b.setFromFen(fen, false, &states[kept], nullptr)) {
      std::fprintf(stderr, "bad position %s\n", fen);
      return 1;
    }
    ProbeState wdlState, dtzState;
    wdlAt(b, wdlState);
    dtzAt(b, dtzState);
    if (wdlState != ProbeFailed && dtzState != ProbeFailed) {
      ++pieces[popcount(b.pieces())];
      ++kept;
    }
  }
  if (!kept) {
    std::fprintf(stderr, "no position within the tables of %s\n", paths.c_str());
    return 1;
  }

  int64_t checksum = 0;
  ProbeState state;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < kept; ++i)
      checksum += wdlAt(boards[i], state);
  const double wdlSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // A DTZ probe may search one ply: a tenth of the rounds.
  const int dtzRounds = std::max(1, rounds / 10);
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < dtzRounds; ++r)
    for (size_t i = 0; i < kept; ++i)
      checksum += dtzAt(boards[i], state);
  const double dtzSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const double wdlProbes = double(rounds) * double(kept), dtzProbes = double(dtzRounds) * double(kept);
  std::printf("positions        : %zu (3 pieces %zu, 4 pieces %zu, 5 pieces %zu)\n", kept, pieces[3], pieces[4],
              pieces[5]);
  std::printf("WDL probes       : %.0f in %.3f s\n", wdlProbes, wdlSeconds);
  std::printf("WDL probes/sec   : %.0f\n", wdlProbes / wdlSeconds);
  std::printf("DTZ probes       : %.0f in %.3f s\n", dtzProbes, dtzSeconds);
  std::printf("DTZ probes/sec   : %.0f\n", dtzProbes / dtzSeconds);
  std::printf("checksum         : %lld\n", static_cast<long long>(checksum));
  return 0;
}
