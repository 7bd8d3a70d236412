// The Board: FEN reading and writing, material-code positions, colour
// flipping, the board picture, piece placement, the from-scratch state and the
// consistency check of the incremental state.
#include "board/board.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "board/keys.h"

Score pieceSquareScore[PIECE_NB][SQUARE_NB];
bool networkEnabled = false;
KeyPrefetchHook nullMovePrefetchHook = nullptr;
AccumulatorCheck accumulatorCheck = nullptr;

const std::string pieceLetters(" PNBRQK  pnbrqk");

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string squareText(Square s) {
  return std::string{ char('a' + fileOf(s)), char('1' + rankOf(s)) };
}

// Pieces of a colour beyond the starting set, plus its pawns.
constexpr int kStartingCount[PIECE_TYPE_NB] = { 0, 0, 2, 2, 2, 1, 1, 0 };

int pawnsAndPromotions(const Board& b, Color c) {
  int n = b.count(c, PAWN);
  for (PieceType pt = KNIGHT; pt <= QUEEN; ++pt)
    n += std::max(0, b.count(c, pt) - kStartingCount[pt]);
  return n;
}

// Whether one more `pc` would give its colour more pawns and promoted pieces
// than a move list has room for. Asked before the piece is placed, so that a
// placement the reader refuses never sums more pieces than a position holds.
bool exceedsPawnsAndPromotions(const Board& b, Piece pc) {
  const PieceType pt = typeOf(pc);
  const bool adds = pt == PAWN || (pt >= KNIGHT && pt <= QUEEN && b.count(pc) >= kStartingCount[pt]);
  return adds && pawnsAndPromotions(b, colorOf(pc)) >= kMaxPawnsAndPromotions;
}

// Reads a clock number: decimal digits only. Returns false (value 0) when the
// text at i holds no number or one too large.
bool readFenNumber(const std::string& fen, size_t& i, int& value) {
  value = 0;
  while (i < fen.size() && isBlank(fen[i]))
    ++i;
  if (i >= fen.size() || !std::isdigit(static_cast<unsigned char>(fen[i])))
    return false;
  long long v = 0;
  while (i < fen.size() && std::isdigit(static_cast<unsigned char>(fen[i]))) {
    v = v * 10 + (fen[i++] - '0');
    if (v > kMaxFenClock)
      return false;
  }
  value = int(v);
  return true;
}

