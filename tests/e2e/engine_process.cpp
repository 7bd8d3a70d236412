#include "engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/sanitizers.h"

namespace {

// Far beyond any healthy step of a test, in each kind of build, also on a
// machine loaded many times over: the longest, a whole benchmark of the
// optimised build (the signature's), takes some seconds alone, and a
// searched move costs some hundred times more under ThreadSanitizer.
constexpr std::chrono::milliseconds kStepLimit =
    kThreadSanitizer ? std::chrono::milliseconds(240000) : std::chrono::milliseconds(120000);
// More output than any healthy test reads in one go: an engine that floods
// its output (a search without end printing its lines) must not exhaust the
// memory of the test.
constexpr size_t kSafetyLimitLines = 200000;

std::string binaryFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

EngineProcess::EngineProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  char errorTemplate[] = "/tmp/torvane-e2e-stderr-XXXXXX";
  const int errorFd = mkstemp(errorTemplate);
  if (errorFd < 0)
    return;
  errorPath = errorTemplate;

  int input[2], output[2];
  if (pipe(input) != 0)
    return;
  if (pipe(output) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }

  const std::string binary = TORVANE_BINARY;
  pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errorFd, STDERR_FILENO);
    close(input[0]);
    close(input[1]);
    close(output[0]);
    close(output[1]);
    close(errorFd);
    // The engine starts as a GUI starts it: the test's own choice to ignore
    // SIGPIPE (below) would otherwise pass to every engine started after the first.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(workingDirectory.empty() ? binaryFolder(binary).c_str() : workingDirectory.c_str()) != 0)
      _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }

  close(input[0]);
  close(output[1]);
  close(errorFd);
  toEngine = input[1];
  fromEngine = output[0];
  // A write to an engine that has already ended must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
}

EngineProcess::~EngineProcess() {
  closeInput();
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (fromEngine >= 0)
    close(fromEngine);
  if (!errorPath.empty())
    unlink(errorPath.c_str());
}

void EngineProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (toEngine >= 0 && done < text.size()) {
    const ssize_t n = write(toEngine, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += size_t(n);
  }
}

void EngineProcess::closeInput() {
  if (toEngine >= 0) {
    close(toEngine);
    toEngine = -1;
  }
}

std::chrono::milliseconds EngineProcess::defaultStepLimit() { return kStepLimit; }

bool EngineProcess::readLine(std::string& line) { return readLineBefore(Clock::now() + stepLimit, line); }

bool EngineProcess::readLineBefore(Clock::time_point deadline, std::string& line) {
  while (true) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    if (outputClosed || fromEngine < 0) {
      if (pending.empty())
        return false;
      line.swap(pending);
      pending.clear();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd fd{fromEngine, POLLIN, 0};
    const int ready = poll(&fd, 1, int(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    char buffer[4096];
    const ssize_t n = read(fromEngine, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      outputClosed = true;
    else
      pending.append(buffer, size_t(n));
  }
}

std::vector<std::string> EngineProcess::readUntil(const std::function<bool(const std::string&)>& last) {
  const Clock::time_point deadline = Clock::now() + stepLimit;
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < kSafetyLimitLines && readLineBefore(deadline, line)) {
    lines.push_back(line);
    if (last(line))
      break;
  }
  return lines;
}

std::vector<std::string> EngineProcess::readUntilLine(const std::string& text) {
  return readUntil([&](const std::string& line) { return line == text; });
}

std::vector<std::string> EngineProcess::readUntilPrefix(const std::string& prefix) {
  return readUntil([&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

std::vector<std::string> EngineProcess::readToEnd() {
  return readUntil([](const std::string&) { return false; });
}

int EngineProcess::waitExit() {
  if (exited)
    return exitCode;
  if (pid <= 0)
    return -1;
  closeInput();
  const Clock::time_point deadline = Clock::now() + stepLimit;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 || Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
      exited = true;
      exitCode = -1;
      return exitCode;
    }
    // Keep draining the output, so that an engine writing its last lines
    // never blocks on a full pipe.
    if (!outputClosed && fromEngine >= 0) {
      pollfd fd{fromEngine, POLLIN, 0};
      if (poll(&fd, 1, 5) > 0) {
        char buffer[4096];
        const ssize_t n = read(fromEngine, buffer, sizeof buffer);
        if (n > 0)
          pending.append(buffer, size_t(n));
        else if (n == 0)
          outputClosed = true;
      }
    } else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
  exited = true;
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode;
}

std::string EngineProcess::errorOutput() const {
  std::ifstream in(errorPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> answerBeforeReady(EngineProcess& engine) {
  engine.send("isready");
  std::vector<std::string> lines = engine.readUntilLine("readyok");
  if (!lines.empty() && lines.back() == "readyok")
    lines.pop_back();
  return lines;
}
