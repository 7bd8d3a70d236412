// Runs one of the built tools (datagen, train, eval_loss) as a contributor
// does from a shell: with arguments, no input, in a working directory of the
// test's choice (with variables of its choice added to the environment, and
// a limit on the size of the files it writes, as `ulimit -f` sets), and its
// standard output and error collected together. A
// run that has not ended within the time limit is killed (with the
// processes it started) and reported as exit code -1: a safety net against a
// hung tool, never part of what a test checks. BackgroundTool leaves a tool
// running while the test does other things.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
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
  int signal = 0;      // the signal that ended the tool (not the time limit's)
  std::string output;  // standard output and error, interleaved as written
};

// How a tool is run, besides its arguments.
struct ToolSetting {
  std::string workingDirectory;          // empty: the test's
  std::vector<std::string> environment;  // NAME=VALUE, added to the test's
  uint64_t fileSizeLimit = 0;            // bytes a file may have (RLIMIT_FSIZE); 0: no limit
};

inline ToolSetting inFolder(const std::string& folder) {
  ToolSetting setting;
  setting.workingDirectory = folder;
  return setting;
}

inline ToolSetting withVariable(const std::string& variable) {
  ToolSetting setting;
  setting.environment = { variable };
  return setting;
}

inline ToolSetting withFileSizeLimit(uint64_t bytes) {
  ToolSetting setting;
  setting.fileSizeLimit = bytes;
  return setting;
}

// Starts `program` in a process group of its own (the group's id is its
// pid), its output into the file open as `outputFd`, as `setting` says. The
// pid, or -1.
inline pid_t startToolProcess(const std::string& program, const std::vector<std::string>& arguments, int outputFd,
                              const ToolSetting& setting = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that a hung datagen goes with its workers.
    setpgid(0, 0);
    if (!setting.workingDirectory.empty() && chdir(setting.workingDirectory.c_str()) != 0)
      _exit(126);
    for (const std::string& variable : setting.environment) {
      const size_t equals = variable.find('=');
      if (setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1) != 0)
        _exit(126);
    }
    if (setting.fileSizeLimit > 0) {
      const rlimit limit = { rlim_t(setting.fileSizeLimit), rlim_t(setting.fileSizeLimit) };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(126);
    }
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
  return pid;
}

inline std::string fileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                       int limitSeconds = 120, const ToolSetting& setting = {}) {
  ToolRun run;
  char outputPath[] = "/tmp/torvane-tool-output-XXXXXX";
  const int outputFd = mkstemp(outputPath);
  if (outputFd < 0)
    return run;
  const pid_t pid = startToolProcess(program, arguments, outputFd, setting);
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
    else if (ended == pid && WIFSIGNALED(status))
      run.signal = WTERMSIG(status);
  }
  run.output = fileContent(outputPath);
  unlink(outputPath);
  return run;
}

// A tool left running while a test does other things (a datagen run that a
// second one must not join). The destructor kills its group if it is still
// there: a safety net, never part of what a test checks.
class BackgroundTool {
 public:
  BackgroundTool(const std::string& program, const std::vector<std::string>& arguments,
                 const ToolSetting& setting = {}) {
    char path[] = "/tmp/torvane-tool-output-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
      return;
    outputPath = path;
    pid = startToolProcess(program, arguments, fd, setting);
    close(fd);
  }
  ~BackgroundTool() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      if (!reaped)
        waitpid(pid, nullptr, 0);
    }
    if (!outputPath.empty())
      unlink(outputPath.c_str());
  }
  BackgroundTool(const BackgroundTool&) = delete;
  BackgroundTool& operator=(const BackgroundTool&) = delete;

  pid_t processId() const { return pid; }
  std::string output() const { return fileContent(outputPath); }
  // Kills the tool's own process, not its group (as a supervisor or a closed
  // terminal does), and collects it.
  void killOutright() {
    if (pid <= 0 || reaped)
      return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reaped = true;
  }

 private:
  pid_t pid = -1;
  bool reaped = false;
  std::string outputPath;
};
