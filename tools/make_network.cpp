// Writes a network file of our own construction whose output is exactly a
// material and piece-square count: the network the tests use when they need
// to know what a network computes.
//
// Usage: make_network <output file>
//
// What the network computes. Every non-king piece has a value in units of four
// internal units, read from its owner's side (rank 0 is the owner's first rank;
// all terms are symmetric between the a- and h-files, so turning the board
// half a turn for black is the same as mirroring its ranks):
//
//   pawn    40 + advance[rank] + 2 on the d- and e-files of ranks 3 and 4,
//           advance = {0, 0, 1, 2, 4, 7, 12, 0}
//   knight  168 + 3 * centrality
//   bishop  180 + 2 * centrality
//   rook    280 + 4 on rank 6 (the owner's seventh rank)
//   queen   560 + centrality
//
// where centrality = min(file, 7 - file, rank, 7 - rank), 0 on the edge to 3 in
// the centre. Kings count nothing. With D the sum of the values of the side to
// move's pieces minus the sum for the other side's pieces, the raw network
// value is
//
//   4 * clamp(D, -2032, 2032)
//
// exactly (2032 = 16 * 127: sixteen clamped channels of 127 units each side).
//
// How the weights produce it. Every perspective's transformer channel j < 16
// has bias -127 * j and, for every king square, weight +value for the
// perspective's own piece on a square and -value for an opposing piece (from
// the opponent's side), so its sum is D_p - 127 * j and the clamped input
// min(max(D_p - 127 j, 0), 127) is the j-th slice of max(D_p, 0); the slices
// add up to clamp(D_p, 0, 2032). Hidden layer 1 passes the 16 slices of the side
// to move (neurons 0-15) and of the other side (neurons 16-31) through with
// weight 64 (shift 6 undoes it), hidden layer 2 is the same identity, and the
// output weighs the side to move's slices +64 and the other side's -64, so the
// output sum is 64 * (clamp(D, 0, 2032) - clamp(-D, 0, 2032)); divided by 16
// that is 4 * clamp(D, -2032, 2032). Every other weight and bias is zero.
#include <cstring>
#include <iostream>

#include "nnue/architecture.h"
#include "nnue/features.h"
#include "tools/trainer/quantised_network.h"

namespace {

constexpr int kSlices = 16;
constexpr int kSliceWeight = 64;  // 1 << kHiddenShift: the identity through a hidden layer
static_assert(kSliceWeight == 1 << kHiddenShift, "slices pass the hidden layers unchanged");
static_assert(2 * kSlices <= kHidden1Dimensions && 2 * kSlices <= kHidden2Dimensions, "room for both sides");

constexpr const char* kDescription =
    "Torvane material and piece-square network, written by tools/make_network: "
    "value = 4 * clamp(material and piece-square units of the side to move minus the other side's, -2032, 2032).";

int centrality(int file, int rank) {
  const int f = file < 7 - file ? file : 7 - file;
  const int r = rank < 7 - rank ? rank : 7 - rank;
  return f < r ? f : r;
}

// The value of a piece of type pt on square q, seen from its owner's side.
int unitValue(PieceType pt, Square q) {
  static constexpr int kPawnAdvance[8] = { 0, 0, 1, 2, 4, 7, 12, 0 };
  const int file = int(fileOf(q)), rank = int(rankOf(q));
  switch (pt) {
    case PAWN:
      return 40 + kPawnAdvance[rank] + ((file == 3 || file == 4) && (rank == 3 || rank == 4) ? 2 : 0);
    case KNIGHT: return 168 + 3 * centrality(file, rank);
    case BISHOP: return 180 + 2 * centrality(file, rank);
    case ROOK: return 280 + (rank == 6 ? 4 : 0);
    case QUEEN: return 560 + centrality(file, rank);
    default: return 0;
  }
}

void buildNetwork(QuantisedNetwork& net) {
  TransformerParameters& t = *net.transformer;
  std::memset(&t, 0, sizeof(t));
  for (int j = 0; j < kSlices; ++j) t.biases[j] = int16_t(-kActivationMax * j);
  // Rows are shared by both perspectives: the index already tells own pieces
  // from opposing ones, so white's view of the indices describes them all.
  for (int king = 0; king < kKingSquares; ++king)
    for (Piece pc : { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN })
      for (int q = 0; q < SQUARE_NB; ++q) {
        const bool own = colorOf(pc) == WHITE;
        const int value = own ? unitValue(typeOf(pc), Square(q)) : -unitValue(typeOf(pc), Square(q ^ 63));
        int16_t* row = t.weights[featureIndex(WHITE, Square(king), pc, Square(q))];
        for (int j = 0; j < kSlices; ++j) row[j] = int16_t(value);
      }

  LayerStackParameters& layers = net.layers;
  std::memset(&layers, 0, sizeof(layers));
  for (int n = 0; n < kSlices; ++n) {
    layers.hidden1Weights[n][n] = kSliceWeight;                                 // side to move's slice n
    layers.hidden1Weights[kSlices + n][kHalfDimensions + n] = kSliceWeight;     // other side's slice n
  }
  for (int n = 0; n < 2 * kSlices; ++n) {
    layers.hidden2Weights[n][n] = kSliceWeight;
    layers.outputWeights[n] = int8_t(n < kSlices ? kSliceWeight : -kSliceWeight);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: make_network <output file>\n";
    return 2;
  }
  QuantisedNetwork net;
  buildNetwork(net);
  // The writer goes through a partial file and a rename, so that an
  // interrupted build never leaves a truncated network under the real name.
  if (!writeNetworkFile(net, kDescription, argv[1])) {
    std::cerr << "make_network: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
