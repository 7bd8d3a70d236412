// Training data for the network: self-play games at a small fixed search,
// written as scored positions.
//
// Usage: datagen --out DIR [--positions N] [--workers W] [--nodes N] [--seed S]
//                [--random-plies P] [--opening-nodes N] [--opening-window V]
//                [--random-moves R] [--win-score V] [--eval-file FILE] [--adopt]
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
// network ("Use NNUE" true; the file is checked before anything is written);
// by default with the classical evaluation.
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
// after a mistake. How a game ends and is adjudicated:
// tools/trainer/adjudication.h (a win once both sides' searches put the same
// side beyond --win-score for six plies).
//
// Positions kept: every searched position of the game that is not in check
// and whose best move is neither a capture nor a promotion, with its score
// (known wins of the specialised endgames included, mate scores never).
//
// Files. Worker w appends to DIR/worker-WW.bin, one game at a time (all of a
// game's records in one write); a worker stops once its file holds its share
// of --positions. DIR/datagen.recipe records the settings that decide the
// games (every one above but --positions), each worker file's first game
// (recorded before the worker writes it), and a line per run with its
// commit, build setting and command; datagen prints them when it starts.
// Every write of it goes through a temporary file of its own and a rename.
//
// One run at a time. A run holds DIR/datagen.lock locked for as long as any
// of its processes lives (the workers share the lock's descriptor), and each
// worker asks to be ended with the parent, however the parent ends (an
// interrupt, a kill -9): no worker writes on as an orphan, and a second run
// on the folder is refused while the first one's processes live. The lock
// file is removed when a run ends by itself; one that was killed leaves it,
// unlocked.
//
// Resuming. Run the same command again: datagen refuses settings other than
// the folder's (naming each one that differs; --positions may change), a
// worker file that holds anything but one worker's records in game order,
// one whose first game is not the one the folder recorded for its worker
// (another folder's or seed's file, or two swapped, however few games it
// holds; a file of that first game cut short is the worker's, and the game
// is played again), one that cannot be read
// or written (a folder, a symbolic link loop), and worker files beyond
// --workers; it names the *.bin files that are not named as it names worker
// files (the trainer passes them over too). Everything is checked before
// anything in the folder changes. Otherwise it cuts a torn last record and
// the last game written (it may be incomplete) and goes on from that game,
// so the files end up as an uninterrupted run writes them; that game is
// played again even when the files already hold --positions, so a resume
// never loses a game. A folder written by a datagen that kept no record has
// worker files but no datagen.recipe: it is refused unless --adopt is given,
// which takes this command's settings as the folder's without being able to
// check them, and says so in the record; the first games of files written
// before datagen recorded them are taken from the files, unchecked.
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
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "board/board.h"
#include "board/movegen.h"
#include "frontend/engine.h"
#include "frontend/uci.h"
#include "nnue/network.h"
#include "nnue/nnue.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "protocol/options.h"
#include "search/thread.h"
#include "tools/quiet_engine.h"
#include "tools/trainer/adjudication.h"
#include "tools/trainer/arguments.h"
#include "tools/trainer/build_info.h"
#include "tools/trainer/numbers.h"
#include "tools/trainer/quantised_network.h"
#include "tools/trainer/recipe.h"
#include "tools/trainer/test_hooks.h"
#include "tools/trainer/training_data.h"
#include "tools/trainer/worker_files.h"

