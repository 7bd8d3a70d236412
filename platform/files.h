// Block and whole-file reads and crash-safe writes and replacements of data
// files (the experience files, the training tools' files), by names relative
// to the working directory or absolute, and a lock file that lets processes
// sharing a folder take turns at replacing them.
//
// Only regular files are ever opened for reading: a missing name, a
// directory, a FIFO (whose opening waits for a writer that may never come), a
// device or a socket counts as absent.
//
// Each object is used by one thread at a time; distinct objects, and the free
// functions, may be used from any threads. Failures are reported only by the
// return values; nothing is printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A regular file opened for reading in blocks. When it cannot be opened it
// keeps the reason, so that a reader can name it ("no such file", "a
// folder", "a symbolic link loop") rather than say only that it failed.
class InputFile {
 public:
  // Opens `path` when it names a regular file (after following symbolic
  // links); anything else leaves the object closed, without waiting.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return fd >= 0; }
  // Whether the name does not exist at all (a symbolic link to nothing is a
  // name that exists: it is not absent, it cannot be opened).
  bool absent() const { return noName; }
  // When not open: why, in words ("no such file", "a folder", "a symbolic
  // link loop", "a symbolic link to a missing file", "not a regular file",
  // or the system's words for the error); empty when open.
  std::string reason() const;
  // The file's size when it was opened.
  uint64_t size() const { return bytes; }
  // Reads up to `size` bytes into `data`; fewer only at the end of the file
  // (0 at its end). -1 on a read error.
  ssize_t read(void* data, size_t size);

 private:
  int fd = -1;
  int error = 0;
  bool noName = false;
  bool danglingLink = false;
  uint64_t bytes = 0;
};

// A new version of a file, written under a temporary name of its own and put
// in place only when complete. The temporary file is created exclusively,
// named after `stem` with the process id and a number (stem.<pid>-<n>.part),
// so no other process and no other save of this one ever opens it. Unless it
// has been put in place, it is removed when the object ends (a process killed
// in the middle of a replacement leaves it behind: see
// removeAbandonedReplacementFiles).
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& stem);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // False when no temporary file could be created.
  bool isOpen() const { return fd >= 0; }
  const std::string& path() const { return temporaryPath; }
  // Appends all `size` bytes. False when the file is not open or any write
  // failed (a full disk, a file-size limit); every later write and `commit`
  // then fail too.
  bool write(const void* data, size_t size);
  // Flushes the file to the disk, checks that the temporary name still holds
  // this file with exactly the bytes written, and renames it to `target`,
  // atomically replacing a file of that name; then flushes the directory
  // entry. False when any step fails: the temporary file is removed and
  // `target` is as it was.
  bool commit(const std::string& target);

 private:
  void discard();

  int fd = -1;
  std::string temporaryPath;
  unsigned long long written = 0;
  bool failed = false;
};

// Removes what replacements of `stem` left behind in processes that no longer
// run (a save killed part-way): the regular files named exactly as a
// ReplacementFile of `stem` names its temporary file, in the folder of
// `stem`, whose process id belongs to no running process. Those of running
// processes (this one among them: a save of its own may be under way) stay,
// as does every other name, and a symbolic link or a directory of such a
// name. Returns how many files were removed.
//
// A process id is taken for running when the system says it is, whoever owns
// it; one reused by a later process keeps its file until that one ends too.
// Only the processes of this pid namespace can be asked about: a replacement
// under way in another (a container sharing the folder) looks abandoned, so
// callers run this holding the FileLock their replacements are written
// under, whenever they could take it.
int removeAbandonedReplacementFiles(const std::string& stem);

enum class LockResult {
  Locked,      // this object holds the lock
  Busy,        // another holder kept it for the whole wait
  NotRegular,  // the name holds no regular file (a directory, a FIFO, a socket, a device, a symbolic link)
  Unavailable  // the lock file cannot be created or locked here (e.g. a read-only folder)
};

// An exclusive lock between processes (flock on a lock file), for the course
// of a read-merge-replace of shared files. The lock file exists only while it
// is held: the holder removes it before letting go, and a waiter that finds
// the file gone or replaced once it has the lock tries again, so a removal
// never lets two holders in. A process that dies lets go at once. A name that
// holds anything but a regular file is left alone: it is not opened (a
// FIFO's open could wait, a device's could act), and not removed.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits at most `wait` for the lock on `path`, creating the file.
  LockResult acquire(const std::string& path, std::chrono::milliseconds wait);
  // Removes the lock file and lets go; nothing when not held.
  void release();

 private:
  int fd = -1;
  std::string lockPath;
};

// The whole content of a small regular file (anything else is not opened).
// False when it cannot be opened or read to its end (`bytes` is then
// unspecified).
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes);

// Renames `from` to `to`, atomically replacing a file of that name, and
// flushes the directory entry to the disk. False when the rename fails (both
// files are then as they were).
bool replaceFile(const std::string& from, const std::string& to);

// Deletes a file; false when it could not be deleted.
bool removeFile(const std::string& path);
