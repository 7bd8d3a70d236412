// Persisted learning through the real binary, started in a directory of its
// own: what "quit" and the end of input write, that a decided game is saved
// once, that a benchmark leaves the game's experience alone, that two
// engines learning in one folder keep each other's records, that files the
// engine cannot use (a FIFO, a huge file, one beyond the memory) or a
// file-size limit never stop or kill it, and that what a save killed
// part-way leaves behind goes at the next save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_process.h"
#include "support/sanitizers.h"
#include "support/scratch_directory.h"


namespace {

using Lines = std::vector<std::string>;

constexpr int kRecordBytes = 24;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records of an experience file, each as its 24 bytes.
std::vector<std::string> recordsOf(const std::string& path) {
  const std::string bytes = fileBytes(path);
  std::vector<std::string> records;
  for (size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes)
    records.push_back(bytes.substr(at, kRecordBytes));
  return records;
}

// `count` records with distinct keys from `firstKey` on, as a file holds them.
void writeRecords(const std::string& path, uint64_t firstKey, size_t count) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t fields[] = {(firstKey + i) * 0x9E3779B97F4A7C15ULL | 1, uint64_t(10) | uint64_t(50) << 32,
                               uint64_t(796) | uint64_t(100) << 32};
    for (uint64_t v : fields)
      for (int b = 0; b < 8; ++b, v >>= 8)
        block.push_back(char(v & 0xFF));
    if (block.size() >= (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = fileBytes(entry.path().string());
  return files;
}

struct Limit {
  decltype(RLIMIT_FSIZE) resource;
  rlim_t value;
};

struct Session {
  bool exited = false;  // ended by itself, not by a signal or the safety limit
  int exitCode = -1;
  int signal = 0;
  std::string output;  // standard output and error together
};

// A whole session with its input given at once, in a process of its own with
// the given resource limits (set after the fork: the test itself is not
// limited) and SIGXFSZ as a fresh process has it. The safety limit, that of
// one step of EngineProcess, only keeps a hung engine from hanging the test.
Session runSession(const std::string& folder, const Lines& commands, const std::vector<Limit>& limits) {
  Session session;
  std::string input;
  for (const std::string& c : commands)
    input += c + "\n";
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0)
    return session;
  const std::string binary = TORVANE_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]})
      close(fd);
    signal(SIGXFSZ, SIG_DFL);
    for (const Limit& l : limits) {
      rlimit r;
      getrlimit(l.resource, &r);
      r.rlim_cur = l.value;
      if (setrlimit(l.resource, &r) != 0)
        _exit(126);
    }
    if (chdir(folder.c_str()) != 0)
      _exit(127);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);  // an engine that died early must not end the test
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n <= 0)
      break;
    done += size_t(n);
  }
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + EngineProcess::defaultStepLimit();
  bool timedOut = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{out[0], POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    session.output.append(buffer, size_t(n));
  }
  close(out[0]);
  if (timedOut)
    kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  session.exited = !timedOut && WIFEXITED(status);
  session.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  session.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return session;
}

