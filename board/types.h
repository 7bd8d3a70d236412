// Core value types shared by every subsystem: colours, pieces, squares, moves,
// packed middle-game/end-game scores, search values and scale factors.
//
// Everything here is a plain value with no state; any thread may use it.
#pragma once

#include <cstdint>
#include <cstdlib>

using Bitboard = uint64_t;
using Key = uint64_t;

enum Color : int { WHITE = 0, BLACK = 1, COLOR_NB = 2 };

enum PieceType : int {
  NO_PIECE_TYPE = 0,
  ALL_PIECES = 0,  // index of the set of all pieces in per-type tables
  PAWN = 1, KNIGHT, BISHOP, ROOK, QUEEN, KING,
  PIECE_TYPE_NB = 8
};

enum Piece : int {
  NO_PIECE = 0,
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING,
  PIECE_NB = 16
};

// a1 = 0, b1 = 1, ..., h8 = 63; 64 means no square.
enum Square : int {
  SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1,
  SQ_A2, SQ_B2, SQ_C2, SQ_D2, SQ_E2, SQ_F2, SQ_G2, SQ_H2,
  SQ_A3, SQ_B3, SQ_C3, SQ_D3, SQ_E3, SQ_F3, SQ_G3, SQ_H3,
  SQ_A4, SQ_B4, SQ_C4, SQ_D4, SQ_E4, SQ_F4, SQ_G4, SQ_H4,
  SQ_A5, SQ_B5, SQ_C5, SQ_D5, SQ_E5, SQ_F5, SQ_G5, SQ_H5,
  SQ_A6, SQ_B6, SQ_C6, SQ_D6, SQ_E6, SQ_F6, SQ_G6, SQ_H6,
  SQ_A7, SQ_B7, SQ_C7, SQ_D7, SQ_E7, SQ_F7, SQ_G7, SQ_H7,
  SQ_A8, SQ_B8, SQ_C8, SQ_D8, SQ_E8, SQ_F8, SQ_G8, SQ_H8,
  SQ_NONE = 64,
  SQUARE_NB = 64
};

enum File : int { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H, FILE_NB };
enum Rank : int { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8, RANK_NB };

enum Direction : int {
  NORTH = 8, EAST = 1, SOUTH = -8, WEST = -1,
  NORTH_EAST = 9, SOUTH_EAST = -7, SOUTH_WEST = -9, NORTH_WEST = 7
};

// Castling-right bits: white king side 1, white queen side 2, black king side 4,
// black queen side 8.
enum CastlingRights : int {
  NO_CASTLING = 0,
  WHITE_OO = 1, WHITE_OOO = 2, BLACK_OO = 4, BLACK_OOO = 8,
  KING_SIDE = WHITE_OO | BLACK_OO,
  QUEEN_SIDE = WHITE_OOO | BLACK_OOO,
  ANY_CASTLING = 15,
  CASTLING_RIGHT_NB = 16
};

// Bits 0-5 destination, 6-11 origin, 12-13 promotion type - 2, 14-15 kind.
// Castling is encoded as the king moving onto its own rook.
enum Move : int { MOVE_NONE = 0, MOVE_NULL = 65 };

enum MoveKind : int { NORMAL = 0, PROMOTION = 1 << 14, EN_PASSANT = 2 << 14, CASTLING = 3 << 14 };

struct ScoredMove {
  Move move;
  int value;
  operator Move() const { return move; }
  void operator=(Move m) { move = m; }
};

