// Training data for the network: self-play games at a small fixed search,
// written as scored positions.
//
// Usage: datagen --out DIR [--positions N] [--workers W] [--nodes N] [--seed S]
//                [--random-plies P] [--opening-nodes N] [--opening-window V]
//                [--random-moves R] [--win-score V] [--eval-file FILE]
//        datagen --openings N --epd FILE [--seed S] [--random-plies P] ...
//
// The second form writes N balanced openings (below), one FEN a line, for
// matches between engine builds.
//
// Each worker is a process of its own with a one-thread search pool: the
// search keeps its stop flag, limits and transposition table process-wide, so
// independent searches cannot share one process. The parent forks the workers
// before any engine state exists and prints a progress line on the error
// stream until they are done. With --eval-file the games are played with that
// network ("Use NNUE" true); by default with the classical evaluation.
//
// Games. Game g of worker w is seeded from (seed, w, g) alone and starts from a
// cleared search state, so a run is deterministic for its arguments whatever
// was interrupted and resumed. An opening is P or P + 1 random legal plies from
// the start position, kept when a short search (--opening-nodes) scores it
// within --opening-window internal units of equality. Then both sides play
// the best move of a --nodes search, except that each of the first
// kRandomMovePlies plies is, with probability R / kRandomMovePlies (R is
// --random-moves, so about R a game), a random legal move instead: the
// games then also pass through the lopsided positions that a search meets
// after a mistake. A game ends by mate, stalemate, a third repetition, the
// fifty-move rule, a bare minor piece at most on each side; it is adjudicated
// won once the searches of both sides have put the same side beyond
// --win-score for kWinPlies plies in a row (or a mate score is found), and
// drawn once the score has stayed within kDrawScore for kDrawPlies plies after
// ply kDrawFromPly, or at ply kMaxGamePly.
//
// Positions kept: every searched position of the game that is not in check
// and whose best move is neither a capture nor a promotion, with its score
// (known wins of the specialised endgames included, mate scores never).
//
// Files. Worker w appends to DIR/worker-WW.bin, one game at a time (all of a
// game's records in one write). A restart with the same arguments truncates
// a torn last record, drops the last game written (it may be incomplete) and
// goes on from that game, so the files end up as an uninterrupted run writes
// them. A worker stops once its file holds its share of --positions.
//
// Records: the 32-byte TrainingRecord of tools/trainer/training_data.h, no
// file header.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/movegen.h"
#include "frontend/engine.h"
#include "frontend/uci.h"
#include "nnue/nnue.h"
#include "platform/clock.h"
#include "protocol/options.h"
#include "search/thread.h"
#include "tools/quiet_engine.h"
#include "tools/trainer/training_data.h"

namespace {

// Adjudication, in internal units (a pawn is 208 in the end game).
constexpr int kWinPlies = 6;
constexpr Value kDrawScore = 16;
constexpr int kDrawPlies = 16;
constexpr int kDrawFromPly = 80;
constexpr int kMaxGamePly = 400;
constexpr int kMaxOpeningTries = 1000;
constexpr int kRandomMovePlies = 60;

struct Settings {
  std::string outDir;
  std::string epdFile;
  uint64_t openings = 0;
  std::string evalFile;
  uint64_t positions = 1000000;
  int workers = 1;
  int64_t nodes = 5000;
  int64_t openingNodes = 1000;
  Value openingWindow = 100;
  int randomPlies = 8;
  int randomMoves = 1;
  Value winScore = 2000;
  uint64_t seed = 1;
};

// Counters the workers publish for the parent's progress line (shared memory).
struct WorkerProgress {
  std::atomic<uint64_t> positions{0};
  std::atomic<uint64_t> games{0};
  std::atomic<uint64_t> newPositions{0};  // written by this run (not resumed)
  std::atomic<int> done{0};
};

class GameRandom {
 public:
  explicit GameRandom(uint64_t seed) : state(seed ? seed : 1) {}
  uint64_t next() {
    state = splitMix64(state);
    return state;
  }
  size_t below(size_t n) { return size_t(next() % n); }

