// The default processor setting (cmake/cpu_arch.cmake), run as a script on
// small processor descriptions in the form of /proc/cpuinfo.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/scratch_directory.h"

namespace {

// What the script prints for one description: the setting, then the reason
// line when a faster-looking setting was passed over.
std::string chooseFor(const std::string& cpuinfo) {
  const std::string dir = makeScratchDirectory("cpu-arch");
  const std::string path = dir + "/cpuinfo";
  std::ofstream(path) << cpuinfo;
  const std::string command =
      std::string("'") + TORVANE_CMAKE_COMMAND + "' -DCPUINFO='" + path + "' -P '" + TORVANE_CPU_ARCH_SCRIPT + "' 2>&1";
  std::string output;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      output.append(buffer, n);
    if (pclose(p) != 0)
      output += "(the script failed)";
  }
  remove(path.c_str());
  rmdir(dir.c_str());
  return output;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string afterFirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::string describe(const char* vendor, int family, const char* flags) {
  return std::string("processor\t: 0\nvendor_id\t: ") + vendor + "\ncpu family\t: " + std::to_string(family) +
         "\nmodel\t\t: 1\nflags\t\t: " + flags + "\n";
}

// The flags of a few real processors, trimmed to what the choice reads.
const char* const kIceLake = "fpu sse sse2 pni ssse3 sse4_1 sse4_2 popcnt avx bmi1 avx2 bmi2 avx512f avx512_vpopcntdq";
const char* const kZen = "fpu sse sse2 pni ssse3 sse4_1 sse4_2 popcnt avx bmi1 avx2 bmi2 sse4a";
const char* const kSandyBridge = "fpu sse sse2 pni ssse3 sse4_1 sse4_2 popcnt avx";
const char* const kPenryn = "fpu sse sse2 pni ssse3 sse4_1";
const char* const kK10 = "fpu sse sse2 pni sse4a popcnt abm";
const char* const kAthlon64 = "fpu sse sse2 3dnow";

TEST(DefaultProcessorSetting, IsTheWidestSettingWhoseBitExtractionIsFast) {
  const struct {
    const char* what;
    std::string cpuinfo;
    const char* arch;
    bool passedOver;  // a reason line names the faster-looking setting left out
  } cases[] = {
      { "Intel with BMI2", describe("GenuineIntel", 6, kIceLake), "x86-64-bmi2", false },
      { "AMD Zen 1/2 (family 23): slow PEXT", describe("AuthenticAMD", 23, kZen), "x86-64-avx2", true },
      { "AMD Excavator (family 21): slow PEXT", describe("AuthenticAMD", 21, kZen), "x86-64-avx2", true },
      { "Hygon (a Zen 1)", describe("HygonGenuine", 24, kZen), "x86-64-avx2", true },
      { "AMD Zen 3/4 (family 25)", describe("AuthenticAMD", 25, kZen), "x86-64-bmi2", false },
      { "AMD Zen 5 (family 26)", describe("AuthenticAMD", 26, kZen), "x86-64-bmi2", false },
      { "no AVX2", describe("GenuineIntel", 6, kSandyBridge), "x86-64-sse41-popcnt", false },
      { "no POPCNT", describe("GenuineIntel", 6, kPenryn), "x86-64-ssse3", false },
      { "POPCNT without SSSE3", describe("AuthenticAMD", 16, kK10), "x86-64-sse2-popcnt", false },
      { "SSE2 alone", describe("AuthenticAMD", 15, kAthlon64), "x86-64-sse2", false },
      // Flags are whole words: sse4_2 is not sse4_1, avx512_vpopcntdq not popcnt.
      { "look-alike flags", describe("GenuineIntel", 6, "sse2 pni ssse3 sse4_2 avx512_vpopcntdq"), "x86-64-ssse3",
        false },
      { "no flags line (another processor)", "processor\t: 0\nFeatures\t: fp asimd\n", "x86-64", false },
      { "empty description", "", "x86-64", false },
  };
  for (const auto& c : cases) {
    const std::string output = chooseFor(c.cpuinfo);
    EXPECT_EQ(firstLine(output), c.arch) << c.what << "\n" << output;
    const std::string reason = afterFirstLine(output);
    if (c.passedOver)
      EXPECT_NE(reason.find("x86-64-bmi2"), std::string::npos) << c.what << "\n" << output;
    else
      EXPECT_EQ(reason, "") << c.what << "\n" << output;
  }
}

}  // namespace
