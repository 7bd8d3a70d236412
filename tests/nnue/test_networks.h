// Vocabulary of the network tests: deterministic random parameter blocks, their
// network-file bytes, a scope that puts blocks in use, and a board that plays
// moves with the network switched on.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "board/movegen.h"
#include "nnue/architecture.h"
#include "nnue/network.h"
#include "support/test_random.h"

namespace nnue_test {

// A pair of parameter blocks owned by the test (allocated like the loader's).
struct OwnedNetwork {
  TransformerParameters* transformer = allocateTransformer();
  LayerStackParameters* layers = allocateLayers();

  OwnedNetwork() = default;
  OwnedNetwork(const OwnedNetwork&) = delete;
  OwnedNetwork& operator=(const OwnedNetwork&) = delete;
  ~OwnedNetwork() {
    releaseBlock(transformer);
    releaseBlock(layers);
  }
};

// Random parameters. Transformer values lie in [-spread, spread]; layer weights
// cover the whole int8 range and biases a moderate int32 range.
inline void fillRandom(OwnedNetwork& net, uint64_t seed, int spread) {
  TestRandom rng(seed);
  for (auto& v : net.transformer->biases) v = int16_t(rng.range(-spread, spread));
  for (auto& row : net.transformer->weights)
    for (auto& v : row) v = int16_t(rng.range(-spread, spread));
  LayerStackParameters& l = *net.layers;
  for (auto& v : l.hidden1Biases) v = rng.range(-20000, 20000);
  for (auto& row : l.hidden1Weights)
    for (auto& v : row) v = int8_t(rng.range(-128, 127));
  for (auto& v : l.hidden2Biases) v = rng.range(-20000, 20000);
  for (auto& row : l.hidden2Weights)
    for (auto& v : row) v = int8_t(rng.range(-128, 127));
  l.outputBias = rng.range(-20000, 20000);
  for (auto& v : l.outputWeights) v = int8_t(rng.range(-128, 127));
}

inline void appendUint32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

// The bytes of a valid network file holding these parameters.
inline std::string networkFileBytes(const TransformerParameters& t, const LayerStackParameters& l,
                                    const std::string& description) {
  std::string out;
  appendUint32(out, kNetworkVersion);
  appendUint32(out, kNetworkHash);
  appendUint32(out, uint32_t(description.size()));
  out += description;
  appendUint32(out, kTransformerHash);
  out.append(reinterpret_cast<const char*>(t.biases), sizeof(t.biases));
  out.append(reinterpret_cast<const char*>(t.weights), sizeof(t.weights));
  appendUint32(out, kLayerStackHash);
  out.append(reinterpret_cast<const char*>(l.hidden1Biases), sizeof(l.hidden1Biases));
  out.append(reinterpret_cast<const char*>(l.hidden1Weights), sizeof(l.hidden1Weights));
  out.append(reinterpret_cast<const char*>(l.hidden2Biases), sizeof(l.hidden2Biases));
  out.append(reinterpret_cast<const char*>(l.hidden2Weights), sizeof(l.hidden2Weights));
  appendUint32(out, uint32_t(l.outputBias));
  out.append(reinterpret_cast<const char*>(l.outputWeights), sizeof(l.outputWeights));
  return out;
}

// Puts blocks in use as the process-wide network for one scope, then puts the
// previous ones back. The blocks stay owned by the caller.
class NetworkInUse {
 public:
  NetworkInUse(TransformerParameters* t, LayerStackParameters* l)
      : savedTransformer_(networkBlocks.transformer), savedLayers_(networkBlocks.layers), savedEnabled_(networkEnabled) {
    networkBlocks.transformer = t;
    networkBlocks.layers = l;
    networkEnabled = true;
  }
  explicit NetworkInUse(OwnedNetwork& net) : NetworkInUse(net.transformer, net.layers) {}
  ~NetworkInUse() {
    networkBlocks.transformer = savedTransformer_;
    networkBlocks.layers = savedLayers_;
    networkEnabled = savedEnabled_;
  }

 private:
  TransformerParameters* savedTransformer_;
  LayerStackParameters* savedLayers_;
  bool savedEnabled_;
};

// The board's tables, filled once per test program.
inline void initBoardTables() {
  static const bool done = [] {
    initBitboards();
    initBoardKeys();
    return true;
  }();
  (void)done;
}

// A board with its own state history, playing moves with the network on.
struct PlayedBoard {
  BoardOwner owner;
  std::deque<BoardState> states;
  Board board;

  PlayedBoard(const PlayedBoard&) = delete;
  PlayedBoard& operator=(const PlayedBoard&) = delete;
  explicit PlayedBoard(const std::string& fen, bool chess960 = false) {
    initBoardTables();
    states.emplace_back();
    EXPECT_TRUE(board.setFromFen(fen, chess960, &states.back(), &owner)) << fen;
  }
  void play(Move m) {
    states.emplace_back();
    board.makeMoveComputingCheck(m, states.back());
  }
  void playNull() {
    states.emplace_back();
    board.makeNullMove(states.back());
  }
  BoardState& current() { return *board.currentState(); }
};

// Square and move text as in UCI ("e2e4", "e7e8q"; castling as the king's two-square step).
inline std::string squareText(Square s) { return { char('a' + fileOf(s)), char('1' + rankOf(s)) }; }

inline std::string moveText(Move m) {
  Square to = toSquare(m);
  if (kindOf(m) == CASTLING)
    to = makeSquare(to > fromSquare(m) ? FILE_G : FILE_C, rankOf(fromSquare(m)));
  std::string text = squareText(fromSquare(m)) + squareText(to);
  if (kindOf(m) == PROMOTION) text += " pnbrqk"[promotionType(m)];
  return text;
}

// The legal move with that text, or MOVE_NONE.
inline Move findMove(const Board& b, const std::string& text) {
  for (const ScoredMove& sm : LegalMoveList(b))
    if (moveText(sm.move) == text) return sm.move;
  return MOVE_NONE;
}

}  // namespace nnue_test
