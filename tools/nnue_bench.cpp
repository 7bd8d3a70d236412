// Network evaluations per second, the way the search asks for them: along
// random games, every position's move is made and evaluated after a few of its
// siblings were made, evaluated and taken back, so almost every evaluation
// updates its accumulator from the parent's. Two more figures time evaluations
// whose parent was not evaluated (the accumulator is carried over two moves,
// as after a hash-table hit spared the parent its evaluation) and evaluations
// that rebuild the accumulator from scratch.
//
// Usage: nnue_bench [network file | --dense] [seconds per figure]
// The network file defaults to the one the engine loads (in the working
// folder); the build writes it next to this program. Its inputs are mostly
// zero, which the vector kernels skip; "--dense" times a random network whose
// inputs are almost all non-zero instead, the worst case for every kernel set.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "board/movegen.h"
#include "nnue/kernels.h"
#include "nnue/network.h"
#include "nnue/nnue.h"
#include "protocol/options.h"

namespace {

const char* const kStartPositions[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
};

constexpr int kSiblingsPerPly = 6;
constexpr int kPliesPerGame = 120;
constexpr int kGames = 64;

struct Ply {
  std::vector<Move> siblings;
  Move played;
};

struct Game {
  std::string fen;
  std::vector<Ply> plies;
};

uint64_t nextRandom(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ULL;
}

// The walks are drawn once, so that the timed loops only make moves and evaluate.
std::vector<Game> drawGames() {
  std::vector<Game> games;
  uint64_t seed = 1070372;
  BoardOwner owner;
  for (int g = 0; g < kGames; ++g) {
    Game game;
    game.fen = kStartPositions[g % 4];
    std::deque<BoardState> states(1);
    Board b;
    b.setFromFen(game.fen, false, &states.back(), &owner);
    for (int p = 0; p < kPliesPerGame; ++p) {
      const LegalMoveList moves(b);
      if (moves.size() == 0) break;
      Ply ply;
      for (int s = 0; s < kSiblingsPerPly; ++s) ply.siblings.push_back(moves.moves[nextRandom(seed) % moves.size()].move);
      ply.played = moves.moves[nextRandom(seed) % moves.size()].move;
      states.emplace_back();
      b.makeMoveComputingCheck(ply.played, states.back());
      game.plies.push_back(ply);
      if (b.halfmoveClock() >= 100) break;
    }
    games.push_back(game);
  }
  return games;
}

// How far back an evaluation finds computed sums.
enum class Start { Parent, Grandparent, Nothing };

// Makes the current state's sums start where `start` says: the parent's are
// forgotten for Grandparent; for Nothing the state is cut from its history,
// which `evaluate` then restores.
int evaluate(Board& b, Start start) {
  BoardState* st = b.currentState();
  BoardState* const previous = st->previous;
  if (start == Start::Grandparent) previous->accumulator.computed = false;
  if (start == Start::Nothing) st->previous = nullptr;
  const int value = nnueEvaluate(b);
  st->previous = previous;
  return value;
}

// Evaluations of one pass over all games.
uint64_t walkGames(const std::vector<Game>& games, Start start, int64_t& checksum) {
  uint64_t evaluations = 0;
  BoardOwner owner;
  BoardState sibling;
  for (const Game& game : games) {
    std::deque<BoardState> states(1);
    Board b;
    b.setFromFen(game.fen, false, &states.back(), &owner);
    checksum += nnueEvaluate(b);
    ++evaluations;
    for (const Ply& ply : game.plies) {
      for (Move m : ply.siblings) {
        b.makeMoveComputingCheck(m, sibling);
        checksum += evaluate(b, start);
        b.unmakeMove(m);
        ++evaluations;
      }
      states.emplace_back();
      b.makeMoveComputingCheck(ply.played, states.back());
      checksum += evaluate(b, start);
      ++evaluations;
    }
  }
  return evaluations;
}


// Random parameters in blocks of the loader's kind, put in use as the network.
void useDenseRandomNetwork() {
  TransformerParameters* transformer = allocateTransformer();
  LayerStackParameters* layers = allocateLayers();
  uint64_t seed = 20240901;
  // Biases near the middle of 0..127 and small rows keep nearly every input
  // inside the clamp range.
  for (auto& v : transformer->biases) v = int16_t(48 + nextRandom(seed) % 32);
  for (auto& row : transformer->weights)
    for (auto& v : row) v = int16_t(int(nextRandom(seed) % 9) - 4);
  for (auto& row : layers->hidden1Weights)
    for (auto& v : row) v = int8_t(nextRandom(seed));
  for (auto& row : layers->hidden2Weights)
    for (auto& v : row) v = int8_t(nextRandom(seed));
  for (auto& v : layers->outputWeights) v = int8_t(nextRandom(seed));
  releaseBlock(networkBlocks.transformer);
  releaseBlock(networkBlocks.layers);
  networkBlocks.transformer = transformer;
  networkBlocks.layers = layers;
}

// The best rate of several half-second rounds: other work on the machine
// only ever slows a round down.
double evaluationsPerSecond(const std::vector<Game>& games, Start start, double seconds, int64_t& checksum) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  const Clock::time_point begin = Clock::now();
  do {
    uint64_t evaluations = 0;
    const Clock::time_point roundStart = Clock::now();
    double elapsed = 0;
    do {
      evaluations += walkGames(games, start, checksum);
      elapsed = std::chrono::duration<double>(Clock::now() - roundStart).count();
    } while (elapsed < 0.5);
    best = std::max(best, double(evaluations) / elapsed);
  } while (std::chrono::duration<double>(Clock::now() - begin).count() < seconds);
  return best;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string file = argc > 1 ? argv[1] : kDefaultEvalFile;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  initBitboards();
  initBoardKeys();
  if (file == "--dense") {
    useDenseRandomNetwork();
  } else if (!loadNetwork(file)) {
    std::cerr << "nnue_bench: cannot load the network file " << file << "\n";
    return 1;
  }
  networkEnabled = true;

  const std::vector<Game> games = drawGames();
  // One untimed pass warms the caches; its sum of values is the same in
  // every build, whatever kernels it uses.
  int64_t checksum = 0;
  const uint64_t perPass = walkGames(games, Start::Parent, checksum);
  int64_t ignored = 0;
  const double incremental = evaluationsPerSecond(games, Start::Parent, seconds, ignored);
  const double twoMoves = evaluationsPerSecond(games, Start::Grandparent, seconds, ignored);
  const double fromScratch = evaluationsPerSecond(games, Start::Nothing, seconds, ignored);
  std::cout << "kernels: " << ActiveKernels::name << ", network: " << file << "\n"
            << "evaluations per pass: " << perPass << ", sum of values: " << checksum << "\n"
            << "network evaluations per second, incremental: " << uint64_t(incremental) << "\n"
            << "network evaluations per second, two moves after the last: " << uint64_t(twoMoves) << "\n"
            << "network evaluations per second, from scratch: " << uint64_t(fromScratch) << "\n";
  return 0;
}
