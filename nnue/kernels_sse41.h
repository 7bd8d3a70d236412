// SSE4.1 kernels: SSSE3's, with the byte-wise maximum for the clamps (pack
// with saturation first, then cut negatives). Included by nnue/kernels.h.
#pragma once

#include <smmintrin.h>

// Replaces the input clamp and the hidden layer; dot8, reduce4 and outputLayer stay the base's.
// The functions are static, so the type passed as Kernels decides which version runs.
struct Sse41Kernels : Ssse3Kernels {
  static constexpr const char* name = "sse41";

  static void clampInputs(uint8_t* out, const int16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    // A sum of 300 saturates to 127; -5 passes the pack and becomes 0 in the maximum.
    for (int i = 0; i < kHalfDimensions; i += 16)
      store(out + i, _mm_max_epi8(_mm_packs_epi16(load(sums + i), load(sums + i + 8)), zero));
  }

  template <int In, int Out>
  static void hiddenLayer(const uint8_t* in, const int8_t* weights, const int32_t* biases, uint8_t* out,
                          int int16Span = 0) {
    static_assert(In % 16 == 0 && Out % 16 == 0, "whole registers");
    int chunks[In / 16], spanEnds[In / 16];
    const int chunkCount = nonZeroChunks<In>(in, chunks);
    const int spanCount = splitIntoSpans<In>(chunks, chunkCount, 16, int16Span, spanEnds);
    for (int n = 0; n < Out; n += 16) {
      __m128i sums[4];
      for (int half = 0; half < 2; ++half) {
        __m128i acc[8];
        // One call covers eight rows, so two fill the sixteen bytes stored per step.
        dot8<In>(in, weights + (n + 8 * half) * In, chunks, chunkCount, spanEnds, spanCount, acc);
        for (int quarter = 0; quarter < 2; ++quarter)
          sums[2 * half + quarter] = _mm_srai_epi32(
              _mm_add_epi32(reduce4(acc + 4 * quarter), load(biases + n + 8 * half + 4 * quarter)), kHiddenShift);
      }
      const __m128i words01 = _mm_packs_epi32(sums[0], sums[1]);
      const __m128i words23 = _mm_packs_epi32(sums[2], sums[3]);
      // Both packs saturate with sign: 40000 becomes 32767, then 127; -300 becomes -128, then 0.
      store(out + n, _mm_max_epi8(_mm_packs_epi16(words01, words23), _mm_setzero_si128()));
    }
  }
};
