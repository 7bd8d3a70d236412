// AVX2 kernels (16 int16 or 32 bytes per register): one perspective's sums fit
// in the sixteen registers, the layers take 32 inputs per multiply-add step.
// Included by nnue/kernels.h.
#pragma once

#include <immintrin.h>

struct Avx2Kernels {
  static constexpr const char* name = "avx2";
  static constexpr int kLaneChunkBytes = 32;

  static void applyRows(int16_t* out, const int16_t* base, const int16_t (*rows)[kHalfDimensions],
                        const uint32_t* removed, int removedCount, const uint32_t* added, int addedCount) {
    // Half of a perspective's sums at a time stays in eight registers.
    constexpr int kRegisters = 8;
    constexpr int kTile = kRegisters * 16;
    static_assert(kHalfDimensions % kTile == 0, "whole tiles");
    for (int t = 0; t < kHalfDimensions; t += kTile) {
      __m256i a0 = load(base + t), a1 = load(base + t + 16), a2 = load(base + t + 32), a3 = load(base + t + 48);
      __m256i a4 = load(base + t + 64), a5 = load(base + t + 80), a6 = load(base + t + 96), a7 = load(base + t + 112);
      for (int r = 0; r < removedCount; ++r) {
        const int16_t* row = rows[removed[r]] + t;
        a0 = _mm256_sub_epi16(a0, load(row));
        a1 = _mm256_sub_epi16(a1, load(row + 16));
        a2 = _mm256_sub_epi16(a2, load(row + 32));
        a3 = _mm256_sub_epi16(a3, load(row + 48));
        a4 = _mm256_sub_epi16(a4, load(row + 64));
        a5 = _mm256_sub_epi16(a5, load(row + 80));
        a6 = _mm256_sub_epi16(a6, load(row + 96));
        a7 = _mm256_sub_epi16(a7, load(row + 112));
      }
      for (int r = 0; r < addedCount; ++r) {
        const int16_t* row = rows[added[r]] + t;
        a0 = _mm256_add_epi16(a0, load(row));
        a1 = _mm256_add_epi16(a1, load(row + 16));
        a2 = _mm256_add_epi16(a2, load(row + 32));
        a3 = _mm256_add_epi16(a3, load(row + 48));
        a4 = _mm256_add_epi16(a4, load(row + 64));
        a5 = _mm256_add_epi16(a5, load(row + 80));
        a6 = _mm256_add_epi16(a6, load(row + 96));
        a7 = _mm256_add_epi16(a7, load(row + 112));
      }
      store(out + t, a0), store(out + t + 16, a1), store(out + t + 32, a2), store(out + t + 48, a3);
      store(out + t + 64, a4), store(out + t + 80, a5), store(out + t + 96, a6), store(out + t + 112, a7);
    }
  }