// Sets b (zeroed by the caller) from the FEN text, with st as its state.
// Returns false for a placement the board cannot represent.
bool readFen(Board& b, BoardState& st, const std::string& fen, bool isChess960, BoardOwner* owner) {
  for (auto& list : b.pieceSquares)
    for (Square& s : list)
      s = SQ_NONE;
  b.state = &st;
  st.enPassantSquare = SQ_NONE;

  size_t i = 0;
  const size_t n = fen.size();

  // 1. Piece placement, rank 8 first. Every rank must describe exactly eight
  // squares; unknown characters are skipped.
  int rank = RANK_8, file = FILE_A;
  while (i < n) {
    const char c = fen[i++];
    if (isBlank(c))
      break;
    const size_t letter = pieceLetters.find(c);
    if (c >= '0' && c <= '9') {
      file += c - '0';
      if (file > FILE_NB)
        return false;
    } else if (c == '/') {
      if (file != FILE_NB || rank == RANK_1)
        return false;
      --rank;
      file = FILE_A;
    } else if (letter != std::string::npos) {
      const Piece pc = Piece(letter);
      if (file >= FILE_NB || b.pieceCount[makePiece(colorOf(pc), ALL_PIECES)] >= kMaxPiecesPerColour ||
          exceedsPawnsAndPromotions(b, pc))
        return false;
      b.placePiece(pc, makeSquare(File(file), Rank(rank)));
      ++file;
    }
  }
  if (rank != RANK_1 || file != FILE_NB)
    return false;
  if (b.count(W_KING) != 1 || b.count(B_KING) != 1)
    return false;
  if (b.pieces(PAWN) & (kRank1BB | kRank8BB))
    return false;

  // 2. Side to move, then the separator.
  const char side = i < n ? fen[i++] : '\0';
  b.sideToMove = side == 'w' ? WHITE : BLACK;
  if (i < n)
    ++i;

  // 3. Castling rights: KQkq, or the files of the rooks (Chess960). A letter
  // without a rook of its colour on the first rank, or whose king is not on
  // that rank, gives no right.
  while (i < n) {
    const char c = fen[i++];
    if (isBlank(c))
      break;
    const Color colour = std::islower(static_cast<unsigned char>(c)) ? BLACK : WHITE;
    const char upper = char(std::toupper(static_cast<unsigned char>(c)));
    const Piece rook = makePiece(colour, ROOK);
    const Rank firstRank = relativeRank(colour, RANK_1);
    Square rookSq = SQ_NONE;

    if (upper == 'K') {
      for (int f = FILE_H; f >= FILE_A && rookSq == SQ_NONE; --f)
        if (b.pieceOn(makeSquare(File(f), firstRank)) == rook)
          rookSq = makeSquare(File(f), firstRank);
    } else if (upper == 'Q') {
      for (int f = FILE_A; f <= FILE_H && rookSq == SQ_NONE; ++f)
        if (b.pieceOn(makeSquare(File(f), firstRank)) == rook)
          rookSq = makeSquare(File(f), firstRank);
    } else if (upper >= 'A' && upper <= 'H') {
      rookSq = makeSquare(File(upper - 'A'), firstRank);
    } else {
      continue;
    }
    if (rookSq != SQ_NONE && rankOf(b.kingSquare(colour)) == firstRank && b.pieceOn(rookSq) == rook)
      b.addCastlingRight(colour, rookSq);
  }

  // 4. En passant: kept only when a pawn of the side to move can capture
  // there, the pawn that passed stands beyond it and its path is clear.
  if (i < n) {
    const char fileChar = fen[i++];
    if (fileChar >= 'a' && fileChar <= 'h' && i < n) {
      const char rankChar = fen[i++];
      if ((b.sideToMove == WHITE && rankChar == '6') || (b.sideToMove == BLACK && rankChar == '3')) {
        const Color us = b.sideToMove, them = ~us;
        const Square candidate = makeSquare(File(fileChar - 'a'), Rank(rankChar - '1'));
        if ((pawnAttackTable[them][candidate] & b.pieces(us, PAWN)) &&
            (b.pieces(them, PAWN) & (candidate + pawnPush(them))) &&
            !(b.pieces() & (candidate | (candidate + pawnPush(us)))))
          st.enPassantSquare = candidate;
      }
    }
  }

  // 5. Clocks; a missing or malformed number reads as 0 and ends the reading.
  int halfmoves = 0, fullmoves = 0;
  if (readFenNumber(fen, i, halfmoves))
    readFenNumber(fen, i, fullmoves);
  st.halfmoveClock = halfmoves;
  b.gamePly = std::max(0, 2 * (fullmoves - 1)) + (b.sideToMove == BLACK);

  b.thread = owner;
  b.chess960 = isChess960;
  b.computeStateFromScratch(&st);

  // The side that has just moved cannot be in check.
  return !(b.attackersOf(b.kingSquare(~b.sideToMove)) & b.pieces(b.sideToMove));
}

// Blockers of the lines from enemy sliders to square s, and the sliders that
// pin a piece of the colour standing on s.
Bitboard sliderBlockers(const Board& b, Bitboard sliders, Square s, Bitboard& pinners) {
  Bitboard blockers = 0;
  pinners = 0;
  Bitboard snipers = ((emptyBoardAttacks[ROOK][s] & b.pieces(QUEEN, ROOK)) |
                      (emptyBoardAttacks[BISHOP][s] & b.pieces(QUEEN, BISHOP))) & sliders;
  const Bitboard occupancy = b.pieces() ^ snipers;
  const Bitboard ownPieces = b.empty(s) ? 0 : b.pieces(colorOf(b.pieceOn(s)));

  while (snipers) {
    const Square sniper = popLsb(snipers);
    const Bitboard between = betweenBB(s, sniper) & occupancy;
    if (between && !moreThanOne(between)) {
      blockers |= between;
      if (between & ownPieces)
        pinners |= bitOf(sniper);
    }
  }
  return blockers;
}

}  // namespace

bool Board::setFromFen(const std::string& fen, bool isChess960, BoardState* st, BoardOwner* owner) {
  // Parsed into scratch records, so that a rejected text leaves both untouched.
  Board b;
  BoardState s;
  std::memset(static_cast<void*>(&b), 0, sizeof(b));
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  if (!readFen(b, s, fen, isChess960, owner))
    return false;
  *this = b;
  *st = s;
  state = st;
  return true;
}

