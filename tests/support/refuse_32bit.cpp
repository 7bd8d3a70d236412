// refuse_32bit <command> [arguments...]
//
// Runs a command as on a kernel without 32-bit support: every attempt of the
// command, or of any process it starts, to execute a 32-bit ELF program fails
// with ENOEXEC ("Exec format error", the shell's exit code 126), as it does on
// a virtual machine whose kernel refuses 32-bit programs. Everything else runs
// as usual, and so does a 32-bit program run by a 64-bit loader of its own (an
// emulator such as qemu-i386 reads the file instead of executing it).
//
// How: a seccomp filter sends every execve and execveat of the command's
// process tree to this process, which reads the program's ELF class and
// answers ENOEXEC for a 32-bit one and "carry on" for any other. Exits with
// the command's exit code (128 + the signal when a signal ended it).
//
// A tool for testing the build scripts on one kind of machine as on the other
// (tools/check-settings.sh chooses how to run the 32-bit engines); it needs
// Linux 5.5 or later on x86-64.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Set in the environment of the command: its tree is refused 32-bit programs.
constexpr const char* kRefusingVariable = "TORVANE_REFUSING_32BIT";

int installFilter() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog filter = { static_cast<unsigned short>(sizeof program / sizeof program[0]), program };
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  return static_cast<int>(
      syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

// One byte with room for one descriptor beside it (SCM_RIGHTS).
struct DescriptorMessage {
  DescriptorMessage() {
    data = { &byte, 1 };
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  char byte = 0;
  iovec data;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
};

bool sendDescriptor(int socket, int fd) {
  DescriptorMessage m;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof(int));
  return sendmsg(socket, &m.message, 0) == 1;
}

int receiveDescriptor(int socket) {
  DescriptorMessage m;
  if (recvmsg(socket, &m.message, 0) != 1)
    return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  if (!header || header->cmsg_type != SCM_RIGHTS)
    return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

// The program path a stopped execve or execveat names, as seen from here
// (through the caller's working directory or directory descriptor in /proc).
std::string programPath(const seccomp_notif& request) {
  const pid_t pid = static_cast<pid_t>(request.pid);
  const bool at = request.data.nr == __NR_execveat;
  const uint64_t address = at ? request.data.args[1] : request.data.args[0];
  const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0)
    return "";
  char name[4096];
  const ssize_t n = pread(memory, name, sizeof name - 1, static_cast<off_t>(address));
  close(memory);
  if (n <= 0)
    return "";
  name[n] = '\0';
  std::string path(name);
  const int dirfd = at ? static_cast<int>(request.data.args[0]) : AT_FDCWD;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (path.empty() && at)  // AT_EMPTY_PATH: the descriptor is the program
    return proc + "/fd/" + std::to_string(dirfd);
  if (path[0] == '/')
    return path;
  return (dirfd == AT_FDCWD ? proc + "/cwd/" : proc + "/fd/" + std::to_string(dirfd) + "/") + path;
}

bool isElf32(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  unsigned char ident[5];
  const bool read = ::read(fd, ident, sizeof ident) == static_cast<ssize_t>(sizeof ident);
  close(fd);
  return read && memcmp(ident, "\x7f" "ELF", 4) == 0 && ident[4] == 1;  // ELFCLASS32
}

void answer(int listener, const seccomp_notif& request) {
  seccomp_notif_resp response = {};
  response.id = request.id;
  if (isElf32(programPath(request)))
    response.error = -ENOEXEC;
  else
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  // The caller may have gone meanwhile; that is no error of ours.
  ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// A shell's exit code for a wait status.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Becomes the command (in the child), or ends as a shell does when it cannot.
[[noreturn]] void runCommand(char** command) {
  execvp(command[0], command);
  fprintf(stderr, "refuse_32bit: %s: %s\n", command[0], strerror(errno));
  _exit(errno == ENOENT ? 127 : 126);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: refuse_32bit <command> [arguments...]\n");
    return 2;
  }
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    perror("refuse_32bit: socketpair");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("refuse_32bit: fork");
    return 2;
  }
  if (child == 0) {
    close(sockets[0]);
    const int listener = installFilter();
    // A process has one such listener at most: under refuse_32bit already,
    // the command runs as it is, refused its 32-bit programs by the outer one.
    if (listener < 0 && errno == EBUSY && getenv(kRefusingVariable)) {
      close(sockets[1]);
      runCommand(argv + 1);
    }
    setenv(kRefusingVariable, "1", 1);
    if (listener < 0 || !sendDescriptor(sockets[1], listener)) {
      perror("refuse_32bit: seccomp");
      _exit(2);
    }
    close(listener);
    close(sockets[1]);
    runCommand(argv + 1);
  }
  close(sockets[1]);
  const int listener = receiveDescriptor(sockets[0]);
  close(sockets[0]);
  int status = 0;
  bool childEnded = false;
  // Nothing to serve: the command runs under an outer refuse_32bit, or the
  // filter could not be set up (the child said why).
  if (listener < 0) {
    waitpid(child, &status, 0);
    return exitCode(status);
  }
  signal(SIGPIPE, SIG_IGN);

  // Serve until every process of the tree has gone (the listener hangs up),
  // then report the command's own end.
  while (true) {
    pollfd wait = { listener, POLLIN, 0 };
    const int ready = poll(&wait, 1, 200);
    if (ready > 0 && (wait.revents & POLLIN)) {
      seccomp_notif request = {};
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0)
        answer(listener, request);
      continue;
    }
    if (!childEnded && waitpid(child, &status, WNOHANG) == child)
      childEnded = true;
    if (ready > 0 && (wait.revents & (POLLHUP | POLLERR)))
      break;
  }
  if (!childEnded)
    waitpid(child, &status, 0);
  return exitCode(status);
}
