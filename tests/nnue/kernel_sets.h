// Every vector kernel set this build compiles, for typed tests against the
// scalar reference (which is never compared with itself; its own tests check
// it on known sums). The test suites are built only for 64-bit settings, and
// every x86-64 compiler offers at least MMX and SSE2.
#pragma once

#include <gtest/gtest.h>

#include "nnue/kernels.h"

#if !defined(__SSE2__)
#error "the network kernel tests need a compiler that targets SSE2, as every x86-64 one does"
#endif

namespace nnue_test {

using VectorKernelSets = ::testing::Types<Sse2Kernels
#if defined(__MMX__)
                                          , MmxKernels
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