Board& Board::setFromMaterialCode(const std::string& code, Color strong, BoardState* st) {
  const size_t secondKing = code.find('K', 1);
  if (code.empty() || code[0] != 'K' || secondKing == std::string::npos)
    return *this;
  std::string sides[COLOR_NB] = { code.substr(secondKing),
                                  code.substr(0, std::min(code.find('v'), secondKing)) };
  if (sides[0].size() > 8 || sides[1].size() > 8)
    return *this;
  for (char& c : sides[strong])
    c = char(std::tolower(static_cast<unsigned char>(c)));

  const std::string fen = "8/" + sides[0] + char('0' + 8 - sides[0].size()) + "/8/8/8/8/" + sides[1] +
                          char('0' + 8 - sides[1].size()) + "/8 w - - 0 10";
  setFromFen(fen, false, st, nullptr);
  return *this;
}

std::string fenOfSquares(const std::string& squares, bool whiteToMove) {
  std::string fen;
  for (int r = 7; r >= 0; --r) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      const char c = squares[size_t(r * 8 + f)];
      if (c == '.') {
        ++empty;
        continue;
      }
      if (empty)
        fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty)
      fen += char('0' + empty);
    if (r)
      fen += '/';
  }
  return fen + (whiteToMove ? " w - - 0 1" : " b - - 0 1");
}

std::string Board::toFen() const {
  std::ostringstream ss;
  for (Rank r = RANK_8; r >= RANK_1; --r) {
    for (File f = FILE_A; f <= FILE_H; ++f) {
      int emptyRun = 0;
      for (; f <= FILE_H && empty(makeSquare(f, r)); ++f)
        ++emptyRun;
      if (emptyRun)
        ss << emptyRun;
      if (f <= FILE_H)
        ss << pieceLetters[pieceOn(makeSquare(f, r))];
    }
    if (r > RANK_1)
      ss << '/';
  }

  ss << (sideToMove == WHITE ? " w " : " b ");
  const int rightOrder[4] = { WHITE_OO, WHITE_OOO, BLACK_OO, BLACK_OOO };
  const char standardLetters[4] = { 'K', 'Q', 'k', 'q' };
  for (int i = 0; i < 4; ++i) {
    const int right = rightOrder[i];
    if (!canCastle(right))
      continue;
    if (chess960)
      ss << char((right & (WHITE_OO | WHITE_OOO) ? 'A' : 'a') + fileOf(castlingRookSquare(right)));
    else
      ss << standardLetters[i];
  }
  if (!canCastle(ANY_CASTLING))
    ss << '-';

  if (enPassantSquare() == SQ_NONE)
    ss << " - ";
  else
    ss << ' ' << squareText(enPassantSquare()) << ' ';

  ss << halfmoveClock() << ' ' << 1 + (gamePly - (sideToMove == BLACK)) / 2;
  return ss.str();
}

void Board::flipColours() {
  std::string flipped, token;
  std::istringstream ss(toFen());

  // Ranks in reverse order.
  for (Rank r = RANK_8; r >= RANK_1; --r) {
    std::getline(ss, token, r > RANK_1 ? '/' : ' ');
    flipped.insert(0, token + (flipped.empty() ? " " : "/"));
  }
  ss >> token;
  flipped += token == "w" ? "B " : "W ";
  ss >> token;
  flipped += token + " ";
  // Colours swap with the letter case (castling letters included).
  for (char& c : flipped)
    c = std::islower(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c)))
                                                    : char(std::tolower(static_cast<unsigned char>(c)));
  ss >> token;
  if (token != "-")
    token[1] = token[1] == '3' ? '6' : '3';
  flipped += token;
  std::getline(ss, token);
  flipped += token;

  setFromFen(flipped, chess960, state, thread);
}

void Board::writePicture(std::ostream& os) const {
  const char* const separator = "\n +---+---+---+---+---+---+---+---+\n";
  os << separator;
  for (Rank r = RANK_8; r >= RANK_1; --r) {
    for (File f = FILE_A; f <= FILE_H; ++f)
      os << " | " << pieceLetters[pieceOn(makeSquare(f, r))];
    os << " | " << (1 + r) << separator;
  }
  char keyText[17];
  std::snprintf(keyText, sizeof(keyText), "%016llX", static_cast<unsigned long long>(key()));
  os << "   a   b   c   d   e   f   g   h\n"
     << "\nFen: " << toFen() << "\nKey: " << keyText << "\nCheckers: ";
  for (Bitboard b = checkers(); b;)
    os << squareText(popLsb(b)) << ' ';
}

