// Classical evaluation speed: evaluations per second over a fixed set of
// middle-game and end-game positions, with warm pawn and material tables (each
// position is evaluated once before the clock starts) and all evaluation gates
// on, as during a search at the default strength.
//
// Usage: eval_bench [rounds]   (default 100000 rounds over the whole set)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "eval/bitbase.h"
#include "eval/context.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"

namespace {

constexpr const char* kPositions[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
  "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
  "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
  "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
  "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
  "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
  "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
  "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
  "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
  "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
  "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
  "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
  "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
  "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
  "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
};
// Derived from the array, so adding or removing a FEN resizes both vectors and every loop. With
// the 16 entries here, the default run times 1,600,000 evaluations.
constexpr int kPositionCount = int(sizeof(kPositions) / sizeof(kPositions[0]));

}  // namespace

int main(int argc, char* argv[]) {
  // atoi yields 0 for text that isn't a number, so "abc" and "-5" both end up as one round and the
  // evaluation count stays above zero.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  // Global setup comes before the first FEN is parsed and stays outside the timed section.
  initPieceSquareTables();
  initBitboards();
  initBoardKeys();
  buildKpkBitbase();
  registerEndgames();
  networkEnabled = false;
  evalPiecesEnabled = evalWinnableEnabled = evalImbalanceEnabled = true;

  auto ctx = std::make_unique<EvalContext>();
  // Sized once and not resized afterwards, because setFromFen is given the address of each
  // element. All boards share the one context.
  std::vector<BoardState> states(kPositionCount);
  std::vector<Board> boards(kPositionCount);
  // Summing the scores and printing the total keeps the evaluate calls from being optimised away.
  // The warm-up pass counts too, so with 2 rounds each position contributes three scores.
  int64_t checksum = 0;
  for (int i = 0; i < kPositionCount; ++i) {
    if (!boards[i].setFromFen(kPositions[i], false, &states[i], ctx.get())) {
      std::fprintf(stderr, "bad position %s\n", kPositions[i]);
      return 1;
    }
    checksum += evaluate(boards[i]);  // fills the tables
  }

  const auto start = std::chrono::steady_clock::now();
  // Positions form the inner loop, so consecutive evaluations are of different boards rather than
  // one board repeated.
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < kPositionCount; ++i)
      checksum += evaluate(boards[i]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Converting before multiplying avoids int overflow: 200,000,000 rounds would give 3.2 billion.
  // The warm-up pass is left out, as it is not timed.
  const double evaluations = double(rounds) * kPositionCount;
  std::printf("positions        : %d\n", kPositionCount);
  std::printf("evaluations      : %.0f\n", evaluations);
  std::printf("seconds          : %.3f\n", seconds);
  std::printf("evaluations/sec  : %.0f\n", evaluations / seconds);
  std::printf("checksum         : %lld\n", static_cast<long long>(checksum));
  return 0;
}
