// SSE2 kernels (8 int16 or 16 bytes per register). Included by nnue/kernels.h.
#pragma once

#include <emmintrin.h>

struct Sse2Kernels {
  static constexpr const char* name = "sse2";
  static constexpr int kLaneChunkBytes = 0;  // products are widened at once

  static void applyRows(int16_t* out, const int16_t* base, const int16_t (*rows)[kHalfDimensions],
                        const uint32_t* removed, int removedCount, const uint32_t* added, int addedCount) {
    // Half of a perspective's sums at a time stays in 16 registers.
    constexpr int kRegisters = 16;
    constexpr int kTile = kRegisters * 8;
    static_assert(kHalfDimensions % kTile == 0, "whole tiles");
    for (int t = 0; t < kHalfDimensions; t += kTile) {
      __m128i acc[kRegisters];
      for (int j = 0; j < kRegisters; ++j) acc[j] = load(base + t + 8 * j);
      for (int r = 0; r < removedCount; ++r) {
        const int16_t* row = rows[removed[r]] + t;
        for (int j = 0; j < kRegisters; ++j) acc[j] = _mm_sub_epi16(acc[j], load(row + 8 * j));
      }
      for (int r = 0; r < addedCount; ++r) {
        const int16_t* row = rows[added[r]] + t;
        for (int j = 0; j < kRegisters; ++j) acc[j] = _mm_add_epi16(acc[j], load(row + 8 * j));
      }
      for (int j = 0; j < kRegisters; ++j) store(out + t + 8 * j, acc[j]);
    }
  }

  static void clampInputs(uint8_t* out, const int16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < kHalfDimensions; i += 16) {
      // Negative values to 0 first; the signed pack then caps at 127.
      const __m128i a = _mm_max_epi16(load(sums + i), zero);
      const __m128i b = _mm_max_epi16(load(sums + i + 8), zero);
      store(out + i, _mm_packs_epi16(a, b));
    }
  }

  template <int In, int Out>
  static void hiddenLayer(const uint8_t* in, const int8_t* weights, const int32_t* biases, uint8_t* out,
                          int /*int16Span*/ = 0) {
    static_assert(In % 16 == 0 && Out % 8 == 0, "whole registers");
    int chunks[In / 16];
    const int chunkCount = nonZeroChunks<In>(in, chunks);
    for (int n = 0; n < Out; n += 8) {
      // Eight rows per pass over the inputs, which are split only once.
      const int8_t* row = weights + n * In;
      __m128i acc[8];
      for (int r = 0; r < 8; ++r) acc[r] = _mm_setzero_si128();
      for (int k = 0; k < chunkCount; ++k) {
        const int i = chunks[k];
        const __m128i x = load(in + i);
        const __m128i xEven = evenBytes(x), xOdd = oddBytes(x);
        for (int r = 0; r < 8; ++r) acc[r] = _mm_add_epi32(acc[r], multiplyAdd(xEven, xOdd, load(row + r * In + i)));
      }
      const __m128i low = _mm_add_epi32(reduce4(acc), load(biases + n));
      const __m128i high = _mm_add_epi32(reduce4(acc + 4), load(biases + n + 4));
      storeLow8(out + n, clampShift8(low, high));
    }
  }

  static int32_t outputLayer(const uint8_t* in, const int8_t* weights, int32_t bias) {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < kHidden2Dimensions; i += 16)
      acc = _mm_add_epi32(acc, multiplyAdd(load(in + i), load(weights + i)));
    return int32_t(uint32_t(bias) + uint32_t(horizontalSum(acc)));
  }

 protected:
  template <typename T>
  static __m128i load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  template <typename T>
  static void store(T* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // For layer weights only, which lie in 16-byte aligned rows: an aligned load
  // can be an operand of the multiplication itself (legacy SSE encodings take
  // no unaligned memory operands), one instruction fewer per row and chunk.
  template <typename T>
  static __m128i loadAligned(const T* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void storeLow8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

  // The even and the odd input bytes, each widened to int16 in place (shifts
  // and masks rather than shuffles, which have one port on many processors).
  static __m128i evenBytes(__m128i x) { return _mm_and_si128(x, _mm_set1_epi16(0x00FF)); }
  static __m128i oddBytes(__m128i x) { return _mm_srli_epi16(x, 8); }

  // Four int32 sums of four products each: the inputs (split by evenBytes and
  // oddBytes) times the sixteen weight bytes, sign-extended in place.
  static __m128i multiplyAdd(__m128i xEven, __m128i xOdd, __m128i w) {
    const __m128i wEven = _mm_srai_epi16(_mm_slli_epi16(w, 8), 8);
    const __m128i wOdd = _mm_srai_epi16(w, 8);
    return _mm_add_epi32(_mm_madd_epi16(xEven, wEven), _mm_madd_epi16(xOdd, wOdd));
  }
  static __m128i multiplyAdd(__m128i x, __m128i w) { return multiplyAdd(evenBytes(x), oddBytes(x), w); }

  // Offsets of the 16-byte input chunks that are not all zero. Silent chunks
  // add nothing to any neuron and are common after the clamp, so the layers
  // multiply only the others.
  template <int In>
  static int nonZeroChunks(const uint8_t* in, int* offsets) {
    int count = 0;
    for (int i = 0; i < In; i += 16)
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(load(in + i), _mm_setzero_si128())) != 0xFFFF) offsets[count++] = i;
    return count;
  }

  // The four lane totals of a[0..3], as one register [a0, a1, a2, a3].
  static __m128i reduce4(const __m128i a[4]) {
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a[0], a[1]), _mm_unpackhi_epi32(a[0], a[1]));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a[2], a[3]), _mm_unpackhi_epi32(a[2], a[3]));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
  }

  static int32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
  }

  // clamp(sum >> 6, 0, 127) of eight sums, as the low eight bytes.
  static __m128i clampShift8(__m128i low, __m128i high) {
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(low, kHiddenShift), _mm_srai_epi32(high, kHiddenShift));
    const __m128i positive = _mm_max_epi16(words, _mm_setzero_si128());
    return _mm_packs_epi16(positive, positive);
  }
};
