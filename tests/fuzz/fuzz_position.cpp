// Fuzz target: the FEN reader and the "position" command.
//
// An input that starts with "position" is a whole command line, run through
// the command loop's setPosition on a game at the start position; any other
// input is a FEN, read in standard and in Chess960 mode. Whatever the reader
// accepts must be a sound position: its own FEN reads back to the same
// position and keys, every legal move makes and unmakes back to the same
// state (the build checks the incremental state after every move), the exchange
// evaluator and the classical evaluation answer, and flipping the colours
// twice gives the position back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "frontend/uci.h"
#include "fuzz_support.h"
#include "search/thread.h"

namespace {

void fail(const char* what, const Board& b) {
  std::fprintf(stderr, "fuzz_position: %s\nFen: %s\n", what, b.toFen().c_str());
  std::abort();
}

void checkPosition(Board& board) {
  std::string why;
  if (!boardStateIsConsistent(board, &why))
    fail(why.c_str(), board);

  // The position's own FEN gives the same position.
  const std::string fen = board.toFen();
  BoardState st;
  Board again;
  if (!again.setFromFen(fen, board.chess960, &st, board.thread))
    fail("its own FEN is refused", board);
  if (again.toFen() != fen || again.key() != board.key() || again.pawnKey() != board.pawnKey() ||
      again.materialKey() != board.materialKey())
    fail("its own FEN reads back differently", board);

  // Every legal move makes and unmakes back to the same state.
  for (const ScoredMove& m : LegalMoveList(board)) {
    if (!board.isPseudoLegal(m.move) || !board.isLegal(m.move))
      fail("a generated legal move is refused", board);
    board.seeAtLeast(m.move, 0);
    const Key key = board.key();
    const bool check = board.givesCheck(m.move);
    BoardState next;
    board.makeMove(m.move, next, check);
    if (bool(board.checkers()) != check)
      fail("givesCheck disagrees with the position after the move", board);
    LegalMoveList replies(board);
    (void)replies;
    board.unmakeMove(m.move);
    if (board.key() != key || board.toFen() != fen)
      fail("unmaking a move does not restore the position", board);
  }

  // The evaluation and its trace answer for any position the reader takes.
  evaluate(board);
  if (!board.checkers())
    traceEvaluation(board);

  // Flipping the colours twice is the identity.
  again.flipColours();
  again.flipColours();
  if (again.toFen() != fen)
    fail("flipping the colours twice changes the position", board);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startQuietEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string command = "position";

  if (text.compare(0, command.size(), command) == 0) {
    BoardStateListPtr states(new BoardStateList(1));
    Board board;
    board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
    std::istringstream is(text.substr(command.size()));
    setPosition(board, is, states);
    if (board.currentState() != &states->back())
      fail("the board does not stand on the last state of its history", board);
    checkPosition(board);
    return 0;
  }

  for (bool chess960 : {false, true}) {
    BoardState st;
    Board board;
    if (board.setFromFen(text, chess960, &st, threadPool.main()))
      checkPosition(board);
  }
  return 0;
}
