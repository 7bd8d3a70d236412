// The choice step of tools/run.sh: the script itself, run in a scratch copy of
// the repository's layout whose package check and build are stand-ins, so that
// it chooses a processor setting for a given description, "builds" and starts
// a stand-in engine in seconds. What is checked: its exit status, the setting
// it hands to the build, the line it prints on the error stream, and that its
// standard output is the engine's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "processor_descriptions.h"
#include "script_files.h"
#include "support/scratch_directory.h"

namespace {

class RunScript : public ScratchDirectoryTest {
 protected:
  RunScript() : ScratchDirectoryTest("run-sh") {}

  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(path("tools"));
    fs::create_directories(path("cmake"));
    fs::copy_file(TORVANE_RUN_SCRIPT, path("tools/run.sh"));
    fs::copy_file(TORVANE_CPU_ARCH_SCRIPT, path("cmake/cpu_arch.cmake"));
    // The package check talks on standard output, as an installing one does.
    writeScript(path("tools/ensure-deps.sh"), "#!/bin/sh\necho 'ensure-deps: nothing to install'\n");
    // The build records its arguments and leaves an engine that names its own.
    writeScript(path("tools/build-release.sh"),
                "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$1.arguments\"\nmkdir -p \"$1\"\n"
                "printf '#!/bin/sh\\necho \"engine: $*\"\\n' >\"$1/torvane\"\nchmod +x \"$1/torvane\"\n");
  }

  // Runs tools/run.sh with "bench" for the engine and the given environment
  // (ARCH, TORVANE_CPUINFO, TORVANE_DRY_RUN and the build folder are cleared
  // first); returns its exit status, or -1 when it did not exit.
  // <setUp>, when given, runs first in the same shell.
  int run(const std::string& environment, const std::string& setUp = "") {
    const std::string cmake = TORVANE_CMAKE_COMMAND;
    const std::string command = "cd '" + dir_ + "' && " + setUp + " env -u ARCH -u TORVANE_CPUINFO -u TORVANE_DRY_RUN " +
                                "-u TORVANE_BUILD_DIR PATH='" + cmake.substr(0, cmake.rfind('/')) + "':\"$PATH\" " +
                                environment + " timeout 60 bash tools/run.sh bench >out 2>err";
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The line run.sh prints on the error stream about the setting.
  std::string settingLine() const {
    std::istringstream err(readFile(path("err")));
    for (std::string line; std::getline(err, line);)
      if (line.rfind("run.sh: processor setting ", 0) == 0) return line;
    return "";
  }
};

TEST_F(RunScript, BuildsAndStartsTheEngineWithTheSettingItChoseAndSaysWhy) {
  const struct {
    const char* what;
    std::string cpuinfo;
    bool dryRun;
    const char* arch;    // handed to the build, and printed
    const char* reason;  // a part of the printed line after the setting, or null for none
  } cases[] = {
      // The reason line of the choice once ended run.sh with SIGPIPE (status 141).
      { "AMD Zen 2 (family 23)", describeProcessor("AuthenticAMD", "23", kZenFlags), false, "x86-64-avx2",
        "parallel bit extraction is slow" },
      { "Hygon", describeProcessor("HygonGenuine", "24", kZenFlags), false, "x86-64-avx2",
        "parallel bit extraction is slow" },
      { "Intel with BMI2", describeProcessor("GenuineIntel", "6", kIceLakeFlags), false, "x86-64-bmi2", nullptr },
      { "no flags line", "processor\t: 0\nFeatures\t: fp asimd\n", false, "x86-64", "names no processor" },
      // A dry run stops after saying it: nothing is built or started.
      { "dry run on AMD Zen 2", describeProcessor("AuthenticAMD", "23", kZenFlags), true, "x86-64-avx2",
        "parallel bit extraction is slow" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path("cpuinfo")) << c.cpuinfo;
    std::filesystem::remove_all(path("build"));
    const int status = run(std::string("TORVANE_CPUINFO=cpuinfo") + (c.dryRun ? " TORVANE_DRY_RUN=1" : ""));
    const std::string err = readFile(path("err"));
    EXPECT_EQ(status, 0) << err;
    const std::string expected = std::string("run.sh: processor setting ") + c.arch + ", chosen from cpuinfo";
    const std::string line = settingLine();
    if (c.reason) {
      EXPECT_EQ(line.substr(0, expected.size() + 2), expected + ": ") << err;
      EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, expected) << err;
    }
    const std::string arguments = readFile(path("build/release.arguments"));
    if (c.dryRun) {
      EXPECT_EQ(arguments, "");
      EXPECT_EQ(readFile(path("out")), "");
    } else {
      EXPECT_NE(arguments.find(std::string("\n-DARCH=") + c.arch + "\n"), std::string::npos) << arguments;
      EXPECT_EQ(readFile(path("out")), "engine: bench\n");
    }
  }
}

// A description through a FIFO is read once: its writer writes once and
// leaves, so a second read would find nothing or wait for ever.
TEST_F(RunScript, ChoosesFromADescriptionThatCanBeReadOnlyOnce) {
  std::ofstream(path("zen2")) << describeProcessor("AuthenticAMD", "23", kZenFlags);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const bool dryRun : { true, false }) {
    SCOPED_TRACE(dryRun ? "dry run" : "build and start");
    std::filesystem::remove_all(path("build"));
    const int status = run(std::string("TORVANE_CPUINFO=fifo") + (dryRun ? " TORVANE_DRY_RUN=1" : ""),
                           "(cat zen2 >fifo &);");
    EXPECT_EQ(status, 0) << readFile(path("err"));
    EXPECT_EQ(settingLine().rfind("run.sh: processor setting x86-64-avx2, chosen from fifo: ", 0), 0u)
        << readFile(path("err"));
  }
  EXPECT_NE(readFile(path("build/release.arguments")).find("\n-DARCH=x86-64-avx2\n"), std::string::npos);
}

TEST_F(RunScript, StopsWithAMessageWhenTheDescriptionCannotBeRead) {
  EXPECT_EQ(run("TORVANE_CPUINFO=no-such-file"), 1);
  EXPECT_NE(readFile(path("err")).find("name one with ARCH=<setting>"), std::string::npos) << readFile(path("err"));
  EXPECT_FALSE(std::filesystem::exists(path("build/release.arguments")));
  EXPECT_EQ(readFile(path("out")), "");
}

}  // namespace
