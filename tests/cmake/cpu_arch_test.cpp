// The default processor setting (cmake/cpu_arch.cmake), run as a script on
// small processor descriptions in the form of /proc/cpuinfo, and on files
// that describe no processor at all.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "processor_descriptions.h"
#include "support/scratch_directory.h"
#include "support/test_random.h"

namespace {

// What the script prints for the description named by <cpuinfo>, a word of a
// bash command line that <setUp> may prepare: the setting, then the reason
// line when there is one. A script that waits for ever is cut off.
std::string chooseThroughShell(const std::string& setUp, const std::string& cpuinfo) {
  const std::string script = setUp + " timeout 60 '" + TORVANE_CMAKE_COMMAND + "' -DCPUINFO=" + cpuinfo + " -P '" +
                             TORVANE_CPU_ARCH_SCRIPT + "' 2>&1";
  const std::string command = "bash -c \"" + script + "\"";
  std::string output;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      output.append(buffer, n);
    if (pclose(p) != 0)
      output += "(the script failed)";
  }
  return output;
}

// What the script prints for the file or folder at <path>.
std::string chooseForPath(const std::string& path) { return chooseThroughShell("", "'" + path + "'"); }

// The same for a description given as text, or for a folder in its place.
std::string chooseFor(const std::string& cpuinfo, bool asFolder) {
  const std::string dir = makeScratchDirectory("cpu-arch");
  const std::string path = dir + "/cpuinfo";
  if (asFolder)
    mkdir(path.c_str(), 0700);
  else
    std::ofstream(path, std::ios::binary) << cpuinfo;
  const std::string output = chooseForPath(path);
  if (asFolder)
    rmdir(path.c_str());
  else
    remove(path.c_str());
  rmdir(dir.c_str());
  return output;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string afterFirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// Bytes of every value, newlines and colons among them: no line of them is
// one the choice reads.
std::string randomBytes() {
  TestRandom rng{ 2024 };
  std::string bytes(4096, '\0');
  for (char& b : bytes) b = char(rng.range(0, 255));
  return bytes;
}

TEST(DefaultProcessorSetting, IsTheWidestSettingWhoseBitExtractionIsFast) {
  const struct {
    const char* what;
    std::string cpuinfo;
    bool asFolder;
    const char* arch;
    const char* reason;  // a part of the second line, or null for no second line
  } cases[] = {
      { "Intel with BMI2", describeProcessor("GenuineIntel", "6", kIceLakeFlags), false, "x86-64-bmi2", nullptr },
      { "AMD Zen 1/2 (family 23): slow PEXT", describeProcessor("AuthenticAMD", "23", kZenFlags), false,
        "x86-64-avx2", "(family 23) has BMI2, but its parallel bit extraction is slow" },
      { "AMD Excavator (family 21): slow PEXT", describeProcessor("AuthenticAMD", "21", kZenFlags), false,
        "x86-64-avx2", "(family 21) has BMI2, but its parallel bit extraction is slow" },
      { "Hygon (a Zen 1)", describeProcessor("HygonGenuine", "24", kZenFlags), false, "x86-64-avx2",
        "parallel bit extraction is slow" },
      { "Hygon without a family line", describeProcessor("HygonGenuine", nullptr, kZenFlags), false, "x86-64-avx2",
        "parallel bit extraction is slow" },
      // Without a family number PEXT may be slow: the safe side is AVX2.
      { "AMD without a family line", describeProcessor("AuthenticAMD", nullptr, kZenFlags), false, "x86-64-avx2",
        "names no cpu family number" },
      { "AMD with a family that is no number", describeProcessor("AuthenticAMD", "0x17", kZenFlags), false,
        "x86-64-avx2", "names no cpu family number" },
      { "AMD without a family line or BMI2", describeProcessor("AuthenticAMD", nullptr, kK10Flags), false,
        "x86-64-sse2-popcnt", nullptr },
      { "AMD Zen 3/4 (family 25)", describeProcessor("AuthenticAMD", "25", kZenFlags), false, "x86-64-bmi2", nullptr },
      { "AMD Zen 5 (family 26)", describeProcessor("AuthenticAMD", "26", kZenFlags), false, "x86-64-bmi2", nullptr },
      { "no AVX2", describeProcessor("GenuineIntel", "6", kSandyBridgeFlags), false, "x86-64-sse41-popcnt", nullptr },
      { "no POPCNT", describeProcessor("GenuineIntel", "6", kPenrynFlags), false, "x86-64-ssse3", nullptr },
      { "POPCNT without SSSE3", describeProcessor("AuthenticAMD", "16", kK10Flags), false, "x86-64-sse2-popcnt",
        nullptr },
      { "SSE2 alone", describeProcessor("AuthenticAMD", "15", kAthlon64Flags), false, "x86-64-sse2", nullptr },
      // Flags are whole words: sse4_2 is not sse4_1, avx512_vpopcntdq not popcnt.
      { "look-alike flags", describeProcessor("GenuineIntel", "6", "sse2 pni ssse3 sse4_2 avx512_vpopcntdq"), false,
        "x86-64-ssse3", nullptr },
      // Descriptions that name no processor get the portable setting, and say so.
      { "no flags line (another processor)", "processor\t: 0\nFeatures\t: fp asimd\n", false, "x86-64",
        "names no processor (no flags line)" },
      { "a flags line without instructions", "vendor_id\t: GenuineIntel\nflags\t\t:\n", false, "x86-64",
        "names no processor (no flags line)" },
      { "empty description", "", false, "x86-64", "names no processor (no flags line)" },
      { "random bytes", randomBytes(), false, "x86-64", "names no processor (no flags line)" },
      { "a folder", "", true, "x86-64", "is a folder, not a processor description" },
  };
  for (const auto& c : cases) {
    const std::string output = chooseFor(c.cpuinfo, c.asFolder);
    EXPECT_EQ(firstLine(output), c.arch) << c.what << "\n" << output;
    const std::string reason = afterFirstLine(output);
    if (c.reason) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << "\n" << output;
      EXPECT_EQ(reason.find('\n'), reason.size() - 1) << c.what << ": one line of reason\n" << output;
    } else {
      EXPECT_EQ(reason, "") << c.what << "\n" << output;
    }
  }
}

// A description that can be read only once, from a pipe or a FIFO, gives the
// same choice as the file: it is read once (CMake's own reader took a pipe
// for an empty file, and opened a FIFO a second time and waited there).
class DescriptionReadOnce : public ScratchDirectoryTest {
 protected:
  DescriptionReadOnce() : ScratchDirectoryTest("cpu-arch-once") {}
};

TEST_F(DescriptionReadOnce, GivesTheSameChoiceAsTheFile) {
  std::ofstream(path("zen2")) << describeProcessor("AuthenticAMD", "23", kZenFlags);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string setUp;
    std::string cpuinfo;
  } cases[] = {
      { "a regular file", "", "'" + path("zen2") + "'" },
      { "a pipe", "", "<(cat '" + path("zen2") + "')" },
      // The writer writes once and leaves: a second open would wait for ever.
      { "a FIFO written once", "(cat '" + path("zen2") + "' >'" + path("fifo") + "' &);",
        "'" + path("fifo") + "'" },
  };
  for (const auto& c : cases) {
    const std::string output = chooseThroughShell(c.setUp, c.cpuinfo);
    EXPECT_EQ(firstLine(output), "x86-64-avx2") << c.what << "\n" << output;
    EXPECT_NE(afterFirstLine(output).find("parallel bit extraction is slow"), std::string::npos)
        << c.what << "\n" << output;
  }
}

}  // namespace
