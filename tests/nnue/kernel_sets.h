// Every kernel set this build compiles, for typed tests against the scalar one.
#pragma once

#include <gtest/gtest.h>

#include "nnue/kernels.h"

namespace nnue_test {

using VectorKernelSets = ::testing::Types<ScalarKernels
#if defined(__MMX__)
                                          , MmxKernels
#endif
#if defined(__SSE2__)
                                          , Sse2Kernels
#endif
#if defined(__SSSE3__)
                                          , Ssse3Kernels
#endif
#if defined(__SSE4_1__)
                                          , Sse41Kernels
#endif
#if defined(__AVX2__)
                                          , Avx2Kernels
#endif
                                          >;

struct KernelSetName {
  template <typename T>
  static std::string GetName(int) { return T::name; }
};

}  // namespace nnue_test
