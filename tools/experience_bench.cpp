// Experience file speed: saving and loading a table of one million positions
// (some with a second move, as a long learning history has), lookups in the
// loaded table, hits and misses, as every full-width search node makes, and a
// second save over the file, which first merges in what the file holds.
//
// Runs in a temporary directory of its own, which it removes again.
// Usage: experience_bench [positions]   (default 1000000)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/bitboard.h"
#include "experience/experience.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  const long positions = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1000000L;
  char pattern[] = "/tmp/torvane-experience-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(pattern);

  learningMode = LearningMode::Standard;
  Prng keys(20240601);
  long records = 0;
  for (long i = 0; i < positions; ++i) {
    const Key key = keys.rand64() | 1;
    experienceTable.add(ExperienceRecord{key, 10 + int(i % 20), int(i % 400) - 200, 796, kExperiencePerformance});
    ++records;
    if (i % 8 == 0) {
      experienceTable.add(ExperienceRecord{key, 12, 15, 1804, kExperiencePerformance});
      ++records;
    }
  }

  const auto saveStart = Clock::now();
  const bool saved = saveExperience();
  const double saveMs = millisecondsSince(saveStart);
  const auto fileBytes = std::filesystem::file_size(kExperienceFile);

  experienceTable.clear();
  const auto loadStart = Clock::now();
  const bool loaded = loadExperienceFile(kExperienceFile) == ExperienceLoad::Complete;
  const double loadMs = millisecondsSince(loadStart);

  // Lookups: every stored key once, then as many keys that are not there.
  Prng again(20240601);
  uint64_t found = 0;
  const auto hitStart = Clock::now();
  for (long i = 0; i < positions; ++i)
    found += findExperience(again.rand64() | 1) != nullptr;
  const double hitMs = millisecondsSince(hitStart);
  Prng misses(99);
  const auto missStart = Clock::now();
  for (long i = 0; i < positions; ++i)
    found += findExperience(misses.rand64() & ~Key(1)) != nullptr;
  const double missMs = millisecondsSince(missStart);

  const auto againStart = Clock::now();
  const bool savedAgain = saveExperience();
  const double againMs = millisecondsSince(againStart);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(pattern);
  if (!saved || !loaded || !savedAgain || experienceTable.size() != size_t(positions)) {
    std::fprintf(stderr, "experience_bench: the round trip failed\n");
    return 1;
  }
  std::printf("positions          : %ld (%ld records, %.1f MB)\n", positions, records, double(fileBytes) / 1e6);
  std::printf("save (ms)          : %.0f\n", saveMs);
  std::printf("load (ms)          : %.0f\n", loadMs);
  std::printf("save again (ms)    : %.0f  (merging the file)\n", againMs);
  std::printf("lookups/s, hits    : %.0f\n", positions / hitMs * 1000.0);
  std::printf("lookups/s, misses  : %.0f  (found %llu)\n", positions / missMs * 1000.0,
              static_cast<unsigned long long>(found));
  return 0;
}
