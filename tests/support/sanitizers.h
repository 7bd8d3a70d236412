// Whether this test binary runs under a sanitizer: some cases cost far more
// there (a searched move under ThreadSanitizer costs some hundred times more
// than in the optimised builds), and the sanitizer runtimes reserve more
// address space than any memory limit a test may set.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TORVANE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORVANE_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TORVANE_TEST_ASAN 1
#endif
#endif

#ifdef TORVANE_TEST_TSAN
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

#if defined(TORVANE_TEST_TSAN) || defined(TORVANE_TEST_ASAN)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