// Search and evaluation values in internal units (a pawn: 126 middle game, 208 end game).
using Value = int;
constexpr Value kValueZero = 0;
constexpr Value kValueDraw = 0;
constexpr Value kValueKnownWin = 10000;
constexpr Value kValueEvalLimit = 31507;
constexpr Value kValueTbBound = 31508;   // 31508..31753: tablebase wins
constexpr Value kValueTbWin = 31753;
constexpr Value kValueMateBound = 31754; // 31754 and up: mate scores
constexpr Value kValueMate = 32000;
constexpr Value kValueInfinite = 32001;
constexpr Value kValueNone = 32002;
constexpr int kMaxPly = 246;
static_assert(kValueMateBound == kValueMate - kMaxPly, "mate bound is mate minus the ply limit");
static_assert(kValueTbBound == kValueMateBound - kMaxPly, "tablebase bound is mate bound minus the ply limit");

constexpr Value kPawnValueMg = 126, kPawnValueEg = 208;
constexpr Value kKnightValueMg = 781, kKnightValueEg = 854;
constexpr Value kBishopValueMg = 825, kBishopValueEg = 915;
constexpr Value kRookValueMg = 1276, kRookValueEg = 1380;
constexpr Value kQueenValueMg = 2538, kQueenValueEg = 2682;

enum Phase : int { MG = 0, EG = 1, PHASE_NB = 2 };

// Scale factor of the end-game half in 64ths.
using ScaleFactor = int;
constexpr ScaleFactor kScaleFactorDraw = 0;
constexpr ScaleFactor kScaleFactorNormal = 64;
constexpr ScaleFactor kScaleFactorMax = 128;
constexpr ScaleFactor kScaleFactorNone = 255;

// A middle-game and an end-game value packed as eg * 65536 + mg.
enum Score : int { SCORE_ZERO = 0 };

constexpr Score makeScore(int mg, int eg) {
  return Score(int(static_cast<unsigned int>(eg) << 16) + mg);
}

inline Value egValue(Score s) {
  union { uint16_t u; int16_t s; } eg = { uint16_t((unsigned(s) + 0x8000U) >> 16) };
  return Value(eg.s);
}

inline Value mgValue(Score s) {
  union { uint16_t u; int16_t s; } mg = { uint16_t(unsigned(s)) };
  return Value(mg.s);
}

constexpr Score operator+(Score a, Score b) { return Score(int(a) + int(b)); }
constexpr Score operator-(Score a, Score b) { return Score(int(a) - int(b)); }
constexpr Score operator-(Score a) { return Score(-int(a)); }
inline Score& operator+=(Score& a, Score b) { return a = a + b; }
inline Score& operator-=(Score& a, Score b) { return a = a - b; }
constexpr Score operator*(Score s, int i) { return Score(int(s) * i); }
constexpr Score operator*(int i, Score s) { return Score(int(s) * i); }
inline Score operator*(Score, Score) = delete;
// Divides each half on its own.
inline Score operator/(Score s, int i) { return makeScore(mgValue(s) / i, egValue(s) / i); }

// Arithmetic on the small enums.
#define TORVANE_ENUM_OPERATORS(T)                                            \
  constexpr T operator+(T d1, int d2) { return T(int(d1) + d2); }            \
  constexpr T operator-(T d1, int d2) { return T(int(d1) - d2); }            \
  inline T& operator++(T& d) { return d = T(int(d) + 1); }                   \
  inline T& operator--(T& d) { return d = T(int(d) - 1); }                   \
  inline T& operator+=(T& d1, int d2) { return d1 = T(int(d1) + d2); }       \
  inline T& operator-=(T& d1, int d2) { return d1 = T(int(d1) - d2); }

TORVANE_ENUM_OPERATORS(PieceType)
TORVANE_ENUM_OPERATORS(Piece)
TORVANE_ENUM_OPERATORS(Square)
TORVANE_ENUM_OPERATORS(File)
TORVANE_ENUM_OPERATORS(Rank)
#undef TORVANE_ENUM_OPERATORS

