/*
 * Reads binary files through a block buffer and, on top of that, scans a file of training records
 * in one pass. The reader hands out bytes from the buffer and refills it when it runs empty; a
 * short count means either the end or an error, and failed() tells which. The scan checks each
 * whole record, follows the game numbers and gathers its findings in a RecordScan.
 */
#include "tools/trainer/record_file.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlockBytes = 1 << 17;
constexpr size_t kRecordsPerBlock = 4096;

}  // namespace

BinaryFileReader::BinaryFileReader(const std::string& name) : path(name), in(name) {}

std::string BinaryFileReader::openFailure() const {
  return isOpen() ? "" : "cannot open " + path + ": " + in.reason();
}

// Call only when at == end, since it overwrites the buffer. False means the end of the file or an
// error; only the error sets readError, and later calls then stop at once.
bool BinaryFileReader::fill() {
  if (readError || !isOpen())
    return false;
  if (buffer.empty())
    buffer.resize(kBlockBytes);
  const ssize_t n = in.read(buffer.data(), buffer.size());
  if (n < 0) {
    readError = true;
    return false;
  }
  at = 0;
  end = size_t(n);
  return n > 0;
}

bool BinaryFileReader::read(void* data, size_t size) {
  unsigned char* out = static_cast<unsigned char*>(data);
  lastCount = 0;
  while (lastCount < size) {
    if (at == end) {
      // A large read goes straight into the caller's memory.
      if (size - lastCount >= kBlockBytes && isOpen() && !readError) {
        const ssize_t n = in.read(out + lastCount, size - lastCount);
        if (n < 0)
          readError = true;
        if (n <= 0)
          return false;
        lastCount += size_t(n);
        continue;
      }
      if (!fill())
        return false;
    }
    const size_t n = std::min(size - lastCount, end - at);
    std::memcpy(out + lastCount, buffer.data() + at, n);
    at += n;
    lastCount += n;
  }
  return true;
}

// Goes through the buffer and leaves lastCount as the last read set it.
bool BinaryFileReader::skip(uint64_t size) {
  while (size > 0) {
    if (at == end && !fill())
      return false;
    const size_t n = size_t(std::min<uint64_t>(size, end - at));
    at += n;
    size -= n;
  }
  return true;
}

// May load the next block to find out, which loses nothing, as read continues from it. readError
// is tested after fill because fill can set it.
bool BinaryFileReader::atEnd() { return at == end && !fill() && !readError && isOpen(); }

RecordScan scanRecordFile(const std::string& path, std::vector<TrainingRecord>* positions) {
  RecordScan scan;
  BinaryFileReader in(path);
  if (!in.isOpen()) {
    scan.status = in.absent() ? RecordScan::kAbsent : RecordScan::kCannotOpen;
    scan.message = in.openFailure();
    return scan;
  }
  const size_t start = positions ? positions->size() : 0;
  std::vector<TrainingRecord> block(kRecordsPerBlock);
  bool anyPosition = false, inFirstGame = true;
  uint32_t previousGame = 0;
  uint64_t firstGameChecksum = 0;
  while (true) {
    const bool whole = in.read(block.data(), block.size() * sizeof(TrainingRecord));
    const size_t got = whole ? block.size() * sizeof(TrainingRecord) : in.lastRead();
    scan.bytes += got;
    const size_t n = got / sizeof(TrainingRecord);
    scan.checksum = recordChecksum(block.data(), n, scan.checksum);
    // The index advances past bad records too, so reported positions count whole records from the
    // file's start.
    for (size_t i = 0; i < n; ++i, ++scan.records) {
      const TrainingRecord& r = block[i];
      if (!isTrainingRecord(r)) {
        if (scan.badRecords++ == 0)
          scan.firstBadRecord = scan.records;
        // A bad record closes the first game for good, even when the same game goes on after it.
        inFirstGame = false;
        continue;
      }
      if (positions)
        positions->push_back(r);
      if (anyPosition && r.game < previousGame && !scan.gamesBackwards) {
        scan.gamesBackwards = true;
        scan.firstBackwardRecord = scan.records;
        scan.backwardGame = r.game;
        scan.gameBefore = previousGame;
      }
      // Games are counted as runs: numbers 5 5 6 5 give three games, the last starting at index 3,
      // where the step back from 6 to 5 is also noted.
      if (!anyPosition || r.game != previousGame) {
        ++scan.games;
        scan.lastGameStart = scan.records;
        scan.lastGame = r.game;
        if (anyPosition)
          inFirstGame = false;
      }
      if (inFirstGame) {
        scan.firstGame.game = r.game;
        ++scan.firstGame.records;
        firstGameChecksum = recordChecksum(&r, 1, firstGameChecksum);
      }
      anyPosition = true;
      previousGame = r.game;
    }
    if (!whole) {
      scan.tornBytes = got % sizeof(TrainingRecord);
      break;
    }
  }
  scan.firstGame.checksum = firstGameChecksum;
  if (in.failed()) {
    // Positions were appended as blocks came in, so a read error cuts the vector back to its
    // length before the call.
    if (positions)
      positions->resize(start);
    scan.status = RecordScan::kCannotRead;
    scan.message = "cannot read " + path;
  }
  return scan;
}
