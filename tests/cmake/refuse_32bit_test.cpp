// refuse_32bit (tests/support/refuse_32bit.cpp), which runs a command as on a
// kernel without 32-bit support, so that tools/check-settings.sh can be tried
// on this machine as on one that refuses 32-bit programs. The 32-bit program
// here is a minimal i386 ELF file that exits with 0 through int 0x80.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace {

void put16(std::vector<unsigned char>& bytes, uint16_t v) {
  bytes.push_back(v & 0xff);
  bytes.push_back(v >> 8);
}
void put32(std::vector<unsigned char>& bytes, uint32_t v) {
  put16(bytes, v & 0xffff);
  put16(bytes, v >> 16);
}

// An ELF header, one loadable segment and the code: xor eax, eax; inc eax;
// xor ebx, ebx; int 0x80 (exit with 0).
std::vector<unsigned char> exitingElf32() {
  const uint32_t base = 0x08048000, headers = 52 + 32;
  const unsigned char code[] = { 0x31, 0xc0, 0x40, 0x31, 0xdb, 0xcd, 0x80 };
  const uint32_t size = headers + sizeof code;
  std::vector<unsigned char> bytes = { 0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
  put16(bytes, 2);  // an executable
  put16(bytes, 3);  // for the i386
  put32(bytes, 1);
  put32(bytes, base + headers);  // the entry: the code after the headers
  put32(bytes, 52);               // the program header follows the ELF header
  put32(bytes, 0);
  put32(bytes, 0);
  put16(bytes, 52);
  put16(bytes, 32);
  put16(bytes, 1);
  put16(bytes, 0);
  put16(bytes, 0);
  put16(bytes, 0);
  put32(bytes, 1);  // loadable
  put32(bytes, 0);
  put32(bytes, base);
  put32(bytes, base);
  put32(bytes, size);
  put32(bytes, size);
  put32(bytes, 5);  // readable and executable
  put32(bytes, 0x1000);
  bytes.insert(bytes.end(), code, code + sizeof code);
  return bytes;
}

class Refuse32Bit : public ScratchDirectoryTest {
 protected:
  Refuse32Bit() : ScratchDirectoryTest("refuse-32bit") {}

  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    const std::vector<unsigned char> elf = exitingElf32();
    std::ofstream(path("exit32"), std::ios::binary).write(reinterpret_cast<const char*>(elf.data()), elf.size());
    chmod(path("exit32").c_str(), 0755);
  }

  // The exit status of a shell command run in the scratch folder, under
  // refuse_32bit or not.
  int shell(const std::string& script, bool refusing) {
    const std::string command = "cd '" + dir_ + "' && " + (refusing ? std::string("'") + TORVANE_REFUSE_32BIT + "' " : "") +
                                "sh -c '" + script + "' >/dev/null 2>&1";
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Refuse32Bit, RefusesEvery32BitProgramOfTheTreeAndRunsTheRest) {
  // Where this machine runs the program itself, the refusal is the tool's.
  const int direct = shell("./exit32", false);
  EXPECT_TRUE(direct == 0 || direct == 126) << direct;
  EXPECT_EQ(shell("./exit32", true), 126);
  // By path, from a grandchild, and from another folder.
  EXPECT_EQ(shell("sh -c \"$PWD/exit32\"", true), 126);
  EXPECT_EQ(shell("cd / && \"" + path("exit32") + "\"", true), 126);
  // Under refuse_32bit already (as when a test of the suite runs under it).
  EXPECT_EQ(shell(std::string("\"") + TORVANE_REFUSE_32BIT + "\" sh -c ./exit32", true), 126);
  EXPECT_EQ(shell(std::string("\"") + TORVANE_REFUSE_32BIT + "\" sh -c \"exit 3\"", true), 3);
  // The rest runs, and the command's exit code comes back.
  EXPECT_EQ(shell("true", true), 0);
  EXPECT_EQ(shell("exit 3", true), 3);
}

}  // namespace
