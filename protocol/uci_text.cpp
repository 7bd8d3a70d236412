/*
 * Turns moves and scores into UCI text and reads moves back. Parsing has no grammar of its own:
 * parseMove formats the legal moves and compares, so formatMove alone defines the spelling.
 * wdlText runs the win model from both sides and leaves the rest to draws.
 */
#include "protocol/uci_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "board/movegen.h"

std::string formatSquare(Square s) {
  return std::string{char('a' + fileOf(s)), char('1' + rankOf(s))};
}

std::string formatMove(Move m, bool chess960) {
  if (m == MOVE_NONE)
    return "(none)";
  if (m == MOVE_NULL)
    return "0000";

  const Square from = fromSquare(m);
  Square to = toSquare(m);
  // Castling is stored as king takes own rook; the protocol wants the king's target.
  if (kindOf(m) == CASTLING && !chess960)
    to = makeSquare(to > from ? FILE_G : FILE_C, rankOf(from));

  std::string text = formatSquare(from) + formatSquare(to);
  if (kindOf(m) == PROMOTION)
    text += " pnbrqk"[promotionType(m)];
  return text;
}

Move parseMove(const Board& b, std::string word) {
  if (word.size() == 5)
    word[4] = char(std::tolower(static_cast<unsigned char>(word[4])));
  // The board's chess960 flag decides which castling text is recognised: with it off, for example,
  // e1g1, with it on e1h1.
  for (const ScoredMove& m : LegalMoveList(b))
    if (formatMove(m.move, b.chess960) == word)
      return m.move;
  return MOVE_NONE;
}

std::string formatScore(Value v) {
  if (v >= -kValueTbWin && v <= kValueTbWin)
    return "cp " + std::to_string(v * 100 / kPawnValueEg);
  return "mate " + std::to_string(v > 0 ? (kValueInfinite - v) / 2 : (-kValueMate - v) / 2);
}

int winPerMille(Value v, int ply) {
  // A logistic model: a is the value of even chances and b the spread, both
  // cubic polynomials of the game phase m.
  const double m = std::min(ply, 240) / 64.0;
  const double a = ((-8.24404295 * m + 64.23892342) * m - 95.73056462) * m + 153.86478679;
  const double b = ((-3.37154371 * m + 28.44489198) * m - 56.67657741) * m + 72.05858751;
  const double x = std::clamp(double(v * 100) / kPawnValueEg, -1000.0, 1000.0);
  // Adding 0.5 rounds to the nearest integer. At ply 64 m is 1, a about 114.1 and b about 40.5, so
  // a score of 0 gives 56 and wdlText returns " wdl 56 888 56".
  return int(1000 / (1 + std::exp((a - x) / b)) + 0.5);
}

std::string wdlText(Value v, int ply) {
  const int win = winPerMille(v, ply);
  const int loss = winPerMille(-v, ply);
  const int draw = 1000 - win - loss;
  return " wdl " + std::to_string(win) + " " + std::to_string(draw) + " " + std::to_string(loss);
}