 private:
  uint64_t state;
};

struct SearchResult {
  Move best = MOVE_NONE;
  Value score = 0;
};

// One search of the game's current position (the history lives in the
// pool's game list, which the search reads for repetitions).
SearchResult searchPosition(Board& board, BoardStateListPtr& fresh, int64_t nodes) {
  SearchLimits limits;
  limits.startTime = monotonicMs();
  limits.nodes = nodes;
  threadPool.startSearch(board, fresh, limits, false);
  threadPool.main()->waitUntilIdle();
  const RootCandidate& best = threadPool.main()->rootCandidates[0];
  return { best.line[0], best.score };
}

bool insufficientMaterial(const Board& b) {
  return !b.pieces(PAWN) && b.nonPawnMaterial(WHITE) <= kBishopValueMg && b.nonPawnMaterial(BLACK) <= kBishopValueMg;
}

// Plays random plies from the start position until a short search finds the
// position balanced. Leaves the opening's history in the pool's game list.
bool playOpening(Board& board, GameRandom& rng, const Settings& s) {
  for (int attempt = 0; attempt < kMaxOpeningTries; ++attempt) {
    BoardStateListPtr states(new BoardStateList(1));
    board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
    const int plies = s.randomPlies + int(rng.below(2));
    bool playable = true;
    for (int i = 0; i < plies && playable; ++i) {
      const LegalMoveList moves(board);
      if (moves.size() == 0) {
        playable = false;
        break;
      }
      const Move m = moves.moves[rng.below(moves.size())].move;
      states->emplace_back();
      board.makeMoveComputingCheck(m, states->back());
    }
    if (!playable || LegalMoveList(board).size() == 0)
      continue;
    clearSearch();
    const SearchResult r = searchPosition(board, states, s.openingNodes);
    if (std::abs(r.score) <= s.openingWindow)
      return true;
  }
  return false;
}

// Plays game `game` of this worker and returns its records (empty when no
// balanced opening was found).
std::vector<TrainingRecord> playGame(Board& board, const Settings& s, int worker, uint32_t game) {
  GameRandom rng(splitMix64(s.seed ^ splitMix64(uint64_t(worker) << 32 | game)));
  std::vector<TrainingRecord> records;
  if (!playOpening(board, rng, s))
    return records;
  clearSearch();

  int winStreak = 0, drawStreak = 0;
  Color winner = WHITE;
  GameResult result = kDraw;
  BoardStateListPtr none;
  for (int ply = 0;; ++ply) {
    const LegalMoveList moves(board);
    if (moves.size() == 0) {
      result = board.checkers() ? (board.sideToMove == WHITE ? kBlackWins : kWhiteWins) : kDraw;
      break;
    }
    if (board.halfmoveClock() >= 100 || board.currentState()->repetition < 0 || insufficientMaterial(board) ||
        ply >= kMaxGamePly)
      break;

    const SearchResult r = searchPosition(board, none, s.nodes);
    const Color us = board.sideToMove;
    if (std::abs(r.score) >= kValueMateBound) {
      result = (r.score > 0) == (us == WHITE) ? kWhiteWins : kBlackWins;
      break;
    }
    if (!board.checkers() && !board.isCaptureOrPromotion(r.best))
      records.push_back(packTrainingRecord(board, r.score, game));

    // Adjudication on the searches' agreement.
    const Color ahead = r.score > 0 ? us : ~us;
    if (std::abs(r.score) >= s.winScore) {
      winStreak = winStreak > 0 && ahead == winner ? winStreak + 1 : 1;
      winner = ahead;
    } else
      winStreak = 0;
    drawStreak = std::abs(r.score) <= kDrawScore ? drawStreak + 1 : 0;
    if (winStreak >= kWinPlies) {
      result = winner == WHITE ? kWhiteWins : kBlackWins;
      break;
    }
    if (ply >= kDrawFromPly && drawStreak >= kDrawPlies)
      break;

    const bool random =
        s.randomMoves > 0 && ply < kRandomMovePlies && rng.below(kRandomMovePlies) < size_t(s.randomMoves);
    threadPool.gameHistory->emplace_back();
    board.makeMoveComputingCheck(random ? moves.moves[rng.below(moves.size())].move : r.best,
                                 threadPool.gameHistory->back());
  }
  for (TrainingRecord& rec : records)
    rec.result = result;
  return records;
}

std::string workerFile(const Settings& s, int worker) {
  char name[32];
  std::snprintf(name, sizeof(name), "worker-%02d.bin", worker);
  return (std::filesystem::path(s.outDir) / name).string();
}

// Prepares the worker's file for appending: cuts a torn last record and the
// last game written. Returns the first game to play and the records kept.
uint32_t resumeFile(const std::string& path, uint64_t& kept) {
  std::error_code ec;
  kept = 0;
  if (!std::filesystem::exists(path, ec))
    return 0;
  uint64_t count = std::filesystem::file_size(path, ec) / sizeof(TrainingRecord);
  if (count == 0) {
    std::filesystem::resize_file(path, 0, ec);
    return 0;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return 0;
  TrainingRecord r{};
  auto readAt = [&](uint64_t i) {
    return std::fseek(f, long(i * sizeof(r)), SEEK_SET) == 0 && std::fread(&r, sizeof(r), 1, f) == 1;
  };
  uint32_t lastGame = 0;
  if (readAt(count - 1))
    lastGame = r.game;
  // Walk back over the last game's records.
  while (count > 0 && readAt(count - 1) && r.game == lastGame)
    --count;
  std::fclose(f);
  std::filesystem::resize_file(path, count * sizeof(TrainingRecord), ec);
  kept = count;
  return lastGame;
}

void startQuietEngine(const Settings& s) {
  static NullBuffer nullBuffer;
  std::cout.rdbuf(&nullBuffer);
  startEngine();
  runSetOption("setoption name Threads value 1");
  runSetOption("setoption name Hash value 16");
  if (s.evalFile.empty())
    runSetOption("setoption name Use NNUE value false");
  else {
    runSetOption("setoption name EvalFile value " + s.evalFile);
    runSetOption("setoption name Use NNUE value true");
  }
  initNnueFromOptions();
}

// The openings file: game g's opening for g = 0 .. N - 1, as FENs.
int writeOpenings(const Settings& s) {
  startQuietEngine(s);
  FILE* out = std::fopen(s.epdFile.c_str(), "w");
  if (!out) {
    std::cerr << "datagen: cannot open " << s.epdFile << "\n";
    return 1;
  }
  Board board;
  for (uint64_t g = 0; g < s.openings; ++g) {
    GameRandom rng(splitMix64(s.seed ^ splitMix64(g)));
    if (playOpening(board, rng, s))
      std::fprintf(out, "%s\n", board.toFen().c_str());
  }
  const bool ok = std::fclose(out) == 0;
  stopEngine();
  return ok ? 0 : 1;
}

int runWorker(const Settings& s, int worker, uint64_t target, WorkerProgress& progress) {
  startQuietEngine(s);
  const std::string path = workerFile(s, worker);
  uint64_t written = 0;
  uint32_t game = resumeFile(path, written);
  progress.positions = written;
  FILE* out = std::fopen(path.c_str(), "ab");
  if (!out) {
    std::cerr << "datagen: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  Board board;
  while (written < target) {
    const std::vector<TrainingRecord> records = playGame(board, s, worker, game);
    if (!records.empty()) {
      if (std::fwrite(records.data(), sizeof(TrainingRecord), records.size(), out) != records.size() ||
          std::fflush(out) != 0) {
        std::cerr << "datagen: cannot write " << path << "\n";
        std::fclose(out);
        return 1;
      }
      written += records.size();
      progress.newPositions += records.size();
    }
    progress.positions = written;
    ++progress.games;
    ++game;
  }
  std::fclose(out);
  stopEngine();
  return 0;
}

void printProgress(const WorkerProgress* progress, int workers, uint64_t target, double seconds, bool last) {
  uint64_t positions = 0, fresh = 0, games = 0;
  for (int w = 0; w < workers; ++w) {
    positions += progress[w].positions;
    fresh += progress[w].newPositions;
    games += progress[w].games;
  }
  const double rate = seconds > 0 ? double(fresh) / seconds : 0.0;
  const double eta = rate > 0 && positions < target ? double(target - positions) / rate : 0.0;
  std::fprintf(stderr, "\rpositions %llu / %llu (%.1f%%)  games %llu  %.0f pos/s  elapsed %.0fs  eta %.0fs   %s",
               (unsigned long long)positions, (unsigned long long)target, 100.0 * double(positions) / double(target),
               (unsigned long long)games, rate, seconds, eta, last ? "\n" : "");
  std::fflush(stderr);
}

// A whole decimal number, or false.
bool parseNumber(const std::string& text, long long& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool parseArguments(int argc, char* argv[], Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      return false;
    const std::string value = argv[++i];
    long long n = 0;
    if (arg != "--out" && arg != "--eval-file" && arg != "--epd" && !parseNumber(value, n))
      return false;
    if (arg == "--out")
      s.outDir = value;
    else if (arg == "--epd")
      s.epdFile = value;
    else if (arg == "--openings")
      s.openings = uint64_t(std::max(1LL, n));
    else if (arg == "--eval-file")
      s.evalFile = value;
    else if (arg == "--positions")
      s.positions = uint64_t(std::max(1LL, n));
    else if (arg == "--workers")
      s.workers = int(std::clamp(n, 1LL, 256LL));
    else if (arg == "--nodes")
      s.nodes = std::max(1LL, n);
    else if (arg == "--opening-nodes")
      s.openingNodes = std::max(1LL, n);
    else if (arg == "--opening-window")
      s.openingWindow = Value(std::clamp(n, 0LL, 10000LL));
    else if (arg == "--random-plies")
      s.randomPlies = int(std::clamp(n, 0LL, 100LL));
    else if (arg == "--random-moves")
      s.randomMoves = int(std::clamp(n, 0LL, kRandomMovePlies + 0LL));
    else if (arg == "--win-score")
      s.winScore = Value(std::clamp(n, 1LL, kValueMateBound + 0LL));
    else if (arg == "--seed")
      s.seed = uint64_t(n);
    else
      return false;
  }
  return s.epdFile.empty() ? !s.outDir.empty() : s.openings > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  Settings s;
  if (!parseArguments(argc, argv, s)) {
    std::cerr << "usage: datagen --out DIR [--positions N] [--workers W] [--nodes N] [--seed S]\n"
                 "               [--random-plies P] [--opening-nodes N] [--opening-window V] [--random-moves R]\n"
                 "               [--win-score V] [--eval-file FILE]\n"
                 "       datagen --openings N --epd FILE [--seed S] [--random-plies P] [--opening-nodes N]\n"
                 "               [--opening-window V]\n";
    return 2;
  }
  if (!s.epdFile.empty())
    return writeOpenings(s);
  std::error_code ec;
  std::filesystem::create_directories(s.outDir, ec);

  void* shared = mmap(nullptr, sizeof(WorkerProgress) * size_t(s.workers), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::cerr << "datagen: no shared memory for the progress counters\n";
    return 1;
  }
  WorkerProgress* progress = new (shared) WorkerProgress[s.workers];

  std::vector<pid_t> children;
  for (int w = 0; w < s.workers; ++w) {
    const uint64_t share = s.positions / uint64_t(s.workers) + (uint64_t(w) < s.positions % uint64_t(s.workers));
    const pid_t pid = fork();
    if (pid == 0) {
      const int rc = runWorker(s, w, share, progress[w]);
      progress[w].done = 1;
      std::_Exit(rc);
    }
    if (pid < 0) {
      std::cerr << "datagen: cannot start worker " << w << "\n";
      break;
    }
    children.push_back(pid);
  }

  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  int failed = 0;
  size_t running = children.size();
  while (running > 0) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ++failed;
      continue;
    }
    printProgress(progress, s.workers, s.positions, seconds(), false);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  printProgress(progress, s.workers, s.positions, seconds(), true);
  if (failed) {
    std::cerr << "datagen: " << failed << " worker(s) failed\n";
    return 1;
  }
  return children.size() == size_t(s.workers) ? 0 : 1;
}
