// The position: `Board` with its chain of `BoardState` records.
//
// A Board is used by one thread at a time (the command thread's board by the
// command thread, each search thread's boards by that thread). State records
// live in storage the caller owns (a `BoardStateList` or search frames);
// making a move only links the new record to the previous one.
//
// The Board keeps three redundant piece descriptions (square array, bitboards,
// per-piece square lists). The order of each square list is behaviour, not
// storage detail: move generation walks the lists in order, so a placed piece
// goes to the end, the last entry fills a removed piece's gap and a moving
// piece keeps its slot.
//
// Nothing here reports errors except `setFromFen`, which refuses a placement
// the board cannot represent (see its comment) and leaves the board unchanged.
#pragma once

#include <atomic>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>

#include "board/bitboard.h"
#include "board/types.h"

// Packed middle-game/end-game value of every piece on every square: piece
// value plus positional bonus. Filled by the classical evaluation at start-up
// (`initPieceSquareTables`); the Board keeps the running sum in `psqScore`.
extern Score pieceSquareScore[PIECE_NB][SQUARE_NB];

// Whether the network evaluation is in use. Set only by the network loader,
// while no search runs; making a move records its piece changes only when set.
extern bool networkEnabled;

// Called by makeNullMove with the new position key, so that the search can
// prefetch its transposition-table bucket; null means no hint. Set once by
// the search's start-up before any search thread exists, read-only after.
using KeyPrefetchHook = void (*)(Key);
extern KeyPrefetchHook nullMovePrefetchHook;

class Board;

// The FEN of 64 squares from a1 to h8 ('.' empty, piece letters otherwise),
// no castling, no en passant, clocks 0 and 1.
std::string fenOfSquares(const std::string& squares, bool whiteToMove);

// The from-scratch state check (boardStateIsConsistent) also compares the
// current state's network accumulator, when the network is in use and the
// accumulator computed, with one built from scratch, on the positions whose
// key accumulatorCheckedAt picks (a rebuild costs far more than the rest of
// the check). The network code installs the comparison, as the board knows
// nothing of the network; null checks no accumulator. Set once during static
// initialisation, read-only after.
using AccumulatorCheck = bool (*)(const Board&);
extern AccumulatorCheck accumulatorCheck;
inline bool accumulatorCheckedAt(uint64_t positionKey) { return (positionKey & 63) == 0; }

// Network accumulator of one position: transformer sums per perspective and the
// cached output for the side to move (meaning and updates: nnue/).
constexpr int kTransformedFeatureDimensions = 256;

struct alignas(64) FeatureAccumulator {
  int16_t sums[COLOR_NB][kTransformedFeatureDimensions];
  int32_t score;
  bool computed;
  bool scoreComputed;
};

// The pieces a move changed, for the accumulator update: the mover first (the
// king when castling); SQ_NONE for a missing origin or destination. A null
// move changes none (count 0).
struct PieceChangeList {
  int count;
  Piece piece[3];
  Square from[3];
  Square to[3];
};

// What the Board needs from the thread that owns it: the node counter that
// every move made adds to, and where its material and pawn tables lie for the
// prefetch hints after a capture and after a change of the pawns. Search
// threads (and evaluation scratch owners) derive from it; boards built from
// material codes have no owner.
struct BoardOwner {
  // Written by the owning thread only (and reset while it is idle); other
  // threads read it while it searches.
  std::atomic<uint64_t> nodeCount{0};
  const char* materialTableBase = nullptr;  // entry i at base + (i & mask) * stride
  uint64_t materialTableMask = 0;
  uint32_t materialEntryStride = 0;
  const char* pawnTableBase = nullptr;      // likewise
  uint64_t pawnTableMask = 0;
  uint32_t pawnEntryStride = 0;
};

struct alignas(64) BoardState {
  // Copied by makeMove from the previous state before it is changed.
  Key pawnKey;
  Key materialKey;
  Value nonPawnMaterial[COLOR_NB];
  int castlingRights;
  int halfmoveClock;
  int pliesSinceNullMove;
  Square enPassantSquare;

  // Recomputed by every move.
  Key positionKey;
  Bitboard checkers;
  Piece capturedPiece;
  BoardState* previous;
  Bitboard kingBlockers[COLOR_NB];
  Bitboard pinners[COLOR_NB];
  Bitboard checkSquares[PIECE_TYPE_NB];
  int repetition;

