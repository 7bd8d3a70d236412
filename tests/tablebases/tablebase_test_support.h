// Vocabulary of the tablebase tests: the copy of the 3- and 4-piece tables
// in tests/data, probes of a FEN, scratch directories for damaged or
// hand-made table files, and a capture of the error stream.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/sanitizers.h"
#include "support/scratch_directory.h"
#include "tablebases/tablebases.h"

// The thread-checking build runs this suite for its concurrent probes; the
// long single-threaded sweeps have nothing to show there and are skipped.

#define SKIP_LONG_SWEEP_UNDER_TSAN() \
  if (kThreadSanitizer)              \
  GTEST_SKIP() << "single-threaded sweep"

inline std::string testTablesDirectory() { return std::string(TORVANE_TEST_DATA) + "/syzygy"; }

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Captures what is written to a standard stream while it lives.
class CapturedStream {
 public:
  explicit CapturedStream(std::ostream& os) : stream(os), saved(os.rdbuf(text.rdbuf())) {}
  ~CapturedStream() { stream.rdbuf(saved); }
  std::string str() const { return text.str(); }

 private:
  std::ostream& stream;
  std::ostringstream text;
  std::streambuf* saved;
};

// Loads the tables of a directory list, swallowing the "Found" line.
inline void loadTables(const std::string& paths) {
  CapturedStream out(std::cout);
  initTablebases(paths);
}

// A scratch directory with copies (or altered copies) of table files,
// removed with everything in it at the end.
class ScratchTables {
 public:
  ScratchTables() {
    directory = makeScratchDirectory("tb");
  }
  ~ScratchTables() {
    for (int fd : fifoEnds)
      close(fd);
    for (const std::string& f : files)
      std::remove(f.c_str());  // files, FIFOs and (empty) directories alike
    rmdir(directory.c_str());
  }
  // Copies a table file of the test set.
  void copy(const std::string& name) { write(name, readBytes(testTablesDirectory() + "/" + name)); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.push_back(directory + "/" + name);
    writeBytes(files.back(), bytes);
  }
  // A FIFO under a table's name. The test keeps it open at both ends (which
  // never waits on Linux), so that an engine that wrongly opened it would go
  // on and fail the test instead of waiting for a writer for ever.
  bool makeFifo(const std::string& name) {
    files.push_back(directory + "/" + name);
    if (mkfifo(files.back().c_str(), 0600) != 0)
      return false;
    fifoEnds.push_back(open(files.back().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return fifoEnds.back() >= 0;
  }
  // An empty directory under a table's name.
  bool makeDirectory(const std::string& name) {
    files.push_back(directory + "/" + name);
    return mkdir(files.back().c_str(), 0700) == 0;
  }

  std::string directory;

 private:
  std::vector<std::string> files;
  std::vector<int> fifoEnds;
};

struct ProbeResult {
  WdlOutcome wdl;
  ProbeState wdlState;
  int dtz;
  ProbeState dtzState;
};

// Probes a position the way "d" does, on a board of its own.
inline ProbeResult probeFen(const std::string& fen) {
  BoardState st;
  Board b;
  EXPECT_TRUE(b.setFromFen(fen, false, &st, nullptr)) << fen;
  ProbeResult r;
  r.wdl = wdlAt(b, r.wdlState);
  r.dtz = dtzAt(b, r.dtzState);
  EXPECT_EQ(b.toFen(), fen) << "the probe leaves the board as it found it";
  return r;
}
