// The arithmetic of the network, one kernel set per instruction set: transformer
// row sums, the input clamp, the two hidden layers and the output. Each set is
// a struct of static functions with the same signatures; `ActiveKernels` is the
// one the processor setting of the build selects (TORVANE_USE_*), and the
// scalar set is the reference that every other set matches bit for bit.
//
// Sets whose instructions the compiler accepts are all compiled, whatever the
// build uses, so that one build can check every lower set against the scalar
// one (an AVX2 build compiles the MMX to AVX2 sets as well).
//
// The hidden layers take an int16 span (nnue/architecture.h): how many
// consecutive inputs (a power of two) a set with 16-bit lanes and
// kLaneChunkBytes wide chunks may add into one lane before widening it, as the
// layer's weights allow. 0 means one chunk, which any weights allow; the sets
// without such lanes ignore it.
//
// All functions are pure; they read their arguments and write only the output
// they are given. The vector sets load and store without alignment demands
// (the engine's arrays are 64-byte aligned all the same, so no load splits a
// cache line), except that the hidden layers' weights must start on a 16-byte
// boundary, as they do in the parameter block: the SSSE3 and SSE4.1 layers
// load them aligned.
#pragma once

#include <cstdint>

#include "nnue/architecture.h"

// Reference arithmetic. Sums wrap around exactly as the vector instructions
// do: int16 rows with 16-bit wrap-around, layer sums in 32-bit two's complement.
struct ScalarKernels {
  static constexpr const char* name = "scalar";
  static constexpr int kLaneChunkBytes = 0;

  // out = base - the rows of `removed` + the rows of `added` (kHalfDimensions values).
  static void applyRows(int16_t* out, const int16_t* base, const int16_t (*rows)[kHalfDimensions],
                        const uint32_t* removed, int removedCount, const uint32_t* added, int addedCount) {
    for (int i = 0; i < kHalfDimensions; ++i) out[i] = base[i];
    for (int r = 0; r < removedCount; ++r) {
      const int16_t* row = rows[removed[r]];
      for (int i = 0; i < kHalfDimensions; ++i) out[i] = int16_t(uint16_t(out[i]) - uint16_t(row[i]));
    }
    for (int r = 0; r < addedCount; ++r) {
      const int16_t* row = rows[added[r]];
      for (int i = 0; i < kHalfDimensions; ++i) out[i] = int16_t(uint16_t(out[i]) + uint16_t(row[i]));
    }
  }

  // out[i] = clamp(sums[i], 0, 127) for the kHalfDimensions sums of one perspective.
  static void clampInputs(uint8_t* out, const int16_t* sums) {
    for (int i = 0; i < kHalfDimensions; ++i)
      out[i] = uint8_t(sums[i] < 0 ? 0 : sums[i] > kActivationMax ? kActivationMax : sums[i]);
  }

  // out[n] = clamp((biases[n] + sum_i weights[n][i] * in[i]) >> 6, 0, 127).
  template <int In, int Out>
  static void hiddenLayer(const uint8_t* in, const int8_t* weights, const int32_t* biases, uint8_t* out,
                          int /*int16Span*/ = 0) {
    for (int n = 0; n < Out; ++n) {
      const int8_t* row = weights + n * In;
      int32_t dot = 0;  // at most 512 * 127 * 128 in magnitude: no overflow
      for (int i = 0; i < In; ++i) dot += int32_t(row[i]) * int32_t(in[i]);
      const int32_t sum = int32_t(uint32_t(biases[n]) + uint32_t(dot));
      const int32_t shifted = sum >> kHiddenShift;
      out[n] = uint8_t(shifted < 0 ? 0 : shifted > kActivationMax ? kActivationMax : shifted);
    }
  }

  // bias + sum_i weights[i] * in[i] over the kHidden2Dimensions inputs.
  static int32_t outputLayer(const uint8_t* in, const int8_t* weights, int32_t bias) {
    int32_t dot = 0;
    for (int i = 0; i < kHidden2Dimensions; ++i) dot += int32_t(weights[i]) * int32_t(in[i]);
    return int32_t(uint32_t(bias) + uint32_t(dot));
  }
};

// The listed input chunks (ascending offsets) split at the boundaries of
// aligned spans of `span` inputs (a power of two): ends[s] is one past the
// last listed chunk of span s. Returns the number of spans, 0 when a span is
// no wider than a chunk (each chunk is then widened on its own).
template <int In>
inline int splitIntoSpans(const int* chunks, int chunkCount, int chunkBytes, int span, int* ends) {
  if (span <= chunkBytes) return 0;
  int spans = 0;
  for (int k = 0, start = 0; start < In; start += span) {
    while (k < chunkCount && chunks[k] < start + span) ++k;
    ends[spans++] = k;
  }
  return spans;
}

#if defined(__MMX__)
#include "nnue/kernels_mmx.h"
#endif
#if defined(__SSE2__)
#include "nnue/kernels_sse2.h"
#endif
#if defined(__SSSE3__)
#include "nnue/kernels_ssse3.h"
#endif
#if defined(__SSE4_1__)
#include "nnue/kernels_sse41.h"
#endif
#if defined(__AVX2__)
#include "nnue/kernels_avx2.h"
#endif

#if defined(TORVANE_USE_AVX2)
using ActiveKernels = Avx2Kernels;
#elif defined(TORVANE_USE_SSE41)
using ActiveKernels = Sse41Kernels;
#elif defined(TORVANE_USE_SSSE3)
using ActiveKernels = Ssse3Kernels;
#elif defined(TORVANE_USE_SSE2)
using ActiveKernels = Sse2Kernels;
#elif defined(TORVANE_USE_MMX)
using ActiveKernels = MmxKernels;
#else
using ActiveKernels = ScalarKernels;
#endif
