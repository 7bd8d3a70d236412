// SSSE3 kernels: the layers multiply unsigned inputs by signed weights in one
// step (pmaddubsw, two products per 16-bit lane), add the lanes of as many
// chunks as the weights allow in 16 bits, widen them (pmaddwd) and reduce
// with horizontal adds. The row sums and the input clamp are SSE2's. Included
// by nnue/kernels.h.
#pragma once

#include <tmmintrin.h>

struct Ssse3Kernels : Sse2Kernels {
  static constexpr const char* name = "ssse3";
  static constexpr int kLaneChunkBytes = 16;

  template <int In, int Out>
  static void hiddenLayer(const uint8_t* in, const int8_t* weights, const int32_t* biases, uint8_t* out,
                          int int16Span = 0) {
    static_assert(In % 16 == 0 && Out % 8 == 0, "whole registers");
    int chunks[In / 16], spanEnds[In / 16];
    const int chunkCount = nonZeroChunks<In>(in, chunks);
    const int spanCount = splitIntoSpans<In>(chunks, chunkCount, 16, int16Span, spanEnds);
    for (int n = 0; n < Out; n += 8) {
      __m128i acc[8];
      dot8<In>(in, weights + n * In, chunks, chunkCount, spanEnds, spanCount, acc);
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
  // Four int32 sums of four products each. Inputs are at most 127, so the
  // pairwise int16 sums (at most 2 * 127 * 128) never saturate.
  static __m128i multiplyAdd(__m128i x, __m128i w) { return widen(_mm_maddubs_epi16(x, w)); }
  static __m128i widen(__m128i lanes) { return _mm_madd_epi16(lanes, _mm_set1_epi16(1)); }

  // acc[r]: four int32 partial sums of the products of row r (eight rows, In
  // apart) with the inputs, over the listed chunks. Within each span (see
  // splitIntoSpans) the products stay in 16-bit lanes and are widened once;
  // without spans every chunk's products are widened at once.
  template <int In>
  static void dot8(const uint8_t* in, const int8_t* row, const int* chunks, int chunkCount, const int* spanEnds,
                   int spanCount, __m128i acc[8]) {
    for (int r = 0; r < 8; ++r) acc[r] = _mm_setzero_si128();
    if (spanCount == 0) {
      for (int k = 0; k < chunkCount; ++k) {
        const int i = chunks[k];
        const __m128i x = load(in + i);
        for (int r = 0; r < 8; ++r) acc[r] = _mm_add_epi32(acc[r], multiplyAdd(x, loadAligned(row + r * In + i)));
      }
      return;
    }
    for (int s = 0, k = 0; s < spanCount; ++s) {
      __m128i lanes[8];
      for (int r = 0; r < 8; ++r) lanes[r] = _mm_setzero_si128();
      for (; k < spanEnds[s]; ++k) {
        const int i = chunks[k];
        const __m128i x = load(in + i);
        for (int r = 0; r < 8; ++r)
          lanes[r] = _mm_add_epi16(lanes[r], _mm_maddubs_epi16(x, loadAligned(row + r * In + i)));
      }
      for (int r = 0; r < 8; ++r) acc[r] = _mm_add_epi32(acc[r], widen(lanes[r]));
    }
  }

  static __m128i reduce4(const __m128i a[4]) {
    return _mm_hadd_epi32(_mm_hadd_epi32(a[0], a[1]), _mm_hadd_epi32(a[2], a[3]));
  }
};