void Board::placePiece(Piece pc, Square s) {
  squares[s] = pc;
  byType[ALL_PIECES] |= s;
  byType[typeOf(pc)] |= s;
  byColour[colorOf(pc)] |= s;
  pieceSlot[s] = pieceCount[pc]++;
  pieceSquares[pc][pieceSlot[s]] = s;
  pieceCount[makePiece(colorOf(pc), ALL_PIECES)]++;
  psqScore += pieceSquareScore[pc][s];
}

void Board::liftPiece(Square s) {
  const Piece pc = squares[s];
  byType[ALL_PIECES] ^= s;
  byType[typeOf(pc)] ^= s;
  byColour[colorOf(pc)] ^= s;
  // The list's last entry fills the gap.
  const Square last = pieceSquares[pc][--pieceCount[pc]];
  pieceSlot[last] = pieceSlot[s];
  pieceSquares[pc][pieceSlot[last]] = last;
  pieceSquares[pc][pieceCount[pc]] = SQ_NONE;
  pieceCount[makePiece(colorOf(pc), ALL_PIECES)]--;
  psqScore -= pieceSquareScore[pc][s];
}

void Board::addCastlingRight(Color c, Square rookSquare) {
  const Square kingFrom = kingSquare(c);
  const CastlingRights right = c & (kingFrom < rookSquare ? KING_SIDE : QUEEN_SIDE);

  state->castlingRights |= right;
  castlingMask[kingFrom] |= right;
  castlingMask[rookSquare] |= right;
  castlingRook[right] = rookSquare;

  const Square kingTo = relativeSquare(c, right & KING_SIDE ? SQ_G1 : SQ_C1);
  const Square rookTo = relativeSquare(c, right & KING_SIDE ? SQ_F1 : SQ_D1);
  castlingPath[right] = (betweenBB(rookSquare, rookTo) | betweenBB(kingFrom, kingTo) | rookTo | kingTo) &
                        ~(kingFrom | rookSquare);
}

Bitboard Board::lineBlockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const {
  return sliderBlockers(*this, sliders, s, pinnersOut);
}

void Board::computeCheckInfo(BoardState* st) const {
  st->kingBlockers[WHITE] = sliderBlockers(*this, pieces(BLACK), kingSquare(WHITE), st->pinners[BLACK]);
  st->kingBlockers[BLACK] = sliderBlockers(*this, pieces(WHITE), kingSquare(BLACK), st->pinners[WHITE]);

  const Square k = kingSquare(~sideToMove);
  st->checkSquares[PAWN] = pawnAttackTable[~sideToMove][k];
  st->checkSquares[KNIGHT] = emptyBoardAttacks[KNIGHT][k];
  st->checkSquares[BISHOP] = attacksBB<BISHOP>(k, pieces());
  st->checkSquares[ROOK] = attacksBB<ROOK>(k, pieces());
  st->checkSquares[QUEEN] = st->checkSquares[BISHOP] | st->checkSquares[ROOK];
  st->checkSquares[KING] = 0;
}

void Board::computeStateFromScratch(BoardState* st) const {
  st->pawnKey = ZobristKeys::noPawns;
  st->materialKey = 0;
  st->positionKey = 0;
  st->nonPawnMaterial[WHITE] = st->nonPawnMaterial[BLACK] = 0;
  st->checkers = attackersOf(kingSquare(sideToMove)) & pieces(~sideToMove);
  computeCheckInfo(st);

  for (Bitboard b = pieces(); b;) {
    const Square s = popLsb(b);
    const Piece pc = pieceOn(s);
    st->positionKey ^= ZobristKeys::pieceSquare[pc][s];
    if (typeOf(pc) == PAWN)
      st->pawnKey ^= ZobristKeys::pieceSquare[pc][s];
    else if (typeOf(pc) != KING)
      st->nonPawnMaterial[colorOf(pc)] += pieceValues[MG][pc];
  }
  if (st->enPassantSquare != SQ_NONE)
    st->positionKey ^= ZobristKeys::enPassant[fileOf(st->enPassantSquare)];
  if (sideToMove == BLACK)
    st->positionKey ^= ZobristKeys::sideToMove;
  st->positionKey ^= ZobristKeys::castling[st->castlingRights];

  for (Color c : { WHITE, BLACK })
    for (PieceType pt = PAWN; pt <= KING; ++pt) {
      const Piece pc = makePiece(c, pt);
      for (int i = 0; i < pieceCount[pc]; ++i)
        st->materialKey ^= ZobristKeys::pieceSquare[pc][i];
    }
}