  // Network data: a null move copies it only while the network is in use.
  FeatureAccumulator accumulator;
  PieceChangeList pieceChanges;
};

// The states of one game line. A deque never moves the states already in it,
// so previous pointers and the Board's state pointer stay valid as it grows.
using BoardStateList = std::deque<BoardState>;
using BoardStateListPtr = std::unique_ptr<BoardStateList>;

// Limits of a position the board accepts. A side has one king and fifteen
// other pieces at most (the square lists keep room for their end marker), and
// its pawns plus the pieces beyond the starting set (each one a promoted pawn)
// number eight at most.
constexpr int kMaxPiecesPerColour = 16;
constexpr int kMaxPawnsAndPromotions = 8;
// A FEN clock above this reads as malformed, so counting plies on from it
// never overflows.
constexpr int kMaxFenClock = 1000000000;

// " PNBRQK  pnbrqk", indexed by piece code.
extern const std::string pieceLetters;

class Board {
 public:
  // FEN. Returns false, leaving the board and the record untouched, when the
  // placement cannot be represented: not exactly eight ranks of eight
  // squares, a missing or second king of a colour, more than
  // kMaxPiecesPerColour pieces of a colour, more pawns and promoted pieces
  // than kMaxPawnsAndPromotions (so that every move list fits kMaxMoves), a
  // pawn on the first or last rank, or the side not to move in check.
  // Otherwise sets the position and returns true. Other malformed fields read
  // as empty or 0: unknown placement characters are skipped, a castling letter
  // without its rook (or whose king is off the first rank) gives no right, a
  // clock that is not a plain number up to kMaxFenClock reads as 0.
  bool setFromFen(const std::string& fen, bool isChess960, BoardState* st, BoardOwner* owner);
  // A position with the pieces of a material code such as "KBPKN" or "KRvK";
  // the strong side gets colour `strong`. No owner. A code without two kings
  // or with more than eight pieces a side leaves the board unchanged.
  Board& setFromMaterialCode(const std::string& code, Color strong, BoardState* st);
  std::string toFen() const;
  // The colour-mirrored position, on the current state record (history is lost).
  void flipColours();

  // The board picture and the "Fen:", "Key:" and "Checkers:" lines of "d",
  // without a final line end.
  void writePicture(std::ostream& os) const;

  // Making and unmaking moves.
  void makeMove(Move m, BoardState& newSt, bool givesCheck);
  void makeMoveComputingCheck(Move m, BoardState& newSt) { makeMove(m, newSt, givesCheck(m)); }
  void unmakeMove(Move m);
  void makeNullMove(BoardState& newSt);
  void unmakeNullMove();

  // Queries.
  Bitboard attackersOf(Square s, Bitboard occupied) const;
  Bitboard attackersOf(Square s) const { return attackersOf(s, pieces()); }
  Bitboard lineBlockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const;
  bool isPseudoLegal(Move m) const;
  bool isLegal(Move m) const;
  bool givesCheck(Move m) const;
  Key keyAfterMove(Move m) const;
  bool seeAtLeast(Move m, Value threshold) const;
  bool isDraw(int ply) const;
  bool hasUpcomingRepetition(int ply) const;
  bool hasRepetitionInHistory() const;
  // Remembers its last answer (see siegeAnswer); kingUnderSiegeNow always computes.
  bool kingUnderSiege() const;
  bool kingUnderSiegeNow() const;

  // Piece placement primitives (also used by the from-scratch paths).
  void placePiece(Piece pc, Square s);
  void liftPiece(Square s);
  void addCastlingRight(Color c, Square rookSquare);
  void computeStateFromScratch(BoardState* st) const;
  void computeCheckInfo(BoardState* st) const;

