#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/regular_file.h"

namespace {

// A replacement is created under the first of these numbers that is free.
constexpr int kTemporaryNames = 1000;
// How often a waiter asks for a busy lock again.
constexpr std::chrono::milliseconds kLockRetry(10);

// Retries a read or write that a signal interrupted.
template <typename Call>
ssize_t withoutInterrupts(Call call) {
  ssize_t n;
  do
    n = call();
  while (n < 0 && errno == EINTR);
  return n;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is on the disk only once its directory is; a directory that
// cannot be synced (some file systems refuse) does not undo the rename.
void syncDirectoryOf(const std::string& path) {
  const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary name of a replacement of `stem` by process `pid`, number `n`.
std::string temporaryName(const std::string& stem, long long pid, int n) {
  return stem + "." + std::to_string(pid) + "-" + std::to_string(n) + ".part";
}

// Reads a number written as std::to_string writes it (no sign, no leading
// zero) from `text` at `at`, up to `limit`; -1 when there is none there.
long long readCanonicalNumber(const std::string& text, size_t& at, long long limit) {
  const size_t start = at;
  long long value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    if (value > limit)
      return -1;
    ++at;
  }
  if (at == start || (text[start] == '0' && at - start > 1))
    return -1;
  return value;
}

// The process id in a temporary name of a replacement of the file named
// `stemName`, or -1 when `name` is not exactly such a name.
long long replacementProcess(const std::string& name, const std::string& stemName) {
  if (name.compare(0, stemName.size() + 1, stemName + ".") != 0)
    return -1;
  size_t at = stemName.size() + 1;
  const long long pid = readCanonicalNumber(name, at, std::numeric_limits<pid_t>::max());
  if (pid <= 0 || at >= name.size() || name[at] != '-')
    return -1;
  ++at;
  const long long n = readCanonicalNumber(name, at, kTemporaryNames - 1);
  if (n < 0 || name.compare(at, std::string::npos, ".part") != 0)
    return -1;
  return pid;
}

// Whether a process of that id runs (or has not been reaped yet). EPERM: it
// runs under another user.
bool processRuns(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` still names the file open as `fd`.
bool nameHolds(const std::string& path, int fd) {
  struct stat named, opened;
  return ::stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && sameFile(named, opened);
}

}  // namespace

// ---------------------------------------------------------------------------
// InputFile

InputFile::InputFile(const std::string& path) {
  fd = openRegularFileForReading(path, error, bytes);
  if (fd >= 0 || error != ENOENT)
    return;
  // Either no name at all, or a name that leads nowhere.
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    noName = errno == ENOENT;
  else
    danglingLink = S_ISLNK(info.st_mode);
}

std::string InputFile::reason() const {
  if (fd >= 0)
    return "";
  if (danglingLink)
    return "a symbolic link to a missing file";
  switch (error) {
    case ENOENT: return "no such file";
    case EISDIR: return "a folder";
    case ENODEV: return "not a regular file";
    case ELOOP: return "a symbolic link loop";
    default: return std::strerror(error);
  }
}

InputFile::~InputFile() {
  if (fd >= 0)
    close(fd);
}

ssize_t InputFile::read(void* data, size_t size) {
  if (fd < 0)
    return -1;
  unsigned char* p = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = withoutInterrupts([&] { return ::read(fd, p + done, size - done); });
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    done += size_t(n);
  }
  return ssize_t(done);
}

// ---------------------------------------------------------------------------
// ReplacementFile

ReplacementFile::ReplacementFile(const std::string& stem) {
  for (int n = 0; n < kTemporaryNames; ++n) {
    const std::string candidate = temporaryName(stem, getpid(), n);
    fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      temporaryPath = candidate;
      return;
    }
    if (errno != EEXIST)
      return;
  }
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
  if (!temporaryPath.empty()) {
    unlink(temporaryPath.c_str());
    temporaryPath.clear();
  }
}

bool ReplacementFile::write(const void* data, size_t size) {
  if (fd < 0 || failed)
    return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = withoutInterrupts([&] { return ::write(fd, p + done, size - done); });
    if (n <= 0) {
      failed = true;
      return false;
    }
    done += size_t(n);
  }
  written += done;
  return true;
}

bool ReplacementFile::commit(const std::string& target) {
  if (fd < 0 || failed) {
    discard();
    return false;
  }
  struct stat info;
  const bool complete = fsync(fd) == 0 && fstat(fd, &info) == 0 &&
                        static_cast<unsigned long long>(info.st_size) == written && nameHolds(temporaryPath, fd);
  const bool closed = close(fd) == 0;
  fd = -1;
  if (!complete || !closed || std::rename(temporaryPath.c_str(), target.c_str()) != 0) {
    discard();
    return false;
  }
  temporaryPath.clear();
  syncDirectoryOf(target);
  return true;
}

int removeAbandonedReplacementFiles(const std::string& stem) {
  DIR* folder = opendir(directoryOf(stem).c_str());
  if (!folder)
    return 0;
  const std::string stemName = nameOf(stem);
  const pid_t self = getpid();
  // The names first: the folder is not changed while it is being listed.
  std::vector<std::string> abandoned;
  while (const dirent* entry = readdir(folder)) {
    const long long pid = replacementProcess(entry->d_name, stemName);
    if (pid > 0 && pid_t(pid) != self && !processRuns(pid_t(pid)))
      abandoned.push_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : abandoned) {
    // Never a link (unlinking it would leave its target, but it is no
    // replacement's file) nor a directory.
    struct stat info;
    if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        unlinkat(dirfd(folder), name.c_str(), 0) == 0)
      ++removed;
  }
  closedir(folder);
  return removed;
}

// ---------------------------------------------------------------------------
// FileLock

LockResult FileLock::acquire(const std::string& path, std::chrono::milliseconds wait) {
  release();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return LockResult::NotRegular;
    // Should the name change kind after the look, neither a FIFO nor a link
    // is waited on or followed.
    const int candidate = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (candidate < 0)
      return errno == ELOOP || errno == EISDIR || errno == ENXIO ? LockResult::NotRegular : LockResult::Unavailable;
    if (fstat(candidate, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(candidate);
      return LockResult::NotRegular;
    }
    if (flock(candidate, LOCK_EX | LOCK_NB) == 0) {
      // The holder before us may have removed the file we locked.
      if (nameHolds(path, candidate)) {
        fd = candidate;
        lockPath = path;
        return LockResult::Locked;
      }
      close(candidate);
    } else {
      const int error = errno;
      close(candidate);
      if (error != EWOULDBLOCK)
        return LockResult::Unavailable;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return LockResult::Busy;
    std::this_thread::sleep_for(kLockRetry);
  }
}

void FileLock::release() {
  if (fd < 0)
    return;
  unlink(lockPath.c_str());
  close(fd);
  fd = -1;
  lockPath.clear();
}

// ---------------------------------------------------------------------------

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
  InputFile in(path);
  if (!in.isOpen())
    return false;
  bytes.clear();
  unsigned char block[1 << 16];
  while (true) {
    const ssize_t n = in.read(block, sizeof block);
    if (n < 0)
      return false;
    bytes.insert(bytes.end(), block, block + n);
    if (size_t(n) < sizeof block)
      return true;
  }
}

bool replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return false;
  syncDirectoryOf(to);
  return true;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }
