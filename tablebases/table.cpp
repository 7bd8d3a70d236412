#include "tablebases/table.h"

#include <algorithm>

#include "board/keys.h"

namespace {

// A read position in a mapped file that never moves past its end.
struct FileCursor {
  const uint8_t* file;
  uint64_t size;
  uint64_t pos;

  bool has(uint64_t n) const { return pos <= size && n <= size - pos; }
  const uint8_t* at() const { return file + pos; }
  bool advance(uint64_t n) {
    if (!has(n))
      return false;
    pos += n;
    return true;
  }
  // Advances by count × width bytes.
  bool advance(uint64_t count, uint64_t width) {
    uint64_t n;
    return !__builtin_mul_overflow(count, width, &n) && advance(n);
  }
};

// Bytes at `pos` of the file as one big-endian number; bytes past the end
// read as zero (a block's last symbols never use them).
template <int Bytes>
uint64_t loadBigEndian(const TableSection& s, uint64_t pos) {
  if (pos <= s.fileSize && Bytes <= s.fileSize - pos)
    return Bytes == 8 ? readBe64(s.file + pos) : readBe32(s.file + pos);
  uint64_t v = 0;
  for (int i = 0; i < Bytes; ++i)
    v = v << 8 | (pos + uint64_t(i) < s.fileSize ? s.file[pos + uint64_t(i)] : 0);
  return v;
}

constexpr uint32_t kLeafMark = 0xFFF;

inline uint32_t pairLeft(const uint8_t* pair) { return pair[0] | uint32_t(pair[1] & 0x0F) << 8; }
inline uint32_t pairRight(const uint8_t* pair) { return uint32_t(pair[1]) >> 4 | uint32_t(pair[2]) << 4; }

enum SymbolMark : uint8_t { Unvisited, OnPath, Done };

// The number of values `root` stands for, minus 1, into symLen, with those of
// every symbol below it not yet visited: a leaf stands for one value, a pair
// for the values of both halves. Walks the pairs with an explicit path, so a
// deep table cannot exhaust the stack. False when a pair names a symbol that
// does not exist, the pairs form a cycle, or a symbol would stand for more
// than 256 values; the decoder's walk down a pair then always ends within
// 255 steps.
bool pairExpansionLength(TableSection& s, uint32_t root, const uint8_t* pairs, std::vector<uint8_t>& mark,
                         std::vector<uint32_t>& path) {
  const uint32_t symbols = uint32_t(s.symLen.size());
  mark[root] = OnPath;
  path.assign(1, root);
  while (!path.empty()) {
    const uint32_t sym = path.back();
    const uint8_t* pair = pairs + 3 * uint64_t(sym);
    if (pairRight(pair) == kLeafMark) {
      s.symLen[sym] = 0;
      mark[sym] = Done;
      path.pop_back();
      continue;
    }
    const uint32_t left = pairLeft(pair), right = pairRight(pair);
    if (left >= symbols || right >= symbols || mark[left] == OnPath || mark[right] == OnPath)
      return false;
    if (mark[left] == Unvisited || mark[right] == Unvisited) {
      const uint32_t child = mark[left] == Unvisited ? left : right;
      mark[child] = OnPath;
      path.push_back(child);
      continue;
    }
    const int length = s.symLen[left] + s.symLen[right] + 1;
    if (length > 255)
      return false;
    s.symLen[sym] = uint8_t(length);
    mark[sym] = Done;
    path.pop_back();
  }
  return true;
}

// Reads one section header at the cursor and moves past it.
bool parseSectionHeader(TableSection& s, FileCursor& c) {
  if (!c.has(1))
    return false;
  const uint8_t* p = c.at();
  s.flags = p[0];
  if (s.flags & kSingleValue) {
    if (!c.has(2))
      return false;
    s.minSymLen = p[1];
    s.numBlocks = 0;
    s.span = 0;
    s.sparseIndexCount = 0;
    s.blockLengthCount = 0;
    return c.advance(2);
  }
  if (!c.has(10))
    return false;

  const uint64_t positions = s.size();
  // Blocks of at most 2^31 bytes, spans of at most 2^62 positions: no shift
  // reaches 64 bits and the walk over block lengths stays in 64-bit offsets.
  if (p[1] > 31 || p[2] > 62)
    return false;
  s.blockSize = uint64_t(1) << p[1];
  s.span = uint64_t(1) << p[2];
  s.sparseIndexCount = positions / s.span + (positions % s.span != 0);
  s.numBlocks = readLe32(p + 4);
  const uint64_t lengths = uint64_t(s.numBlocks) + p[3];
  if (lengths > UINT32_MAX)
    return false;
  s.blockLengthCount = uint32_t(lengths);
  s.maxSymLen = p[8];
  s.minSymLen = p[9];
  if (s.minSymLen < 1 || s.maxSymLen < s.minSymLen || s.maxSymLen > kMaxSymbolLength)
    return false;
  s.lowestSym = c.pos + 10;

  // Canonical code: the lowest code of each length, from the longest up.
  const int lengthsUsed = s.maxSymLen - s.minSymLen + 1;
  if (!c.advance(10) || !c.has(2 * uint64_t(lengthsUsed) + 2))
    return false;
  const uint8_t* lowest = c.at();
  std::fill(s.base64, s.base64 + kMaxSymbolLength, 0);
  for (int i = lengthsUsed - 2; i >= 0; --i)
    s.base64[i] = (s.base64[i + 1] + readLe16(lowest + 2 * i) - readLe16(lowest + 2 * (i + 1))) / 2;
  for (int i = 0; i < lengthsUsed; ++i)
    s.base64[i] <<= 64 - i - s.minSymLen;
  c.advance(2 * uint64_t(lengthsUsed));

  const uint32_t symbols = readLe16(c.at());
  c.advance(2);
  s.pairs = c.pos;
  if (!c.has(3 * uint64_t(symbols)))
    return false;
  s.symLen.assign(symbols, 0);
  std::vector<uint8_t> mark(symbols, Unvisited);
  std::vector<uint32_t> path;
  for (uint32_t sym = 0; sym < symbols; ++sym)
    if (mark[sym] == Unvisited && !pairExpansionLength(s, sym, c.at(), mark, path))
      return false;
  return c.advance(3 * uint64_t(symbols) + (symbols & 1));
}

// The section pieces hold exactly the table's material, lead pawns first
// when it has pawns (and the other side's pawns next when both sides have
// some), so that every probe of the material finds its pieces. (Every
// section of a table with pawns also leads with the same pawn: the probe
// picks the lead pawns before it knows the section.)
template <TableKind K>
bool piecesMatchMaterial(const TablebaseTable<K>& t, const TableSection& s, bool pawnsOnBothSides) {
  uint8_t totals[PIECE_NB] = {};
  for (int i = 0; i < t.pieceCount; ++i) {
    const Piece pc = s.pieces[i];
    if (typeOf(pc) < PAWN || typeOf(pc) > KING)
      return false;
    ++totals[pc];
  }
  if (!std::equal(totals, totals + PIECE_NB, t.pieceTotals))
    return false;
  if (!t.hasPawns)
    return true;
  const Piece lead = s.pieces[0];
  if (typeOf(lead) != PAWN || s.layout.groupLength[0] != t.pawnCount[0] || totals[lead] != t.pawnCount[0])
    return false;
  if (!pawnsOnBothSides)
    return true;
  const Piece other = s.pieces[t.pawnCount[0]];
  return other == ~lead && s.layout.groupLength[1] == t.pawnCount[1];
}

}  // namespace