  static void clampInputs(uint8_t* out, const int16_t* sums) {
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < kHalfDimensions; i += 32) {
      // The pack works per 128-bit lane; the permutation restores the order.
      const __m256i packed = _mm256_packs_epi16(load(sums + i), load(sums + i + 16));
      store(out + i, _mm256_max_epi8(_mm256_permute4x64_epi64(packed, 0xD8), zero));
    }
  }

  template <int In, int Out>
  static void hiddenLayer(const uint8_t* in, const int8_t* weights, const int32_t* biases, uint8_t* out,
                          int int16Span = 0) {
    static_assert(In % 32 == 0 && Out % 32 == 0, "whole registers");
    // Input chunks that are all zero add nothing to any neuron; they are
    // common after the clamp, so only the others are multiplied.
    int chunks[In / 32], spanEnds[In / 32];
    int chunkCount = 0;
    for (int c = 0; c < In / 32; ++c) {
      const __m256i x = load(in + 32 * c);
      if (!_mm256_testz_si256(x, x)) chunks[chunkCount++] = 32 * c;
    }
    const int spanCount = splitIntoSpans<In>(chunks, chunkCount, 32, int16Span, spanEnds);
    for (int n = 0; n < Out; n += 32) {
      __m256i sums[4];
      for (int group = 0; group < 4; ++group) {
        __m256i acc[8];
        dot8<In>(in, weights + (n + 8 * group) * In, chunks, chunkCount, spanEnds, spanCount, acc);
        const __m256i total = _mm256_add_epi32(reduce8(acc), load(biases + n + 8 * group));
        sums[group] = _mm256_srai_epi32(total, kHiddenShift);
      }
      // Saturating packs keep the clamp; they interleave 32-bit groups, which
      // the final permutation puts back in neuron order.
      const __m256i words01 = _mm256_packs_epi32(sums[0], sums[1]);
      const __m256i words23 = _mm256_packs_epi32(sums[2], sums[3]);
      const __m256i bytes = _mm256_max_epi8(_mm256_packs_epi16(words01, words23), _mm256_setzero_si256());
      store(out + n, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
  }

  static int32_t outputLayer(const uint8_t* in, const int8_t* weights, int32_t bias) {
    static_assert(kHidden2Dimensions == 32, "one register of inputs");
    const __m256i products = multiplyAdd(load(in), load(weights));
    __m128i v = _mm_add_epi32(_mm256_castsi256_si128(products), _mm256_extracti128_si256(products, 1));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return int32_t(uint32_t(bias) + uint32_t(_mm_cvtsi128_si32(v)));
  }

 private:
  template <typename T>
  static __m256i load(const T* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  template <typename T>
  static void store(T* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

  // Eight int32 sums of four products each; inputs of at most 127 keep the
  // pairwise int16 sums from saturating.
  static __m256i multiplyAdd(__m256i x, __m256i w) { return widen(_mm256_maddubs_epi16(x, w)); }
  static __m256i widen(__m256i lanes) { return _mm256_madd_epi16(lanes, _mm256_set1_epi16(1)); }

  // acc[r]: eight int32 partial sums of the products of row r (the rows lie
  // In apart) with the inputs, over the listed chunks. Within each span (see
  // splitIntoSpans) the products stay in 16-bit lanes and are widened once,
  // which halves the multiplications; without spans every chunk's products
  // are widened at once.
  template <int In>
  static void dot8(const uint8_t* in, const int8_t* row, const int* chunks, int chunkCount, const int* spanEnds,
                   int spanCount, __m256i acc[8]) {
    for (int r = 0; r < 8; ++r) acc[r] = _mm256_setzero_si256();
    if (spanCount == 0) {
      for (int k = 0; k < chunkCount; ++k) {
        const int i = chunks[k];
        const __m256i x = load(in + i);
        for (int r = 0; r < 8; ++r) acc[r] = _mm256_add_epi32(acc[r], multiplyAdd(x, load(row + r * In + i)));
      }
      return;
    }
    for (int s = 0, k = 0; s < spanCount; ++s) {
      __m256i lanes[8];
      for (int r = 0; r < 8; ++r) lanes[r] = _mm256_setzero_si256();
      for (; k < spanEnds[s]; ++k) {
        const int i = chunks[k];
        const __m256i x = load(in + i);
        for (int r = 0; r < 8; ++r) lanes[r] = _mm256_add_epi16(lanes[r], _mm256_maddubs_epi16(x, load(row + r * In + i)));
      }
      for (int r = 0; r < 8; ++r) acc[r] = _mm256_add_epi32(acc[r], widen(lanes[r]));
    }
  }

  // The eight register totals of a[0..7], in order, as one register.
  static __m256i reduce8(const __m256i a[8]) {
    const __m256i s0123 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
    const __m256i s4567 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
    // Each 128-bit lane holds partial totals of four registers; add the lanes.
    return _mm256_add_epi32(_mm256_permute2x128_si256(s0123, s4567, 0x20),
                            _mm256_permute2x128_si256(s0123, s4567, 0x31));
  }
};
