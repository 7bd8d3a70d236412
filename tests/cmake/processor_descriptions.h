// Small processor descriptions in the form of Linux's /proc/cpuinfo, for the
// tests of the default processor setting: the lines the choice reads, with
// the flags of a few real processors trimmed to what it looks at.
#pragma once

#include <string>

// A description with one processor; a null family leaves the "cpu family"
// line out.
inline std::string describeProcessor(const char* vendor, const char* family, const char* flags) {
  std::string text = std::string("processor\t: 0\nvendor_id\t: ") + vendor + "\n";
  if (family) text += std::string("cpu family\t: ") + family + "\n";
  return text + "model\t\t: 1\nflags\t\t: " + flags + "\n";
}

const char* const kIceLakeFlags =
    "fpu sse sse2 pni ssse3 sse4_1 sse4_2 popcnt avx bmi1 avx2 bmi2 avx512f avx512_vpopcntdq";
const char* const kZenFlags = "fpu sse sse2 pni ssse3 sse4_1 sse4_2 popcnt avx bmi1 avx2 bmi2 sse4a";
const char* const kSandyBridgeFlags = "fpu sse sse2 pni ssse3 sse4_1 sse4_2 popcnt avx";
const char* const kPenrynFlags = "fpu sse sse2 pni ssse3 sse4_1";
const char* const kK10Flags = "fpu sse sse2 pni sse4a popcnt abm";
const char* const kAthlon64Flags = "fpu sse sse2 3dnow";
