// tools/check-settings.sh, the stage of tools/test-all.sh that compiles the
// processor settings without a suite of their own and holds their engines to
// the bench signature: the script itself, in a scratch copy of the
// repository's layout whose package check, build and emulator are stand-ins,
// so that either way of running a 32-bit engine can be taken on any machine.
// A stand-in engine that the kernel refuses is a file of bytes no kernel
// executes: the shell answers "Exec format error" with exit code 126, as it
// does for every 32-bit program on a kernel without 32-bit support. The
// commands the script may run come from a folder of links, so that an
// emulator installed on this machine is never found by accident.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script_files.h"
#include "support/scratch_directory.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CheckSettings : public ScratchDirectoryTest {
 protected:
  CheckSettings() : ScratchDirectoryTest("check-settings") {}

  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    namespace fs = std::filesystem;
    for (const char* folder : { "tools", "tests/data", "bin", "system", "emulator" })
      fs::create_directories(path(folder));
    fs::copy_file(TORVANE_CHECK_SETTINGS_SCRIPT, path("tools/check-settings.sh"));
    std::ofstream(path("tests/data/bench.sig")) << "# one variant\n16 1 1 default depth classical: 1234\n";
    // The commands the script and the stand-ins use, and nothing else.
    for (const char* command : { "bash", "sh", "env", "dirname", "basename", "nproc", "rm", "mkdir", "cat", "sed",
                                 "cp", "chmod" }) {
      const std::string found = which(command);
      ASSERT_FALSE(found.empty()) << command;
      fs::create_symlink(found, path(std::string("system/") + command));
    }
    // The build: an engine that runs, one the kernel refuses (32-bit settings
    // under STANDIN_32BIT=refused), or no engine at all (STANDIN_BUILD=fails).
    writeScript(path("tools/build-release.sh"),
                "#!/bin/sh\n"
                "[ \"${STANDIN_BUILD:-}\" = fails ] && { echo 'stand-in build failed' >&2; exit 1; }\n"
                "mkdir -p \"$1\"\n"
                "case \"$3\" in -DARCH=x86-32*) kind=${STANDIN_32BIT:-runs} ;; *) kind=runs ;; esac\n"
                "if [ $kind = refused ]; then printf '\\000\\001\\002 no program' >\"$1/torvane\"\n"
                "else printf '#!/bin/sh\\necho \"engine $*\" >>\"%s/engine.log\"\\n"
                "[ \"$1\" = bench ] && echo \"Nodes searched  : ${STANDIN_NODES:-1234}\" >&2\\nexit 0\\n' "
                "\"$PWD\" >\"$1/torvane\"; fi\n"
                "chmod +x \"$1/torvane\"\n");
    // The emulator: says what it was asked to run and reports the count.
    writeScript(path("emulator/qemu-i386"),
                "#!/bin/sh\necho \"qemu-i386 $*\" >>\"" + path("emulator.log") +
                    "\"\n[ \"$2\" = bench ] && echo \"Nodes searched  : ${STANDIN_NODES:-1234}\" >&2\nexit 0\n");
    // The package check installs the emulator when STANDIN_CAN_INSTALL=1.
    writeScript(path("tools/ensure-deps.sh"),
                "#!/bin/sh\necho \"$*\" >>\"" + path("ensure-deps.log") +
                    "\"\nif [ \"${STANDIN_CAN_INSTALL:-0}\" = 1 ]; then cp \"" + path("emulator/qemu-i386") + "\" \"" +
                    path("bin/") + "\"; exit 0; fi\necho 'Missing build packages: qemu-user' >&2\nexit 1\n");
  }

  static std::string which(const std::string& command) {
    for (const char* dir : { "/usr/local/bin", "/usr/bin", "/bin" }) {
      const std::string candidate = std::string(dir) + "/" + command;
      if (access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    return "";
  }

  // Runs the script on <settings> with <environment> alone; its exit status,
  // or -1 when it did not exit.
  int run(const std::string& settings, const std::string& environment) {
    const std::string command = "cd '" + dir_ + "' && timeout 60 env -i PATH='" + path("bin") + ":" + path("system") +
                                "' TORVANE_BUILD_ROOT='" + path("build") + "' JOBS=2 " + environment +
                                " bash tools/check-settings.sh " + settings + " >out 2>err";
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(CheckSettings, RunsA32BitEngineDirectlyOrUnderTheEmulatorAndSaysWhichWay) {
  const struct {
    const char* what;
    const char* settings;
    std::string environment;
    bool emulatorInstalled;
    int status;
    std::vector<std::string> lines;  // each a part of the output
    bool emulated;                   // the emulator ran the bench
    bool installAsked;               // the package check was asked for the emulator
  } cases[] = {
      { "a machine that runs 32-bit programs", "x86-32", "", false, 0,
        { "compiled x86-32, run directly: bench signature matches" }, false, false },
      { "a kernel that refuses them, the emulator installed", "x86-32", "STANDIN_32BIT=refused", true, 0,
        { "compiled x86-32, run under qemu-i386: bench signature matches" }, true, false },
      { "a kernel that refuses them, the emulator installed now", "x86-32",
        "STANDIN_32BIT=refused STANDIN_CAN_INSTALL=1", false, 0,
        { "compiled x86-32, run under qemu-i386: bench signature matches" }, true, true },
      { "a kernel that refuses them and no emulator", "x86-32", "STANDIN_32BIT=refused", false, 1,
        { "compiled x86-32 in ", "but cannot run 32-bit programs here" }, false, true },
      // The other way on a machine that can take both.
      { "emulation asked for where both ways run", "x86-32-mmx", "TORVANE_RUN_32BIT=emulated", true, 0,
        { "compiled x86-32-mmx, run under qemu-i386: bench signature matches" }, true, false },
      { "running directly asked for where the kernel refuses", "x86-32",
        "TORVANE_RUN_32BIT=native STANDIN_32BIT=refused", true, 1, { "but cannot run 32-bit programs here" }, false,
        false },
      { "a 64-bit setting runs directly whatever is asked", "x86-64-avx2",
        "TORVANE_RUN_32BIT=emulated STANDIN_32BIT=refused", true, 0,
        { "compiled x86-64-avx2, run directly: bench signature matches" }, false, false },
      { "both 32-bit settings emulated beside a 64-bit one", "x86-32 x86-64-sse2 x86-32-mmx",
        "STANDIN_32BIT=refused", true, 0,
        { "compiled x86-32, run under qemu-i386: bench signature matches",
          "compiled x86-64-sse2, run directly: bench signature matches",
          "compiled x86-32-mmx, run under qemu-i386: bench signature matches" },
        true, false },
      { "a count that differs under the emulator", "x86-32", "STANDIN_32BIT=refused STANDIN_NODES=99", true, 1,
        { "bench 16 1 1 default depth classical: 99 nodes, signature says 1234",
          "compiled x86-32, run under qemu-i386: bench signature DIFFERS" },
        true, false },
      { "a build that fails", "x86-32", "STANDIN_BUILD=fails", true, 1, { "FAILED to compile x86-32" }, false,
        false },
      { "a way that is no way", "x86-32", "TORVANE_RUN_32BIT=sometimes", true, 2,
        { "TORVANE_RUN_32BIT must be auto, native or emulated" }, false, false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* leftover : { "build", "bin/qemu-i386", "emulator.log", "ensure-deps.log" })
      std::filesystem::remove_all(path(leftover));
    if (c.emulatorInstalled)
      std::filesystem::copy_file(path("emulator/qemu-i386"), path("bin/qemu-i386"));
    const int status = run(c.settings, c.environment);
    const std::string out = readFile(path("out"));
    EXPECT_EQ(status, c.status) << out << readFile(path("err"));
    for (const std::string& line : c.lines)
      EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    // A setting that compiled is never reported as one that did not.
    if (!contains(c.environment, "STANDIN_BUILD=fails")) {
      EXPECT_FALSE(contains(out, "FAILED to compile")) << out;
    }
    const std::string emulated = readFile(path("emulator.log"));
    EXPECT_EQ(contains(emulated, "qemu-i386 ./torvane bench 16 1 1 default depth classical"), c.emulated)
        << emulated;
    EXPECT_EQ(contains(readFile(path("ensure-deps.log")), "--with-32bit-emulator"), c.installAsked);
  }
}

}  // namespace