  // Read access.
  Piece pieceOn(Square s) const { return squares[s]; }
  bool empty(Square s) const { return squares[s] == NO_PIECE; }
  Piece movedPiece(Move m) const { return squares[fromSquare(m)]; }
  Bitboard pieces() const { return byType[ALL_PIECES]; }
  Bitboard pieces(PieceType pt) const { return byType[pt]; }
  Bitboard pieces(PieceType a, PieceType b) const { return byType[a] | byType[b]; }
  Bitboard pieces(Color c) const { return byColour[c]; }
  Bitboard pieces(Color c, PieceType pt) const { return byColour[c] & byType[pt]; }
  Bitboard pieces(Color c, PieceType a, PieceType b) const { return byColour[c] & (byType[a] | byType[b]); }
  int count(Piece pc) const { return pieceCount[pc]; }
  int count(Color c, PieceType pt) const { return pieceCount[makePiece(c, pt)]; }
  // Number of pieces of a type, both colours together.
  int count(PieceType pt) const { return count(WHITE, pt) + count(BLACK, pt); }
  const Square* squaresOf(Piece pc) const { return pieceSquares[pc]; }
  Square kingSquare(Color c) const { return pieceSquares[makePiece(c, KING)][0]; }
  Square squareOf(Color c, PieceType pt) const { return pieceSquares[makePiece(c, pt)][0]; }
  bool isCapture(Move m) const {
    return (!empty(toSquare(m)) && kindOf(m) != CASTLING) || kindOf(m) == EN_PASSANT;
  }
  bool isCaptureOrPromotion(Move m) const {
    return kindOf(m) != NORMAL ? kindOf(m) != CASTLING : !empty(toSquare(m));
  }
  Piece capturedPiece() const { return state->capturedPiece; }
  Bitboard checkers() const { return state->checkers; }
  Bitboard blockersForKing(Color c) const { return state->kingBlockers[c]; }
  Bitboard checkSquaresFor(PieceType pt) const { return state->checkSquares[pt]; }
  Square enPassantSquare() const { return state->enPassantSquare; }
  bool canCastle(int rights) const { return state->castlingRights & rights; }
  bool castlingImpeded(int right) const { return byType[ALL_PIECES] & castlingPath[right]; }
  Square castlingRookSquare(int right) const { return castlingRook[right]; }
  Key key() const { return state->positionKey; }
  Key pawnKey() const { return state->pawnKey; }
  Key materialKey() const { return state->materialKey; }
  Value nonPawnMaterial(Color c) const { return state->nonPawnMaterial[c]; }
  Value nonPawnMaterial() const { return state->nonPawnMaterial[WHITE] + state->nonPawnMaterial[BLACK]; }
  int halfmoveClock() const { return state->halfmoveClock; }
  BoardState* currentState() const { return state; }
  bool oppositeBishops() const {
    return count(W_BISHOP) == 1 && count(B_BISHOP) == 1 &&
           oppositeColors(squareOf(WHITE, BISHOP), squareOf(BLACK, BISHOP));
  }

  // Fields, in the order of the position record.
  Piece squares[SQUARE_NB];
  Bitboard byType[PIECE_TYPE_NB];
  Bitboard byColour[COLOR_NB];
  int pieceCount[PIECE_NB];
  Square pieceSquares[PIECE_NB][16];
  int pieceSlot[SQUARE_NB];
  int castlingMask[SQUARE_NB];
  Square castlingRook[CASTLING_RIGHT_NB];
  Bitboard castlingPath[CASTLING_RIGHT_NB];
  int gamePly;
  Color sideToMove;
  Score psqScore;
  BoardOwner* thread;
  BoardState* state;
  bool chess960;
  // Set by the zero-window search when little depth remains; lets the classical
  // evaluation take its first early exit.
  uint8_t shallowZeroWindow;

  // The last kingUnderSiege answer and the state and key it was given for:
  // the search asks it of a child position right after making the move and
  // again when the child node starts.
  mutable const BoardState* siegeState;
  mutable Key siegeKey;
  mutable bool siegeAnswer;
};

// The attack lookups are on the hot paths of legality and check detection.
inline Bitboard Board::attackersOf(Square s, Bitboard occupied) const {
  return (pawnAttackTable[BLACK][s] & pieces(WHITE, PAWN)) | (pawnAttackTable[WHITE][s] & pieces(BLACK, PAWN)) |
         (emptyBoardAttacks[KNIGHT][s] & pieces(KNIGHT)) | (attacksBB<ROOK>(s, occupied) & pieces(ROOK, QUEEN)) |
         (attacksBB<BISHOP>(s, occupied) & pieces(BISHOP, QUEEN)) | (emptyBoardAttacks[KING][s] & pieces(KING));
}

// From-scratch check of the incremental state (keys, material, piece lists,
// checkers, pins, and a computed network accumulator through
// accumulatorCheck). The debug build runs it after every make and unmake.
bool boardStateIsConsistent(const Board& b, std::string* why = nullptr);