template <TableKind K>
bool describeMaterial(TablebaseTable<K>& t, const std::string& name) {
  const size_t second = name.find('K', 1);
  if (name.empty() || name[0] != 'K' || second == std::string::npos || name.size() > kMaxTablePieces + 1)
    return false;
  std::fill(t.pieceTotals, t.pieceTotals + PIECE_NB, 0);
  t.pieceCount = 0;
  Color side = WHITE;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == second)
      side = BLACK;
    if (name[i] == 'v' && i + 1 == second)
      continue;
    const size_t type = std::string(" PNBRQK").find(name[i]);
    if (type == std::string::npos || type == 0)
      return false;
    ++t.pieceTotals[makePiece(side, PieceType(type))];
    ++t.pieceCount;
  }
  if (t.pieceTotals[W_KING] != 1 || t.pieceTotals[B_KING] != 1 || t.pieceCount > kMaxTablePieces)
    return false;

  t.key = t.key2 = 0;
  t.hasUniquePieces = false;
  for (Piece pc : { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING, B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK,
                    B_QUEEN, B_KING }) {
    for (int i = 0; i < t.pieceTotals[pc]; ++i) {
      t.key ^= ZobristKeys::pieceSquare[pc][i];
      t.key2 ^= ZobristKeys::pieceSquare[~pc][i];
    }
    if (typeOf(pc) != KING && t.pieceTotals[pc] == 1)
      t.hasUniquePieces = true;
  }
  const int whitePawns = t.pieceTotals[W_PAWN], blackPawns = t.pieceTotals[B_PAWN];
  t.hasPawns = whitePawns + blackPawns > 0;
  // The colour with fewer pawns leads, white when both have as many.
  const bool blackLeads = blackPawns > 0 && (whitePawns == 0 || whitePawns > blackPawns);
  t.pawnCount[0] = uint8_t(blackLeads ? blackPawns : whitePawns);
  t.pawnCount[1] = uint8_t(blackLeads ? whitePawns : blackPawns);
  t.name = name;
  return true;
}

