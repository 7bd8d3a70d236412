// Runs one of the built tools (datagen, train, eval_loss) as a contributor
// does from a shell: with arguments, no input, and its standard output and
// error collected together. A run that has not ended within the time limit
// is killed (with the processes it started) and reported as exit code -1: a safety net against a hung tool,
// never part of what a test checks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and error, interleaved as written
};

inline ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                       int limitSeconds = 120) {
  ToolRun run;
  char outputPath[] = "/tmp/torvane-tool-output-XXXXXX";
  const int outputFd = mkstemp(outputPath);
  if (outputFd < 0)
    return run;
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that a hung datagen goes with its workers.
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(outputFd, STDOUT_FILENO);
    dup2(outputFd, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outputFd);
  if (pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (ended == pid && WIFEXITED(status))
      run.exitCode = WEXITSTATUS(status);
  }
  std::ifstream in(outputPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  unlink(outputPath);
  return run;
}