namespace {

constexpr int kMaxOpeningTries = 1000;
constexpr int kRandomMovePlies = 60;

struct Settings {
  std::string outDir;
  std::string epdFile;
  uint64_t openings = 0;
  uint64_t positions = 1000000;
  bool adopt = false;
  DatagenSettings game;
};

// What a worker tells the parent through shared memory: counters for the
// progress line, and its file's first game, which the parent records in the
// folder's record before the worker may write it.
// Whatever is shared between the processes is lock-free: a runtime's lock
// would be each process's own. A machine word always is, also in the 32-bit
// builds (whose progress counters thus count up to 2^32 per worker).
using SharedCounter = std::atomic<uintptr_t>;
static_assert(SharedCounter::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the workers' counters are shared between processes");

struct WorkerProgress {
  enum FirstGameState { kNone, kPublished, kRecorded, kNotRecorded };
  SharedCounter positions{0};
  SharedCounter games{0};
  SharedCounter newPositions{0};  // written by this run (not resumed)
  std::atomic<int> done{0};
  // The first game's key: written by the worker before it publishes it
  // (release); read by the parent after it sees kPublished (acquire), which
  // answers with the state.
  std::atomic<int> firstGameState{kNone};
  uint32_t firstGame = 0;
  uint64_t firstGameRecords = 0;
  uint64_t firstGameChecksum = 0;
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

// Plays random plies from the start position until a short search finds the
// position balanced. Leaves the opening's history in the pool's game list.
bool playOpening(Board& board, GameRandom& rng, const DatagenSettings& s) {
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
std::vector<TrainingRecord> playGame(Board& board, const DatagenSettings& s, int worker, uint32_t game) {
  GameRandom rng(splitMix64(s.seed ^ splitMix64(uint64_t(worker) << 32 | game)));
  std::vector<TrainingRecord> records;
  if (!playOpening(board, rng, s))
    return records;
  clearSearch();

  GameAdjudicator adjudicator(s.winScore);
  GameResult result = kDraw;
  BoardStateListPtr none;
  for (int ply = 0;; ++ply) {
    const LegalMoveList moves(board);
    if (gameOverOnBoard(board, moves.size(), ply, result))
      break;

    const SearchResult r = searchPosition(board, none, s.nodes);
    const GameAdjudicator::Verdict verdict = adjudicator.afterSearch(ply, board.sideToMove, r.score, result);
    if (verdict == GameAdjudicator::kMateScore)
      break;
    if (!board.checkers() && !board.isCaptureOrPromotion(r.best))
      records.push_back(packTrainingRecord(board, r.score, game));
    if (verdict == GameAdjudicator::kAdjudicated)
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

// The engine with its output silenced; false, with the reason on the error
// stream, when the network of --eval-file did not load.
bool startQuietEngine(const DatagenSettings& s, const std::string& who) {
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
  if (!s.evalFile.empty() && loadedNetworkName != s.evalFile) {
    std::cerr << "datagen: " << who << ": the engine cannot load the network file " << s.evalFile << "\n";
    return false;
  }
  return true;
}

// The network of --eval-file, checked before anything is written: its
// content hash for the folder's record, or false with the reason printed.
bool checkEvalFile(DatagenSettings& s) {
  if (s.evalFile.empty())
    return true;
  std::string error;
  if (!fileContentHash(s.evalFile, s.evalFileHash, error)) {
    std::cerr << "datagen: --eval-file: " << error << "\n";
    return false;
  }
  if (!checkNetworkFile(s.evalFile, error)) {
    std::cerr << "datagen: --eval-file: " << error << "\n";
    return false;
  }
  return true;
}

// The openings file: game g's opening for g = 0 .. N - 1, as FENs, written
// as the tools write every file (its place checked before the work).
int writeOpenings(const Settings& s) {
  std::string error;
  if (!canReplaceFile(s.epdFile, error)) {
    std::cerr << "datagen: --epd " << s.epdFile << ": " << error << "\n";
    return 1;
  }
  if (!startQuietEngine(s.game, "openings"))
    return 1;
  std::string text;
  Board board;
  for (uint64_t g = 0; g < s.openings; ++g) {
    GameRandom rng(splitMix64(s.game.seed ^ splitMix64(g)));
    if (playOpening(board, rng, s.game))
      text += board.toFen() + "\n";
  }
  stopEngine();
  if (!writeFileReplacing(s.epdFile, text.data(), text.size(), error)) {
    std::cerr << "datagen: " << error << "\n";
    return 1;
  }
  return 0;
}

// Hands the file's first game to the parent and waits until the folder's
// record names it: a worker file never holds a first game its folder does
// not know. False when the record could not be written.
bool recordFirstGame(WorkerProgress& progress, const std::vector<TrainingRecord>& records) {
  progress.firstGame = records[0].game;
  progress.firstGameRecords = records.size();
  progress.firstGameChecksum = recordChecksum(records.data(), records.size(), 0);
  progress.firstGameState.store(WorkerProgress::kPublished, std::memory_order_release);
  int state = WorkerProgress::kPublished;
  while ((state = progress.firstGameState.load(std::memory_order_acquire)) == WorkerProgress::kPublished)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return state == WorkerProgress::kRecorded;
}

// Plays this worker's games from where its file was cut, appending each
// game whole, until the file holds its share. The last game a resume cut is
// always played again, whatever the share: a game is never lost.
int runWorker(const Settings& s, int worker, const WorkerFileResume& resume, uint64_t target,
              WorkerProgress& progress) {
  if (!startQuietEngine(s.game, "worker " + std::to_string(worker)))
    return 1;
  const std::string path = workerFilePath(s.outDir, worker);
  uint64_t written = resume.keep;
  uint32_t game = resume.firstGame;
  bool replay = resume.records > 0;
  progress.positions = written;
  FILE* out = std::fopen(path.c_str(), "ab");
  if (!out) {
    std::cerr << "datagen: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  Board board;
  while (written < target || replay) {
    const std::vector<TrainingRecord> records = playGame(board, s.game, worker, game);
    if (!records.empty()) {
      if (written == 0 && !recordFirstGame(progress, records)) {
        std::cerr << "datagen: cannot record the first game of " << path << " in " << kDatagenRecordName << "\n";
        std::fclose(out);
        return 1;
      }
      errno = 0;
      if (std::fwrite(records.data(), sizeof(TrainingRecord), records.size(), out) != records.size() ||
          std::fflush(out) != 0) {
        std::cerr << "datagen: cannot write " << path << ": "
                  << (errno != 0 ? std::strerror(errno) : "the write failed") << "\n";
        std::fclose(out);
        return 1;
      }
      if (written == 0)
        testPoint("worker " + std::to_string(worker) + " wrote");
      written += records.size();
      progress.newPositions += records.size();
    }
    progress.positions = written;
    ++progress.games;
    ++game;
    replay = false;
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

// False, with what is wrong in `error`, for arguments datagen cannot run.
ArgumentsRead parseArguments(int argc, char* argv[], Settings& s, std::string& error) {
  DatagenSettings& g = s.game;
  constexpr uint64_t kMost = uint64_t(INT64_MAX);
  // Each a whole number within its range, read as every tool reads numbers.
  const std::vector<ToolOption> options = {
    textOption("--out", s.outDir),
    textOption("--epd", s.epdFile),
    textOption("--eval-file", g.evalFile),
    flagOption("--adopt", s.adopt),
    wholeOption("--openings", 1, kMost, [&](uint64_t n) { s.openings = n; }),
    wholeOption("--positions", 1, kMost, [&](uint64_t n) { s.positions = n; }),
    wholeOption("--workers", 1, 256, [&](uint64_t n) { g.workers = int(n); }),
    wholeOption("--nodes", 1, kMost, [&](uint64_t n) { g.nodes = int64_t(n); }),
    wholeOption("--opening-nodes", 1, kMost, [&](uint64_t n) { g.openingNodes = int64_t(n); }),
    wholeOption("--opening-window", 0, 10000, [&](uint64_t n) { g.openingWindow = Value(n); }),
    wholeOption("--random-plies", 0, 100, [&](uint64_t n) { g.randomPlies = int(n); }),
    wholeOption("--random-moves", 0, kRandomMovePlies, [&](uint64_t n) { g.randomMoves = int(n); }),
    wholeOption("--win-score", 1, uint64_t(kValueMateBound), [&](uint64_t n) { g.winScore = Value(n); }),
    wholeOption("--seed", 0, UINT64_MAX, [&](uint64_t n) { g.seed = n; }),
  };
  const ArgumentsRead read = readCommandLine(argc, argv, options, nullptr, error);
  if (read != ArgumentsRead::kRun)
    return read;
  if (!s.epdFile.empty() && s.openings == 0)
    error = "--epd needs --openings N";
  else if (s.epdFile.empty() && s.openings > 0)
    error = "--openings needs --epd FILE";
  else if (s.epdFile.empty() && s.outDir.empty())
    error = "no --out DIR";
  return error.empty() ? ArgumentsRead::kRun : ArgumentsRead::kWrong;
}

// The folder's record checked against the settings (or begun), its worker
// files checked, and this run's line added. False, with the reasons printed,
// when the folder cannot be resumed with these settings, before anything in
// it has changed; otherwise `record` is the folder's record as written and
// `resumes` holds what each worker goes on from.
bool prepareFolder(const Settings& s, int argc, char* argv[], DatagenRecord& record,
                   std::vector<WorkerFileResume>& resumes) {
  const std::string& dir = s.outDir;
  std::string text, error;
  const RecordRead read = readDatagenRecord(dir, record, text, error);
  if (read == RecordRead::kDamaged) {
    std::cerr << "datagen: " << error << ": not a datagen record of this folder (move it away to begin anew)\n";
    return false;
  }
  const std::vector<std::string> workerFiles = workerFilesFrom(dir, 0);
  if (read == RecordRead::kRead) {
    const std::vector<std::string> differences = settingDifferences(record.settings, s.game);
    if (!differences.empty()) {
      std::cerr << "datagen: " << dir << " was begun with other settings; a resume would mix their games:\n";
      for (const std::string& d : differences) std::cerr << "  " << d << "\n";
      return false;
    }
    record.settings = s.game;  // the network's name as given this time
  } else {
    record.settings = s.game;
    if (!workerFiles.empty()) {
      if (!s.adopt) {
        std::cerr << "datagen: " << dir << " holds worker files but no " << kDatagenRecordName
                  << ": it was written by a datagen that kept no record, so its settings cannot be checked.\n"
                     "  Give --adopt to go on with this command's settings as the folder's (unchecked).\n";
        return false;
      }
      record.history.push_back("note " + utcTimestamp() +
                               " adopted: the worker files before this run were written by a datagen that kept no "
                               "record; their settings are taken from this run's, unchecked");
    }
  }

  bool ok = true;
  for (const std::string& stray : workerFilesFrom(dir, s.game.workers)) {
    std::cerr << "datagen: " << stray << " is beyond --workers " << s.game.workers << "\n";
    ok = false;
  }
  for (const std::string& other : otherRecordFiles(dir))
    std::cerr << "datagen: note: " << other
              << " is passed over: not named as datagen names its worker files (worker-NN.bin); train passes it "
                 "over too\n";
  uint64_t kept = 0, held = 0;
  std::vector<int> unrecorded;
  resumes.clear();
  for (int w = 0; w < s.game.workers; ++w) {
    const std::string path = workerFilePath(dir, w);
    resumes.push_back(inspectWorkerFile(path));
    WorkerFileResume& r = resumes.back();
    if (r.status == WorkerFileResume::kNotTrainingData || r.status == WorkerFileResume::kGamesOutOfOrder)
      std::cerr << "datagen: " << r.message << "\n  (cutting the file to " << r.at * sizeof(TrainingRecord)
                << " bytes keeps the records before it; or move it away)\n";
    else if (r.status != WorkerFileResume::kResumable)
      std::cerr << "datagen: " << r.message << "\n";
    else if (std::error_code ec; std::filesystem::exists(path, ec)) {
      // The file is appended to and cut: it must be writable, and its first
      // game, when whole, the one this folder's worker wrote.
      std::string why;
      const auto recorded = record.firstGames.find(w);
      if (!workerFileWritable(path, why)) {
        std::cerr << "datagen: " << why << "\n";
        r.status = WorkerFileResume::kCannotRead;
      } else if (recorded != record.firstGames.end() &&
                 !(why = foreignFirstGame(path, w, recorded->second, r.fileFirstGame, r.games, true)).empty()) {
        std::cerr << "datagen: " << why << "\n";
        r.status = WorkerFileResume::kCannotRead;
      } else if (recorded == record.firstGames.end() && r.keep > 0)
        unrecorded.push_back(w);
    }
    ok = ok && r.status == WorkerFileResume::kResumable;
    kept += r.keep;
    held += r.records;
  }
  if (!ok) {
    std::cerr << "datagen: " << dir << " cannot be resumed; nothing was changed\n";
    return false;
  }

  // A file cut to nothing has its first game played again, and recorded then.
  for (int w = 0; w < s.game.workers; ++w)
    if (resumes[size_t(w)].keep == 0)
      record.firstGames.erase(w);
  // Files of a folder begun before datagen recorded first games: theirs are
  // recorded now, from the files, as they cannot be checked.
  for (int w : unrecorded) record.firstGames[w] = resumes[size_t(w)].fileFirstGame;
  if (!unrecorded.empty() && read == RecordRead::kRead)
    record.history.push_back("note " + utcTimestamp() + " recorded: the first games of " +
                             std::to_string(unrecorded.size()) +
                             " worker files written before datagen recorded them, taken from the files, unchecked");
  // The commit of every run is recorded: one that differs from the folder's
  // first plays its games with its own search.
  const std::string commit = toolCommit();
  for (const std::string& line : record.history)
    if (line.rfind("run ", 0) == 0 && line.find(" commit " + commit + " ") == std::string::npos) {
      std::cerr << "datagen: note: " << dir << " was begun by another commit (" << kDatagenRecordName
                << " names each run's)\n";
      break;
    }
  record.history.push_back("run " + utcTimestamp() + " commit " + commit + " build " + toolBuildSetting() +
                           " positions " + std::to_string(s.positions) + " kept " + std::to_string(kept) +
                           " command " + commandLine(argc, argv));
  std::cerr << "datagen: " << dir << ": " << datagenArguments(s.game) << "\n"
            << "datagen: commit " << commit << ", build " << toolBuildSetting() << "\n";
  if (kept > 0)
    std::cerr << "datagen: resuming with " << kept << " positions kept\n";
  if (held >= s.positions)
    std::cerr << "datagen: the worker files hold " << held << " positions, --positions " << s.positions
              << " no more: each worker only plays its last game again (a game is never cut)\n";
  if (!writeDatagenRecord(dir, record, error)) {
    std::cerr << "datagen: " << error << "\n";
    return false;
  }
  for (int w = 0; w < s.game.workers; ++w)
    if (!cutWorkerFile(workerFilePath(dir, w), resumes[size_t(w)])) {
      std::cerr << "datagen: cannot cut " << workerFilePath(dir, w) << " for the resume\n";
      return false;
    }
  return true;
}

// Records the first games the workers have published, each in the folder's
// record before its worker may write it.
void recordPublishedFirstGames(const std::string& dir, DatagenRecord& record, WorkerProgress* progress, int workers) {
  for (int w = 0; w < workers; ++w) {
    WorkerProgress& p = progress[w];
    if (p.firstGameState.load(std::memory_order_acquire) != WorkerProgress::kPublished)
      continue;
    record.firstGames[w] = GameKey{ p.firstGame, p.firstGameRecords, p.firstGameChecksum };
    std::string error;
    const bool written = writeDatagenRecord(dir, record, error);
    if (!written)
      std::cerr << "\ndatagen: " << error << "\n";
    p.firstGameState.store(written ? WorkerProgress::kRecorded : WorkerProgress::kNotRecorded,
                           std::memory_order_release);
  }
}

constexpr const char* kUsage =
    "usage: datagen --out DIR [--positions N] [--workers W] [--nodes N] [--seed S]\n"
    "               [--random-plies P] [--opening-nodes N] [--opening-window V] [--random-moves R]\n"
    "               [--win-score V] [--eval-file FILE] [--adopt]\n"
    "       datagen --openings N --epd FILE [--seed S] [--random-plies P] [--opening-nodes N]\n"
    "               [--opening-window V] [--eval-file FILE]\n"
    "       datagen --help\n";

constexpr const char* kHelpText =
    "usage: datagen --out DIR [options]\n"
    "       datagen --openings N --epd FILE [--seed S] [--random-plies P] [--opening-nodes N]\n"
    "               [--opening-window V] [--eval-file FILE]\n"
    "Plays self-play games and writes their scored positions into DIR (worker-NN.bin, with the\n"
    "folder's record datagen.recipe); the second form writes N balanced openings, one FEN a line.\n"
    "  --out DIR            the folder; the same command again resumes it exactly\n"
    "  --positions N        positions to write in all (default 1000000)\n"
    "  --workers W          worker processes, one per free core (default 1; 1 to 256); it decides\n"
    "                       which worker plays which games\n"
    "  --nodes N            nodes of each move's search (default 5000)\n"
    "  --seed S             the games' seed (default 1)\n"
    "  --random-plies P     random plies of an opening: P or P + 1 (default 8; 0 to 100)\n"
    "  --opening-nodes N    nodes of the search that keeps a balanced opening (default 1000)\n"
    "  --opening-window V   how near equality an opening must be (default 100; 0 to 10000)\n"
    "  --random-moves R     about R random moves a game among the first 60 plies (default 1)\n"
    "  --win-score V        the score that adjudicates a game won (default 2000)\n"
    "  --eval-file FILE     play with this network (default: the classical evaluation)\n"
    "  --adopt              take over a folder of a datagen that kept no record, with these\n"
    "                       settings (unchecked)\n"
    "  --help               this text\n"
    "Numbers are decimal, without blanks, signs or hex.\n";

}  // namespace

int main(int argc, char* argv[]) {
  // The resume checks read records before any engine starts: their piece
  // counts need the bitboard tables (the popcount table in builds without
  // the instruction).
  initBitboards();
  // A write beyond a file-size limit fails, with its reason, instead of
  // killing the process.
  setUpProcessSignals();
  Settings s;
  std::string error;
  switch (parseArguments(argc, argv, s, error)) {
    case ArgumentsRead::kRun: break;
    case ArgumentsRead::kHelp: std::cout << kHelpText; return 0;
    case ArgumentsRead::kWrong: std::cerr << "datagen: " << error << "\n" << kUsage; return 2;
  }
  if (!checkEvalFile(s.game))
    return 1;
  if (!s.epdFile.empty())
    return writeOpenings(s);
  std::error_code ec;
  std::filesystem::create_directories(s.outDir, ec);
  if (!std::filesystem::is_directory(s.outDir, ec)) {
    std::cerr << "datagen: cannot make the folder " << s.outDir << "\n";
    return 1;
  }
  // One run at a time in a folder: the lock is held as long as any process
  // of this run lives (the workers share its descriptor), and the workers end
  // with this process however it ends.
  const std::string lockPath = (std::filesystem::path(s.outDir) / kDatagenLockName).string();
  FileLock lock;
  if (!lockForRun(lock, lockPath,
                  s.outDir + " is being written by another datagen run (it holds " + lockPath +
                      "); two runs in one folder would mix their games: nothing was changed",
                  error)) {
    std::cerr << "datagen: " << error << "\n";
    return 1;
  }
  DatagenRecord record;
  std::vector<WorkerFileResume> resumes;
  if (!prepareFolder(s, argc, argv, record, resumes))
    return 1;

  const int workers = s.game.workers;
  void* shared = mmap(nullptr, sizeof(WorkerProgress) * size_t(workers), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::cerr << "datagen: no shared memory for the progress counters\n";
    return 1;
  }
  WorkerProgress* progress = new (shared) WorkerProgress[workers];

  const int parent = int(getpid());
  std::vector<pid_t> children;  // by worker
  for (int w = 0; w < workers; ++w) {
    const uint64_t share = s.positions / uint64_t(workers) + (uint64_t(w) < s.positions % uint64_t(workers));
    const pid_t pid = fork();
    if (pid == 0) {
      if (!endWithParent(parent))
        std::_Exit(1);
      const int rc = runWorker(s, w, resumes[size_t(w)], share, progress[w]);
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
  std::vector<std::string> failures;  // each failed worker, and how it ended
  size_t running = children.size();
  double lastPrint = -1e9;
  while (running > 0) {
    recordPublishedFirstGames(s.outDir, record, progress, workers);
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      --running;
      const auto worker = std::find(children.begin(), children.end(), pid) - children.begin();
      if (WIFSIGNALED(status))
        failures.push_back("worker " + std::to_string(worker) + " was killed by signal " +
                           std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")");
      else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failures.push_back("worker " + std::to_string(worker) + " ended with exit code " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
      continue;
    }
    // A progress line every two seconds; the end of the workers and their
    // first games are seen sooner.
    if (seconds() - lastPrint >= 2.0) {
      printProgress(progress, workers, s.positions, seconds(), false);
      lastPrint = seconds();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  printProgress(progress, workers, s.positions, seconds(), true);
  for (const std::string& failure : failures) std::cerr << "datagen: " << failure << "\n";
  if (!failures.empty()) {
    std::cerr << "datagen: " << failures.size() << " of the " << workers << " workers failed\n";
    return 1;
  }
  return children.size() == size_t(workers) ? 0 : 1;
}
