// Move-generation speed: single-threaded leaf counting (perft) from the start
// position and from the "kiwipete" middle-game position, reported as leaves
// per second. Each count is checked against the known number of paths.
//
// Usage: perft_bench [runs]   (default 1; with more runs the fastest is shown)
// Exit code 1 when a count is wrong.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "board/movegen.h"

namespace {

struct BenchCase {
  const char* name;
  const char* fen;
  int depth;
  uint64_t leaves;
};

constexpr BenchCase kCases[] = {
  { "start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6, 119060324 },
  { "kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5, 193690690 },
};

}  // namespace

int main(int argc, char* argv[]) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  initBitboards();
  initBoardKeys();

  bool allRight = true;
  uint64_t totalLeaves = 0;
  double totalSeconds = 0;
  for (const BenchCase& c : kCases) {
    BoardOwner owner;
    BoardState st;
    Board board;
    if (!board.setFromFen(c.fen, false, &st, &owner)) {
      std::printf("%s: position rejected\n", c.name);
      return 1;
    }
    double best = 0;
    uint64_t leaves = 0;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      leaves = countLeaves(board, c.depth);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (r == 0 || took.count() < best)
        best = took.count();
    }
    const bool right = leaves == c.leaves;
    allRight = allRight && right;
    totalLeaves += leaves;
    totalSeconds += best;
    std::printf("%-9s depth %d: %11llu leaves in %7.3f s = %6.1f million leaves/s%s\n", c.name, c.depth,
                static_cast<unsigned long long>(leaves), best, leaves / best / 1e6,
                right ? "" : "  WRONG COUNT");
  }
  std::printf("%-9s          %11llu leaves in %7.3f s = %6.1f million leaves/s\n", "total",
              static_cast<unsigned long long>(totalLeaves), totalSeconds, totalLeaves / totalSeconds / 1e6);
  return allRight ? 0 : 1;
}
