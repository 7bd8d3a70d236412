// The perft suites of tests/data (standard.tsv, chess960.tsv): one position a
// line, "FEN <tab> depth <tab> leaves"; empty lines and lines starting with '#'
// are skipped. Read by the library's perft test and the end-to-end one.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct PerftLine {
  std::string file;
  int line;  // line number in the file, from 1
  std::string fen;
  int depth;
  uint64_t leaves;
  bool chess960;
};

// The lines of a suite file in tests/data; a missing file gives none.
inline std::vector<PerftLine> readPerftFile(const std::string& name, bool chess960) {
  std::vector<PerftLine> lines;
  std::ifstream in(std::string(TORVANE_TEST_DATA) + "/" + name);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#')
      continue;
    std::istringstream fields(text);
    PerftLine p{name, number, "", 0, 0, chess960};
    std::string depth, leaves;
    if (std::getline(fields, p.fen, '\t') && std::getline(fields, depth, '\t') && std::getline(fields, leaves)) {
      p.depth = std::stoi(depth);
      p.leaves = std::stoull(leaves);
      lines.push_back(p);
    }
  }
  return lines;
}