template bool describeMaterial(WdlTable&, const std::string&);
template bool describeMaterial(DtzTable&, const std::string&);

void copyMaterial(DtzTable& dtz, const WdlTable& wdl) {
  dtz.key = wdl.key;
  dtz.key2 = wdl.key2;
  dtz.pieceCount = wdl.pieceCount;
  dtz.hasPawns = wdl.hasPawns;
  dtz.hasUniquePieces = wdl.hasUniquePieces;
  dtz.pawnCount[0] = wdl.pawnCount[0];
  dtz.pawnCount[1] = wdl.pawnCount[1];
  dtz.name = wdl.name;
  std::copy(wdl.pieceTotals, wdl.pieceTotals + PIECE_NB, dtz.pieceTotals);
}

template <TableKind K>
bool parseTable(TablebaseTable<K>& t, const uint8_t* file, uint64_t size) {
  FileCursor c{ file, size, 4 };
  const int sides = K == WdlKind && t.key != t.key2 ? 2 : 1;
  const int files = t.hasPawns ? 4 : 1;
  const bool pawnsOnBothSides = t.hasPawns && t.pawnCount[1] > 0;
  const EncodingShape shape{ t.pieceCount, t.hasPawns, t.hasUniquePieces, pawnsOnBothSides };
  const int orderBytes = 1 + pawnsOnBothSides;
  if (t.pieceCount < 3 || t.pieceCount > kMaxTablePieces)
    return false;

  // The table flags byte, then per file the order nibbles and the pieces.
  if (!c.advance(1))
    return false;
  for (int f = 0; f < files; ++f) {
    for (auto& side : t.sections)
      side[f] = TableSection();
    if (!c.has(uint64_t(orderBytes + t.pieceCount)))
      return false;
    const uint8_t* p = c.at();
    const int order[2][2] = { { p[0] & 15, pawnsOnBothSides ? p[1] & 15 : 15 },
                              { p[0] >> 4, pawnsOnBothSides ? p[1] >> 4 : 15 } };
    for (int side = 0; side < sides; ++side) {
      TableSection& s = t.sections[side][f];
      for (int i = 0; i < t.pieceCount; ++i)
        s.pieces[i] = Piece(side == 0 ? p[orderBytes + i] & 15 : p[orderBytes + i] >> 4);
      if (!setUpGroups(s.layout, shape, s.pieces, order[side][0], order[side][1], f) ||
          !piecesMatchMaterial(t, s, pawnsOnBothSides) ||
          (t.hasPawns && s.pieces[0] != t.sections[0][0].pieces[0]))
        return false;
      s.file = file;
      s.fileSize = size;
    }
    c.advance(uint64_t(orderBytes + t.pieceCount));
  }
  if (c.pos & 1)
    c.advance(1);

  // Every further part of the file holds one entry per file and side, in that order.
  const auto eachSection = [&](auto&& read) {
    for (int f = 0; f < files; ++f)
      for (int side = 0; side < sides; ++side)
        if (!read(t.sections[side][f]))
          return false;
    return true;
  };
  if (!eachSection([&](TableSection& s) { return parseSectionHeader(s, c); }))
    return false;

  // DTZ value maps: four per file, each a count and that many entries.
  if (K == DtzKind) {
    t.valueMap = c.pos;
    for (int f = 0; f < files; ++f) {
      TableSection& s = t.sections[0][f];
      if (!(s.flags & kHasValueMap))
        continue;
      const bool wide = s.flags & kWideValueMap;
      if (wide && (c.pos & 1) && !c.advance(1))
        return false;
      for (int i = 0; i < 4; ++i) {
        const uint64_t index = wide ? (c.pos - t.valueMap) / 2 + 1 : c.pos - t.valueMap + 1;
        if (index > UINT16_MAX || !c.has(wide ? 2 : 1))
          return false;
        s.valueMapIndex[i] = uint16_t(index);
        if (!(wide ? c.advance(2 * uint64_t(readLe16(c.at())) + 2) : c.advance(uint64_t(*c.at()) + 1)))
          return false;
      }
    }
    if (c.pos & 1)
      c.advance(1);
  }

  return eachSection([&](TableSection& s) {
           s.sparseIndex = c.pos;
           return c.advance(s.sparseIndexCount, 6);
         }) &&
         eachSection([&](TableSection& s) {
           s.blockLength = c.pos;
           return c.advance(s.blockLengthCount, 2);
         }) &&
         eachSection([&](TableSection& s) {
           // Blocks start on 64-byte boundaries of the file.
           if (!c.advance((64 - (c.pos & 63)) & 63))
             return false;
           s.data = c.pos;
           return c.advance(s.numBlocks, s.blockSize);
         });
}