bool isTemporaryName(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

// Runs a session as runSession does, but kills the engine (SIGKILL) as soon
// as it creates a temporary file in `folder`, that is in the middle of a
// save. True when it was killed so; the safety limit only keeps a hung
// engine from hanging the test.
bool killInTheMiddleOfASave(const std::string& folder, const Lines& commands) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0)
    return false;
  std::string input;
  for (const std::string& c : commands)
    input += c + "\n";
  int in[2];
  if (pipe(in) != 0)
    return false;
  const std::string binary = TORVANE_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    close(in[0]);
    close(in[1]);
    if (chdir(folder.c_str()) != 0)
      _exit(127);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);
  if (write(in[1], input.data(), input.size()) != ssize_t(input.size()))
    kill(pid, SIGKILL);
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + EngineProcess::defaultStepLimit();
  while (!killed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{watch, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n && !killed;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len > 0 && isTemporaryName(e->name))
        killed = kill(pid, SIGKILL) == 0;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  if (!killed)
    kill(pid, SIGKILL);
  close(in[1]);
  close(watch);
  int status = 0;
  waitpid(pid, &status, 0);
  return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class LearningSessionTest : public ScratchDirectoryTest {
 protected:
  LearningSessionTest() : ScratchDirectoryTest("learning") {}

  // An engine in the test's directory with learning on; the network file
  // lives elsewhere, so it evaluates classically.
  std::unique_ptr<EngineProcess> startEngine(const char* mode) {
    std::unique_ptr<EngineProcess> e(new EngineProcess({}, dir_));
    std::string banner;
    EXPECT_TRUE(e->started() && e->readLine(banner));
    e->send("setoption name Use NNUE value false");
    e->send(std::string("setoption name Persisted learning value ") + mode);
    EXPECT_EQ(answerBeforeReady(*e), Lines{});
    return e;
  }
  void start(const char* mode = "Standard") { engine = startEngine(mode); }

  // Returns once the search and what follows its "bestmove" (a save) are
  // done: the option handler waits until the main search thread is idle.
  static void search(EngineProcess& e, const std::string& position, const std::string& go) {
    e.send(position);
    e.send(go);
    e.readUntilPrefix("bestmove");
    e.send("setoption name Live Book Depth value 100");
    answerBeforeReady(e);
  }
  void search(const std::string& position, const std::string& go) { search(*engine, position, go); }

  // A short game: one search in Standard mode; in Self mode two, since the
  // last position of a game only serves its predecessor.
  static void playGame(EngineProcess& e, const char* mode, const std::string& start) {
    search(e, start, "go depth 8");
    if (std::string(mode) == "Self")
      search(e, start + (start.find(" moves ") == std::string::npos ? " moves " : " ") + "g1f3", "go depth 8");
  }

  // The experience file's size in records, or -1 without a file.
  long records() const {
    const std::string path = dir_ + "/experience.bin";
    if (!std::filesystem::exists(path))
      return -1;
    return long(std::filesystem::file_size(path) / 24);
  }

  std::unique_ptr<EngineProcess> engine;
};

TEST_F(LearningSessionTest, QuitAndTheEndOfInputSaveTheGame) {
  for (bool endOfInput : {false, true}) {
    SCOPED_TRACE(endOfInput ? "end of input" : "quit");
    std::filesystem::remove(dir_ + "/experience.bin");
    start();
    search("position startpos", "go depth 6");
    EXPECT_EQ(records(), -1);  // nothing before the game ends
    if (endOfInput)
      engine->closeInput();
    else
      engine->send("quit");
    EXPECT_EQ(engine->waitExit(), 0);
    EXPECT_EQ(records(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/experience_new.bin"));
  }
  // The next engine starts from what was saved and adds its own game.
  start();
  search("position startpos moves e2e4", "go depth 6");
  engine->send("quit");
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_EQ(records(), 2);
}

TEST_F(LearningSessionTest, QuitAfterADecidedGameLeavesTheFileAlone) {
  start();
  search("position fen k7/8/8/8/8/8/8/KQQR4 w - - 0 1", "go depth 6");
  ASSERT_EQ(records(), 1);
  std::filesystem::remove(dir_ + "/experience.bin");
  engine->send("quit");
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_EQ(records(), -1);
}

TEST_F(LearningSessionTest, ReadOnlyLearningWritesNothing) {
  start("Self");
  engine->send("setoption name Read only learning value true");
  search("position startpos", "go depth 6");
  search("position startpos moves e2e4", "go depth 6");
  engine->send("ucinewgame");
  engine->send("quit");
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A benchmark between the searches of a game and its "quit": the game is
// saved at "quit" as without the benchmark, although a benchmark position
// decides the benchmark's own game and its "ucinewgame" starts new ones.
TEST_F(LearningSessionTest, ABenchmarkLeavesTheGameToBeSaved) {
  for (const char* mode : {"Standard", "Self"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> saved[2];
    for (bool bench : {false, true}) {
      std::filesystem::remove(dir_ + "/experience.bin");
      start(mode);
      playGame(*engine, mode, "position startpos");
      if (bench) {
        engine->send("bench 16 1 6 default depth classical");  // no network file here
        answerBeforeReady(*engine);
      }
      engine->send("quit");
      EXPECT_EQ(engine->waitExit(), 0);
      saved[bench] = recordsOf(dir_ + "/experience.bin");
    }
    ASSERT_FALSE(saved[false].empty());
    for (const std::string& record : saved[false])
      EXPECT_NE(std::find(saved[true].begin(), saved[true].end(), record), saved[true].end());
  }
}

// Both sides of a game learn in one folder, and each saves at "quit": the
// second save keeps the records of the first.
TEST_F(LearningSessionTest, TwoEnginesInOneFolderKeepEachOthersRecords) {
  for (const char* mode : {"Standard", "Self"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(dir_ + "/experience.bin");
    std::unique_ptr<EngineProcess> first = startEngine(mode), second = startEngine(mode);
    playGame(*first, mode, "position startpos");
    playGame(*second, mode, "position startpos moves d2d4");
    first->send("quit");
    EXPECT_EQ(first->waitExit(), 0);
    EXPECT_EQ(records(), 1);
    second->send("quit");
    EXPECT_EQ(second->waitExit(), 0);
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(folderContents(dir_).size(), 1u);
  }
}

// Files of the experience names that cannot be used as they are: switching
// learning on still answers, "quit" still ends the engine, and a file is
// replaced only by a save of what it held up to its end.
TEST_F(LearningSessionTest, SwitchingLearningOnCopesWithAnyFile) {
  // Far below what loading the large files below at their size would take.
  const std::vector<Limit> memoryLimit = {{RLIMIT_DATA, rlim_t(192) << 20}};
  const std::string experience = dir_ + "/experience.bin";
  struct {
    const char* what;
    std::vector<Limit> limits;
    void (*prepare)(const std::string& experience);
    bool fifo;            // experience.bin is a FIFO and stays one
    long long sizeAfter;  // of experience.bin
    const char* message;
  } cases[] = {
      {"a FIFO named experience.bin", {}, [](const std::string& e) { ASSERT_EQ(mkfifo(e.c_str(), 0600), 0); },
       true, 0, nullptr},
      {"a FIFO named experience0.bin",
       {},
       [](const std::string& e) {
         writeRecords(e, 1, 2);
         const std::string numbered = e.substr(0, e.size() - 4) + "0.bin";
         ASSERT_EQ(mkfifo(numbered.c_str(), 0600), 0);
       },
       false, 2 * kRecordBytes, nullptr},
      {"4 GiB of zeros, so no record at all", memoryLimit,
       [](const std::string& e) {
         std::ofstream(e).close();
         ASSERT_EQ(truncate(e.c_str(), 4LL << 30), 0);
       },
       false, 4LL << 30, nullptr},
      {"three records, then a hole of 4 GiB", memoryLimit,
       [](const std::string& e) {
         writeRecords(e, 1, 3);
         ASSERT_EQ(truncate(e.c_str(), 4LL << 30), 0);
       },
       false, 3 * kRecordBytes, nullptr},
      {"two million records, more than the memory holds", memoryLimit,
       [](const std::string& e) { writeRecords(e, 1, 2000000); }, false, 2000000LL * kRecordBytes,
       "Not enough memory for the experience file experience.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sanitizer runtimes reserve far more address space than any memory
    // limit set here allows.
    if (kSanitizedBuild && !c.limits.empty())
      continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove(entry.path());
    c.prepare(experience);

    const Session session = runSession(
        dir_, {"setoption name Persisted learning value Standard", "isready", "quit"}, c.limits);
    EXPECT_TRUE(session.exited) << "signal " << session.signal << "\n" << session.output;
    EXPECT_EQ(session.exitCode, 0);
    EXPECT_NE(session.output.find("readyok"), std::string::npos) << session.output;
    if (c.message) {
      EXPECT_NE(session.output.find(c.message), std::string::npos) << session.output;
    }
    struct stat info;
    ASSERT_EQ(stat(experience.c_str(), &info), 0);
    EXPECT_EQ(bool(S_ISFIFO(info.st_mode)), c.fifo);
    if (!c.fifo) {
      EXPECT_EQ(info.st_size, c.sizeAfter);
    }
  }
}

// A save killed part-way leaves its temporary file and every other file as
// they were; the next engine's save merges the same files again and removes
// the leftover, whose process has ended.
TEST_F(LearningSessionTest, TheNextSaveRemovesWhatAKilledSaveLeftBehind) {
  const std::string experience = dir_ + "/experience.bin";
  const std::string numbered = dir_ + "/experience0.bin";
  writeRecords(experience, 1, 500000);
  writeRecords(numbered, 1000000, 500000);
  const std::string before = fileBytes(experience);
  const Lines session = {"setoption name Persisted learning value Standard", "isready", "quit"};
  ASSERT_TRUE(killInTheMiddleOfASave(dir_, session));
  auto leftovers = [&] {
    Lines names;
    for (const auto& [name, bytes] : folderContents(dir_))
      if (isTemporaryName(name))
        names.push_back(name);
    return names;
  };
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_EQ(fileBytes(experience), before);
  EXPECT_TRUE(std::filesystem::exists(numbered));

  const Session next = runSession(dir_, session, {});
  EXPECT_TRUE(next.exited) << "signal " << next.signal << "\n" << next.output;
  EXPECT_EQ(leftovers(), Lines{});
  EXPECT_FALSE(std::filesystem::exists(numbered));
  EXPECT_EQ(records(), 1000000);
}

// Under a limit on file size a save cannot be written in full: it fails,
// every file stays as it was and no temporary file is left, and the engine
// goes on to "quit" as usual.
TEST_F(LearningSessionTest, AFileSizeLimitFailsTheSaveNotTheEngine) {
  const std::string numbered = dir_ + "/experience0.bin";
  const std::string experience = dir_ + "/experience.bin";
  struct {
    const char* what;
    rlim_t limit;
    size_t records, numberedRecords;
    Lines commands;
  } cases[] = {
      {"the merged file outgrows the limit", 500000, 15000, 10000,
       {"setoption name Persisted learning value Standard", "isready", "quit"}},
      {"the file of \"ucinewgame\" outgrows the limit", 500000, 21000, 0,
       {"setoption name Persisted learning value Standard", "ucinewgame", "isready", "quit"}},
      {"not one record may be written", 1, 2, 1, {"setoption name Persisted learning value Self", "isready", "quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove(entry.path());
    writeRecords(experience, 1, c.records);
    if (c.numberedRecords)
      writeRecords(numbered, 1000000, c.numberedRecords);
    const std::map<std::string, std::string> before = folderContents(dir_);

    const Session session = runSession(dir_, c.commands, {{RLIMIT_FSIZE, c.limit}});
    EXPECT_TRUE(session.exited) << "signal " << session.signal << "\n" << session.output;
    EXPECT_EQ(session.exitCode, 0);
    EXPECT_NE(session.output.find("readyok"), std::string::npos) << session.output;
    EXPECT_TRUE(folderContents(dir_) == before);
  }
}

}  // namespace