bool boardStateIsConsistent(const Board& b, std::string* why) {
  auto fail = [why](const std::string& what) {
    if (why)
      *why = what;
    return false;
  };
  const BoardState* st = b.currentState();
  if (!st)
    return fail("no state");

  // The three piece descriptions against each other.
  if ((b.byColour[WHITE] & b.byColour[BLACK]) || (b.byColour[WHITE] | b.byColour[BLACK]) != b.pieces())
    return fail("colour sets do not partition the pieces");
  Bitboard typeUnion = 0;
  for (PieceType pt = PAWN; pt <= KING; ++pt) {
    if (typeUnion & b.byType[pt])
      return fail("type sets overlap");
    typeUnion |= b.byType[pt];
  }
  if (typeUnion != b.pieces() || b.byType[7])
    return fail("type sets do not partition the pieces");
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    const Piece pc = b.pieceOn(s);
    const bool occupied = b.pieces() & s;
    if (occupied != (pc != NO_PIECE))
      return fail("square array and occupancy differ on " + squareText(s));
    if (!occupied)
      continue;
    if (typeOf(pc) < PAWN || typeOf(pc) > KING || !(b.pieces(colorOf(pc), typeOf(pc)) & s))
      return fail("square array and bitboards differ on " + squareText(s));
    if (b.pieceSlot[s] < 0 || b.pieceSlot[s] >= b.count(pc) || b.pieceSquares[pc][b.pieceSlot[s]] != s)
      return fail("piece slot of " + squareText(s) + " is wrong");
  }
  for (Color c : { WHITE, BLACK }) {
    if (b.count(c, KING) != 1)
      return fail("not one king per colour");
    if (b.pieceCount[makePiece(c, ALL_PIECES)] != popcount(b.pieces(c)))
      return fail("colour total is wrong");
    for (PieceType pt = PAWN; pt <= KING; ++pt) {
      const Piece pc = makePiece(c, pt);
      if (b.count(pc) != popcount(b.pieces(c, pt)))
        return fail(std::string("count of ") + pieceLetters[pc] + " is wrong");
      for (int i = 0; i < 16; ++i) {
        const Square s = b.pieceSquares[pc][i];
        if (i < b.count(pc) ? (!isOk(s) || b.pieceOn(s) != pc || b.pieceSlot[s] != i) : s != SQ_NONE)
          return fail(std::string("square list of ") + pieceLetters[pc] + " is wrong");
      }
    }
  }

  Score psq = SCORE_ZERO;
  for (Bitboard bb = b.pieces(); bb;) {
    const Square s = popLsb(bb);
    psq += pieceSquareScore[b.pieceOn(s)][s];
  }
  if (psq != b.psqScore)
    return fail("piece-square score is wrong");

  // The state against a fresh computation.
  BoardState fresh;
  std::memset(static_cast<void*>(&fresh), 0, sizeof(fresh));
  fresh.enPassantSquare = st->enPassantSquare;
  fresh.castlingRights = st->castlingRights;
  b.computeStateFromScratch(&fresh);
  if (fresh.positionKey != st->positionKey)
    return fail("position key is wrong");
  if (fresh.pawnKey != st->pawnKey)
    return fail("pawn key is wrong");
  if (fresh.materialKey != st->materialKey)
    return fail("material key is wrong");
  if (fresh.nonPawnMaterial[WHITE] != st->nonPawnMaterial[WHITE] ||
      fresh.nonPawnMaterial[BLACK] != st->nonPawnMaterial[BLACK])
    return fail("non-pawn material is wrong");
  if (fresh.checkers != st->checkers)
    return fail("checkers are wrong");
  for (Color c : { WHITE, BLACK })
    if (fresh.kingBlockers[c] != st->kingBlockers[c] || fresh.pinners[c] != st->pinners[c])
      return fail("king blockers or pinners are wrong");
  for (PieceType pt = PAWN; pt <= KING; ++pt)
    if (fresh.checkSquares[pt] != st->checkSquares[pt])
      return fail("check squares are wrong");
  // The accumulator fields mean something only while the network is in use
  // (a null move made without it leaves them as they were). A rebuild from
  // scratch costs some twenty times the rest of the check, so it runs on one
  // position in 64, chosen by key: every kind of move still meets it often
  // in a test suite, and a checked build keeps a usable speed.
  if (networkEnabled && accumulatorCheck && st->accumulator.computed && accumulatorCheckedAt(st->positionKey) &&
      !accumulatorCheck(b))
    return fail("network accumulator is wrong");
  return true;
}
