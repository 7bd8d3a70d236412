// Tablebase probe speed: WDL and DTZ probes per second over a fixed set of
// positions with the tables mapped and warm (every position is probed once
// before the clock starts). The set: 3- to 5-piece positions of a fixed
// list; those whose tables are not found are left out.
//
// Usage: tb_bench [rounds [SyzygyPath]]   (default 200 rounds over the set,
// the 3- and 4-piece tables of tests/data/syzygy)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "tablebases/tablebases.h"

namespace {

// Material of the set: white's pieces, then black's (the kings are added).
constexpr const char* kMaterials[] = {
  "Q/",  "R/",   "P/",   "QR/",  "QN/",  "RB/",  "BN/",  "PP/",  "Q/R",  "Q/N",  "R/P",  "R/R",
  "P/P", "N/P",  "B/P",  "Q/Q",  "QP/",  "RP/",  "RP/R", "QP/Q", "RP/B", "PP/P", "BN/P",
};

// Deterministic legal positions of each material, either side to move.
std::vector<std::string> benchPositions(int perMaterial) {
  std::vector<std::string> fens;
  uint64_t seed = 0x2545F4914F6CDD1DULL;
  auto next = [&seed] {
    seed ^= seed >> 12, seed ^= seed << 25, seed ^= seed >> 27;
    return seed * 2685821657736338717ULL;
  };
  BoardState st;
  Board b;
  for (const char* material : kMaterials) {
    const std::string spec = material;
    for (int made = 0, tries = 0; made < perMaterial && tries < 100000; ++tries) {
      std::string squares(64, '.');
      bool black = false, ok = true;
      for (char c : "K" + spec.substr(0, spec.find('/')) + "/K" + spec.substr(spec.find('/') + 1)) {
        if (c == '/') {
          black = true;
          continue;
        }
        size_t s;
        do
          s = size_t(next() % 64);
        while (squares[s] != '.');
        ok &= c != 'P' || (s >= 8 && s < 56);
        squares[s] = black ? char(c - 'A' + 'a') : c;
      }
      std::ostringstream fen;
      for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
          const char c = squares[size_t(r * 8 + f)];
          if (c == '.') {
            ++empty;
            continue;
          }
          if (empty)
            fen << empty;
          empty = 0;
          fen << c;
        }
        if (empty)
          fen << empty;
        if (r)
          fen << '/';
      }
      fen << (next() % 2 ? " w - - 0 1" : " b - - 0 1");
      if (ok && b.setFromFen(fen.str(), false, &st, nullptr)) {
        fens.push_back(fen.str());
        ++made;
      }
    }
  }
  return fens;
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string paths = argc > 2 ? argv[2] : std::string(TORVANE_SOURCE_DIR) + "/tests/data/syzygy";
  initBitboards();
  initBoardKeys();
  initTablebases(paths);

  // Keep the positions whose probes work, mapping their tables on the way.
  std::vector<std::string> fens = benchPositions(40);
  std::vector<BoardState> states(fens.size());
  std::vector<Board> boards(fens.size());
  size_t kept = 0, pieces[8] = {};
  for (size_t i = 0; i < fens.size(); ++i) {
    Board& b = boards[kept];
    b.setFromFen(fens[i], false, &states[kept], nullptr);
    ProbeState wdlState, dtzState;
    wdlAt(b, wdlState);
    dtzAt(b, dtzState);
    if (wdlState != ProbeFailed && dtzState != ProbeFailed) {
      b.setFromFen(fens[i], false, &states[kept], nullptr);  // back on its own record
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

  const int dtzRounds = std::max(1, rounds / 10);
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < dtzRounds; ++r)
    for (size_t i = 0; i < kept; ++i)
      checksum += dtzAt(boards[i], state);
  const double dtzSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("positions        : %zu (3 pieces %zu, 4 pieces %zu, 5 pieces %zu)\n", kept, pieces[3], pieces[4],
              pieces[5]);
  std::printf("WDL probes       : %.0f in %.3f s\n", double(rounds) * double(kept), wdlSeconds);
  std::printf("WDL probes/sec   : %.0f\n", double(rounds) * double(kept) / wdlSeconds);
  std::printf("DTZ probes       : %.0f in %.3f s\n", double(dtzRounds) * double(kept), dtzSeconds);
  std::printf("DTZ probes/sec   : %.0f\n", double(dtzRounds) * double(kept) / dtzSeconds);
  std::printf("checksum         : %lld\n", static_cast<long long>(checksum));
  return 0;
}