template bool parseTable(WdlTable&, const uint8_t*, uint64_t);
template bool parseTable(DtzTable&, const uint8_t*, uint64_t);

int decodeValue(const TableSection& s, uint64_t index) {
  if (s.flags & kSingleValue)
    return s.minSymLen;
  if (index >= s.size())
    return kUndecodable;

  // The sparse index names a block and an offset near the position; walk the
  // block lengths from there to the block that holds it.
  const uint8_t* entry = s.file + s.sparseIndex + 6 * (index / s.span);
  uint64_t block = readLe32(entry);
  int64_t offset = int64_t(readLe16(entry + 4)) + int64_t(index % s.span) - int64_t(s.span / 2);
  const uint8_t* lengths = s.file + s.blockLength;
  if (block >= s.blockLengthCount)
    return kUndecodable;
  while (offset < 0) {
    if (block == 0)
      return kUndecodable;
    --block;
    offset += int64_t(readLe16(lengths + 2 * block)) + 1;
  }
  while (offset > int64_t(readLe16(lengths + 2 * block))) {
    offset -= int64_t(readLe16(lengths + 2 * block)) + 1;
    if (++block >= s.blockLengthCount)
      return kUndecodable;
  }
  if (block >= s.numBlocks)
    return kUndecodable;

  // Read symbols until the one that covers the offset.
  uint64_t pos = s.data + block * s.blockSize;
  uint64_t buffer = loadBigEndian<8>(s, pos);
  pos += 8;
  int available = 64;
  const uint8_t* lowest = s.file + s.lowestSym;
  const uint32_t symbols = uint32_t(s.symLen.size());
  uint32_t sym;
  for (;;) {
    int len = 0;
    while (buffer < s.base64[len])
      ++len;
    const int bits = len + s.minSymLen;
    sym = uint32_t((buffer - s.base64[len]) >> (64 - bits)) + readLe16(lowest + 2 * len);
    if (sym >= symbols)
      return kUndecodable;
    if (offset < int64_t(s.symLen[sym]) + 1)
      break;
    offset -= int64_t(s.symLen[sym]) + 1;
    buffer <<= bits;
    available -= bits;
    if (available <= 32) {
      buffer |= loadBigEndian<4>(s, pos) << (64 - (available + 32));
      pos += 4;
      available += 32;
    }
  }

  // Down the pairs of the symbol to the one value at the offset.
  const uint8_t* pairs = s.file + s.pairs;
  while (s.symLen[sym]) {
    const uint8_t* pair = pairs + 3 * uint64_t(sym);
    const uint32_t left = pairLeft(pair);
    if (offset < int64_t(s.symLen[left]) + 1)
      sym = left;
    else {
      offset -= int64_t(s.symLen[left]) + 1;
      sym = pairRight(pair);
    }
  }
  return int(pairLeft(pairs + 3 * uint64_t(sym)));
}

int dtzStoredDistance(const DtzTable& t, const TableSection& s, int wdl, int stored) {
  int v = stored;
  if (s.flags & kHasValueMap) {
    // Maps in the order win, loss, cursed win, blessed loss.
    static constexpr int kMapOfResult[5] = { 1, 3, 0, 2, 0 };
    const bool wide = s.flags & kWideValueMap;
    const uint64_t width = wide ? 2 : 1;
    const uint64_t pos = t.valueMap + width * (uint64_t(s.valueMapIndex[kMapOfResult[wdl + 2]]) + uint64_t(v));
    if (pos > s.fileSize || width > s.fileSize - pos)
      return kUndecodable;
    v = wide ? readLe16(s.file + pos) : s.file[pos];
  }
  const bool inMoves = (wdl == 2 && !(s.flags & kWinInPlies)) || (wdl == -2 && !(s.flags & kLossInPlies)) ||
                       wdl == 1 || wdl == -1;
  return inMoves ? 2 * v : v;
}
