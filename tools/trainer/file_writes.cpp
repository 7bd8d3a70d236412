/*
 * Writes each file under a temporary name and renames it only once all its pieces are written, so
 * a failed write leaves the old file in place. writeAndRename serves both single files and the
 * staged copies of a FileSetReplacement, whose commit then renames them in the order staged.
 * recoverFileSet finishes or undoes a set that was cut short. Failures are explained from errno,
 * which is therefore cleared before the calls that may set it.
 */
#include "tools/trainer/file_writes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "tools/trainer/test_hooks.h"

namespace {

// The system's reason for the failure just met.
std::string reason() { return errno != 0 ? std::strerror(errno) : "the write failed"; }

// symlink_status does not follow links, so a link of this name is not regular, even one to a
// regular file. A missing name or a failed query gives false too.
bool isRegularName(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// Writes `pieces` into a temporary file of `path` of its own and renames it
// to `target` (`path` itself, or its staged name).
bool writeAndRename(const std::string& path, const std::string& target, const std::vector<FilePiece>& pieces,
                    std::string& error) {
  removeAbandonedReplacementFiles(path);
  auto fail = [&] {
    error = "cannot write " + path + ": " + reason();
    return false;
  };
  errno = 0;
  ReplacementFile file(path);
  if (!file.isOpen())
    return fail();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const size_t room = testDiskRoom(pieces[i].size);
    errno = 0;
    if (!file.write(pieces[i].data, room))
      return fail();
    // The short write itself succeeded and set no error, so errno is set by hand for reason() to
    // name a full disk.
    if (room < pieces[i].size) {
      errno = ENOSPC;
      return fail();
    }
    if (i == 0)
      testPoint("part " + path);
  }
  errno = 0;
  return file.commit(target) || fail();
}

}  // namespace

bool writeFileReplacing(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error) {
  if (!writeAndRename(path, path, pieces, error))
    return false;
  testPoint("replaced " + path);
  return true;
}

bool writeFileReplacing(const std::string& path, const void* data, size_t size, std::string& error) {
  return writeFileReplacing(path, std::vector<FilePiece>{ { data, size } }, error);
}

bool canReplaceFile(const std::string& path, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = path + " is a folder";
    return false;
  }
  errno = 0;
  ReplacementFile probe(path);
  if (!probe.isOpen()) {
    error = "cannot write there: " + reason();
    return false;
  }
  return true;
}

std::string stagedName(const std::string& path) { return path + ".staged"; }

FileSetReplacement::~FileSetReplacement() {
  // Nothing put in place yet: the set never was, and its staged files go.
  // Once a rename is made, the rest stays staged for recoverFileSet.
  if (!renaming)
    for (const std::string& path : paths) removeFile(stagedName(path));
}

bool FileSetReplacement::stage(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error) {
  if (!writeAndRename(path, stagedName(path), pieces, error))
    return false;
  // Listed only once its staged copy is whole. If a later stage fails, the destructor still finds
  // the earlier copies here and removes them.
  paths.push_back(path);
  testPoint("staged " + path);
  return true;
}

bool FileSetReplacement::commit(std::string& error) {
  for (size_t i = 0; i < paths.size(); ++i) {
    errno = 0;
    if (!replaceFile(stagedName(paths[i]), paths[i])) {
      error = "cannot put " + paths[i] + " in place: " + reason();
      return false;
    }
    // From the first rename on, the destructor must keep the remaining staged copies, as the files
    // in place already belong to the new set. If the very first rename fails this is still false,
    // and the staged copies are removed.
    renaming = true;
    testPoint("replaced " + paths[i]);
  }
  // With no paths left the destructor has nothing to remove, and the object can stage another set.
  paths.clear();
  renaming = false;
  return true;
}

bool lockForRun(FileLock& lock, const std::string& path, const std::string& busy, std::string& error) {
  switch (lock.acquire(path, std::chrono::milliseconds(0))) {
    case LockResult::Locked: return true;
    case LockResult::Busy: error = busy; break;
    case LockResult::NotRegular: error = "cannot lock " + path + ": the name holds no regular file"; break;
    case LockResult::Unavailable: error = "cannot lock " + path + ": " + reason(); break;
  }
  return false;
}

bool recoverFileSet(const std::vector<std::string>& paths, SetRecovery& recovery, std::vector<std::string>& done,
                    std::string& error) {
  recovery = SetRecovery::kNothing;
  if (paths.empty())
    return true;
  // commit renames the mark last, so a commit cut short leaves it staged. If only the first of
  // three files was renamed, the third's copy is still there and the loop renames the other two.
  // This is read before the loop, which moves the mark itself.
  const bool complete = isRegularName(stagedName(paths.back()));
  for (const std::string& path : paths) {
    const std::string staged = stagedName(path);
    if (!isRegularName(staged))
      continue;
    errno = 0;
    if (complete ? !replaceFile(staged, path) : !removeFile(staged)) {
      error = (complete ? "cannot put " + staged + " in place as " + path : "cannot remove " + staged) + ": " +
              reason();
      return false;
    }
    done.push_back(complete ? path : staged);
    recovery = complete ? SetRecovery::kCompleted : SetRecovery::kUndone;
  }
  return true;
}