constexpr Color operator~(Color c) { return Color(c ^ BLACK); }
constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }
inline Square& operator+=(Square& s, Direction d) { return s = s + d; }
inline Square& operator-=(Square& s, Direction d) { return s = s - d; }
constexpr Direction operator*(int i, Direction d) { return Direction(i * int(d)); }
constexpr CastlingRights operator&(Color c, CastlingRights cr) {
  return CastlingRights((c == WHITE ? WHITE_OO | WHITE_OOO : BLACK_OO | BLACK_OOO) & cr);
}
constexpr CastlingRights operator|(CastlingRights a, CastlingRights b) { return CastlingRights(int(a) | int(b)); }
constexpr CastlingRights operator&(CastlingRights a, CastlingRights b) { return CastlingRights(int(a) & int(b)); }
constexpr CastlingRights operator~(CastlingRights a) { return CastlingRights(~int(a) & 15); }
inline CastlingRights& operator|=(CastlingRights& a, CastlingRights b) { return a = a | b; }
inline CastlingRights& operator&=(CastlingRights& a, CastlingRights b) { return a = a & b; }

constexpr Piece makePiece(Color c, PieceType pt) { return Piece((c << 3) + pt); }
constexpr PieceType typeOf(Piece pc) { return PieceType(pc & 7); }
constexpr Color colorOf(Piece pc) { return Color(pc >> 3); }
// The same piece type in the other colour.
constexpr Piece operator~(Piece pc) { return Piece(pc ^ 8); }

constexpr bool isOk(Square s) { return s >= SQ_A1 && s <= SQ_H8; }
constexpr File fileOf(Square s) { return File(s & 7); }
constexpr Rank rankOf(Square s) { return Rank(s >> 3); }
constexpr Square makeSquare(File f, Rank r) { return Square((r << 3) + f); }
// The square as seen from colour c (ranks mirrored for black).
constexpr Square relativeSquare(Color c, Square s) { return Square(s ^ (c * 56)); }
constexpr Rank relativeRank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
constexpr Rank relativeRank(Color c, Square s) { return relativeRank(c, rankOf(s)); }
constexpr Square flipRank(Square s) { return Square(s ^ SQ_A8); }
constexpr Square flipFile(Square s) { return Square(s ^ SQ_H1); }
constexpr Direction pawnPush(Color c) { return c == WHITE ? NORTH : SOUTH; }

constexpr Square fromSquare(Move m) { return Square((m >> 6) & 0x3F); }
constexpr Square toSquare(Move m) { return Square(m & 0x3F); }
constexpr int fromTo(Move m) { return m & 0xFFF; }
constexpr MoveKind kindOf(Move m) { return MoveKind(m & (3 << 14)); }
constexpr PieceType promotionType(Move m) { return PieceType(((m >> 12) & 3) + KNIGHT); }
constexpr Move makeMove(Square from, Square to) { return Move((from << 6) + to); }
template <MoveKind K>
constexpr Move makeMove(Square from, Square to, PieceType pt = KNIGHT) {
  return Move(K + ((pt - KNIGHT) << 12) + (from << 6) + to);
}
// A real move has different origin and destination; 0 and the null move do not.
constexpr bool isOk(Move m) { return fromSquare(m) != toSquare(m); }

// Middle-game and end-game piece values by piece code; 0 for kings and unused codes.
constexpr Value pieceValues[PHASE_NB][PIECE_NB] = {
  { 0, kPawnValueMg, kKnightValueMg, kBishopValueMg, kRookValueMg, kQueenValueMg, 0, 0,
    0, kPawnValueMg, kKnightValueMg, kBishopValueMg, kRookValueMg, kQueenValueMg, 0, 0 },
  { 0, kPawnValueEg, kKnightValueEg, kBishopValueEg, kRookValueEg, kQueenValueEg, 0, 0,
    0, kPawnValueEg, kKnightValueEg, kBishopValueEg, kRookValueEg, kQueenValueEg, 0, 0 }
};

// Mate and being mated n plies from the root.
constexpr Value mateIn(int ply) { return kValueMate - ply; }
constexpr Value matedIn(int ply) { return -kValueMate + ply; }
