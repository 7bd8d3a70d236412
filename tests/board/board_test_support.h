// Shared vocabulary of the board tests: tables set up once, a game line that
// owns its states ("set this FEN, play these moves"), move and square text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/keys.h"
#include "board/movegen.h"
#include "protocol/uci_text.h"

inline void ensureBoardTables() {
  static const bool ready = [] {
    initBitboards();
    initBoardKeys();
    return true;
  }();
  (void)ready;
}

inline Square sq(const std::string& text) { return makeSquare(File(text[0] - 'a'), Rank(text[1] - '1')); }

inline std::string squareName(Square s) { return formatSquare(s); }

// Move text as the protocol writes it (castling as the king's step unless Chess960).
inline std::string moveText(Move m, bool chess960 = false) { return formatMove(m, chess960); }

inline std::string listText(const ScoredMove* begin, const ScoredMove* end, bool chess960 = false) {
  std::string text;
  for (const ScoredMove* it = begin; it != end; ++it)
    text += (text.empty() ? "" : " ") + moveText(it->move, chess960);
  return text;
}

// The legal move with this text, or MOVE_NONE.
inline Move legalMove(const Board& b, const std::string& text) {
  for (const ScoredMove& m : LegalMoveList(b))
    if (moveText(m.move, b.chess960) == text)
      return m.move;
  return MOVE_NONE;
}

// A game line: the board, its owner and the states of every move played.
// Every test position must be accepted; a refused one fails the test.
struct GameLine {
  BoardOwner owner;
  BoardStateList states;
  Board board;

  explicit GameLine(const std::string& fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                    bool chess960 = false) {
    ensureBoardTables();
    std::memset(static_cast<void*>(&board), 0, sizeof(board));
    states.emplace_back();
    ok = board.setFromFen(fen, chess960, &states.back(), &owner);
    if (!ok)
      ADD_FAILURE() << "position refused: " << fen;
  }

  // Plays blank-separated moves; false at the first one that is not legal.
  bool play(const std::string& moves) {
    std::istringstream in(moves);
    std::string word;
    while (in >> word) {
      const Move m = legalMove(board, word);
      if (m == MOVE_NONE)
        return false;
      states.emplace_back();
      board.makeMoveComputingCheck(m, states.back());
    }
    return true;
  }

  bool ok = false;
};

inline const char* const kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
inline const char* const kKiwipeteFen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

inline std::multiset<Move> moveSet(const ScoredMove* begin, const ScoredMove* end) {
  std::multiset<Move> s;
  for (const ScoredMove* it = begin; it != end; ++it)
    s.insert(it->move);
  return s;
}
