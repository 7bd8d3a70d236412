// MMX kernels (4 int16 or 8 bytes per register), for the 32-bit MMX build;
// every kernel ends with emms so that floating-point code after it is safe.
// Included by nnue/kernels.h.
#pragma once

#include <mmintrin.h>

struct MmxKernels {
  static constexpr const char* name = "mmx";
  static constexpr int kLaneChunkBytes = 0;  // products are widened at once

  static void applyRows(int16_t* out, const int16_t* base, const int16_t (*rows)[kHalfDimensions],
                        const uint32_t* removed, int removedCount, const uint32_t* added, int addedCount) {
    constexpr int kRegisters = 8;
    constexpr int kTile = kRegisters * 4;
    static_assert(kHalfDimensions % kTile == 0, "whole tiles");
    for (int t = 0; t < kHalfDimensions; t += kTile) {
      __m64 acc[kRegisters];
      for (int j = 0; j < kRegisters; ++j) acc[j] = load(base + t + 4 * j);
      for (int r = 0; r < removedCount; ++r) {
        const int16_t* row = rows[removed[r]] + t;
        for (int j = 0; j < kRegisters; ++j) acc[j] = _mm_sub_pi16(acc[j], load(row + 4 * j));
      }
      for (int r = 0; r < addedCount; ++r) {
        const int16_t* row = rows[added[r]] + t;
        for (int j = 0; j < kRegisters; ++j) acc[j] = _mm_add_pi16(acc[j], load(row + 4 * j));
      }
      for (int j = 0; j < kRegisters; ++j) store(out + t + 4 * j, acc[j]);
    }
    _mm_empty();
  }

  static void clampInputs(uint8_t* out, const int16_t* sums) {
    const __m64 zero = _mm_setzero_si64();
    for (int i = 0; i < kHalfDimensions; i += 8) {
      // Signed pack caps at 127; the mask then clears what was not positive.
      const __m64 packed = _mm_packs_pi16(load(sums + i), load(sums + i + 4));
      store(out + i, _mm_and_si64(packed, _mm_cmpgt_pi8(packed, zero)));
    }
    _mm_empty();
  }

  template <int In, int Out>
  static void hiddenLayer(const uint8_t* in, const int8_t* weights, const int32_t* biases, uint8_t* out,
                          int /*int16Span*/ = 0) {
    static_assert(In % 8 == 0, "whole registers");
    for (int n = 0; n < Out; ++n) {
      const int8_t* row = weights + n * In;
      const int32_t sum = int32_t(uint32_t(biases[n]) + uint32_t(dot<In>(in, row)));
      const int32_t shifted = sum >> kHiddenShift;
      out[n] = uint8_t(shifted < 0 ? 0 : shifted > kActivationMax ? kActivationMax : shifted);
    }
    _mm_empty();
  }

  static int32_t outputLayer(const uint8_t* in, const int8_t* weights, int32_t bias) {
    const int32_t dotProduct = dot<kHidden2Dimensions>(in, weights);
    _mm_empty();
    return int32_t(uint32_t(bias) + uint32_t(dotProduct));
  }

 private:
  template <typename T>
  static __m64 load(const T* p) { return *reinterpret_cast<const __m64*>(p); }
  template <typename T>
  static void store(T* p, __m64 v) { *reinterpret_cast<__m64*>(p) = v; }

  // sum_i row[i] * in[i]; leaves the MMX state for the caller to clear. The
  // even and the odd bytes are widened to int16 in place, by shifts rather
  // than shuffles.
  template <int In>
  static int32_t dot(const uint8_t* in, const int8_t* row) {
    __m64 acc = _mm_setzero_si64();
    for (int i = 0; i < In; i += 8) {
      const __m64 x = load(in + i);
      const __m64 w = load(row + i);
      const __m64 xEven = _mm_and_si64(x, _mm_set1_pi16(0x00FF));
      const __m64 xOdd = _mm_srli_pi16(x, 8);
      const __m64 wEven = _mm_srai_pi16(_mm_slli_pi16(w, 8), 8);
      const __m64 wOdd = _mm_srai_pi16(w, 8);
      acc = _mm_add_pi32(acc, _mm_madd_pi16(xEven, wEven));
      acc = _mm_add_pi32(acc, _mm_madd_pi16(xOdd, wOdd));
    }
    const uint32_t low = uint32_t(_mm_cvtsi64_si32(acc));
    const uint32_t high = uint32_t(_mm_cvtsi64_si32(_mm_srli_si64(acc, 32)));
    return int32_t(low + high);
  }
};
