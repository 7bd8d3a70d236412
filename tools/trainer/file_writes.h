// The one way the training tools write a file (a network, a checkpoint, a
// recipe, datagen's record, an openings file), and the way a set of files
// that describe one another (a network, its checkpoint and its recipe) is
// replaced together.
//
// Every file is written through the platform's replacement file
// (platform/files.h): created exclusively under a temporary name of its own
// beside it (PATH.<pid>-<n>.part), flushed to the disk and renamed. No fixed
// temporary name is ever opened and no symbolic link followed: a link named
// PATH is replaced, not written through. Before it writes, a write removes
// the temporary files of PATH that processes no longer running left behind
// (removeAbandonedReplacementFiles: that name pattern only, regular files
// only, in that folder only; a running process's files stay), as the
// experience save does; datagen and train write under a lock of their own
// (datagen.lock, FILE.lock), so no writer in another pid namespace is
// mistaken for a gone one.
//
// A failure is named with the system's reason ("cannot write net.nnue: No
// space left on device"), and leaves the files as they were.
//
// Functions of the files alone; one writer per name at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/files.h"

// One piece of a file written as it is made, in order (a checkpoint, without
// an image of it all in memory).
struct FilePiece {
  const void* data;
  size_t size;
};

// Writes `pieces` as the file `path` and renames it over `path`. False, with
// the reason in `error`, on any failure: `path` is then as it was.
bool writeFileReplacing(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error);
bool writeFileReplacing(const std::string& path, const void* data, size_t size, std::string& error);

// Whether writeFileReplacing could write `path`, found without truncating,
// creating or following anything there: `path` is no folder, and a
// temporary file can be created beside it (and is removed again). False,
// with why in `error`.
bool canReplaceFile(const std::string& path, std::string& error);

// Where a file of a set waits, complete, for the set to be put in place.
std::string stagedName(const std::string& path);

// Files replaced together, so that on disk they always describe one state
// (a network, its checkpoint and its recipe of one epoch). Each is written
// whole and flushed under its staged name (PATH.staged), as
// writeFileReplacing writes, before any is put in place; then `commit`
// renames them over their names in the order staged, the last one last.
// A failure before the commit (a full disk at any of them) removes what was
// staged and leaves every file as it was. The last file's staged copy is the
// set's mark: once it is there the set is complete, and should the process
// be killed in the instant between two renames, recoverFileSet completes
// the set (the next train on the same files does so before anything else).
// The staged names are replaced, never written through.
class FileSetReplacement {
 public:
  FileSetReplacement() = default;
  ~FileSetReplacement();
  FileSetReplacement(const FileSetReplacement&) = delete;
  FileSetReplacement& operator=(const FileSetReplacement&) = delete;

  bool stage(const std::string& path, const std::vector<FilePiece>& pieces, std::string& error);
  bool commit(std::string& error);
  // Whether a commit that failed had put some of the files in place (the
  // rest stay staged, for recoverFileSet); otherwise a failure leaves them
  // all as they were.
  bool partlyInPlace() const { return renaming; }

 private:
  std::vector<std::string> paths;
  bool renaming = false;
};

// Takes `lock` on `path` at once, for a run of a tool on its files (datagen's
// folder, train's --out), which holds it as long as it lives. False, with
// why in `error`: `busy` when another run holds it, or "cannot lock PATH: "
// and the reason (the name holds no regular file, or the system's words).
bool lockForRun(FileLock& lock, const std::string& path, const std::string& busy, std::string& error);

// What a set's replacement cut short by a kill left, put right: `paths` are
// the set's files in their order, its mark last. When the mark's staged
// copy is there, every staged copy there is renamed over its file (the set
// is completed); otherwise every staged copy there is removed (the files
// stay as they were, the set was never complete). Only regular files are
// renamed or removed; `done` names the files completed or removed. False,
// with why in `error`, when one could not be.
enum class SetRecovery { kNothing, kCompleted, kUndone };
bool recoverFileSet(const std::vector<std::string>& paths, SetRecovery& recovery, std::vector<std::string>& done,
                    std::string& error);
