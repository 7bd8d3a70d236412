// Whole-file reads and crash-safe writes of small data files (the experience
// files), by names relative to the working directory or absolute.
//
// Nothing here keeps shared state; any thread may call these functions.
// Failures are reported only by the return values; nothing is printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The whole content of a regular file. False when it cannot be opened or
// read to its end (`bytes` is then unspecified).
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes);

// Creates or truncates `path`, writes all `size` bytes and flushes them to the
// disk before closing. False when any of that fails; a file that could be
// created but not written completely is removed again.
bool writeFileDurably(const std::string& path, const void* data, size_t size);

// Renames `from` to `to`, atomically replacing a file of that name, and
// flushes the directory entry to the disk. False when the rename fails (both
// files are then as they were).
bool replaceFile(const std::string& from, const std::string& to);

// Deletes a file; false when it could not be deleted.
bool removeFile(const std::string& path);
