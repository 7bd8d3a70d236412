#include "frontend/debug_log.h"

#include <cstring>
#include <iostream>
#include <memory>

#include "platform/output.h"

namespace {

using Traits = std::streambuf::traits_type;

// Both directions write into the one log buffer and share the line-start memory.
std::mutex logLock;
Tie::int_type lastLogged = '\n';

// Created by the first start, destroyed at process exit.
std::unique_ptr<DebugLog> debugLog;

}  // namespace

Tie::int_type Tie::log(int_type c, const char* prefix) {
  std::lock_guard<std::mutex> guard(logLock);
  if (lastLogged == '\n')
    logBuffer->sputn(prefix, 3);
  lastLogged = logBuffer->sputc(Traits::to_char_type(c));
  return lastLogged;
}

int Tie::sync() {
  {
    std::lock_guard<std::mutex> guard(logLock);
    logBuffer->pubsync();
  }
  return wrapped->pubsync();
}

Tie::int_type Tie::underflow() { return wrapped->sgetc(); }

Tie::int_type Tie::uflow() {
  // The end of input passes through unlogged, so the reader still sees it.
  const int_type c = wrapped->sbumpc();
  if (!Traits::eq_int_type(c, Traits::eof()))
    log(c, ">> ");
  return c;
}

Tie::int_type Tie::overflow(int_type c) {
  if (Traits::eq_int_type(c, Traits::eof()))
    return sync() == 0 ? Traits::not_eof(c) : Traits::eof();
  // The console's result is what the writer sees; a failed log write only
  // affects the log.
  const int_type written = wrapped->sputc(Traits::to_char_type(c));
  if (!Traits::eq_int_type(written, Traits::eof()))
    log(written, "<< ");
  return written;
}

void DebugLog::LogFile::reportFailure() const {
  // Straight into the error stream's buffer, in one piece: the stream itself
  // would first flush standard output, whose Tie waits for the log lock that
  // the writer holds here.
  const std::string line =
      "Unable to write debug log file " + name + " (" + std::strerror(failure()) + "); the log is closed\n";
  std::cerr.rdbuf()->sputn(line.data(), std::streamsize(line.size()));
  std::cerr.rdbuf()->pubsync();
}

void DebugLog::LogFile::closeAndReport() {
  if (!isOpen())
    return;
  close();
  if (failure() != 0)
    reportFailure();
}

// A write that fails closes the file; only that one reports.
DebugLog::LogFile::int_type DebugLog::LogFile::overflow(int_type c) {
  const bool wasOpen = isOpen();
  const int_type result = OutputFile::overflow(c);
  if (wasOpen && !isOpen())
    reportFailure();
  return result;
}

int DebugLog::LogFile::sync() {
  const bool wasOpen = isOpen();
  const int result = OutputFile::sync();
  if (wasOpen && !isOpen())
    reportFailure();
  return result;
}

DebugLog::DebugLog() : in(std::cin.rdbuf(), &file), out(std::cout.rdbuf(), &file) {}

// At exit no other thread writes the console any more.
DebugLog::~DebugLog() {
  if (tied())
    std::cout.rdbuf(out.wrapped);
  file.closeAndReport();
}

bool DebugLog::tied() const { return std::cout.rdbuf() == &out; }

void DebugLog::routeOutput(std::streambuf* buffer) {
  // Search threads write the console under the output lock; its buffer
  // changes only under that lock too.
  lockedOutput(std::cout, OutputAction::Take);
  std::cout.rdbuf(buffer);
  lockedOutput(std::cout, OutputAction::Release);
}

void DebugLog::untieEnded() {
  if (!tied())
    return;
  bool ended;
  {
    std::lock_guard<std::mutex> guard(logLock);
    ended = !file.isOpen();
  }
  if (ended)
    routeOutput(out.wrapped);
}

bool DebugLog::begin(const std::string& fileName) {
  {
    std::lock_guard<std::mutex> guard(logLock);
    int error = 0;
    if (!file.open(fileName, error))
      return false;
    file.name = fileName;
    lastLogged = '\n';  // an ended log may have left its failure there
  }
  routeOutput(&out);
  return true;
}

void DebugLog::stop() {
  routeOutput(out.wrapped);
  std::lock_guard<std::mutex> guard(logLock);
  file.closeAndReport();
}

void DebugLog::start(const std::string& fileName) {
  if (!debugLog)
    debugLog.reset(new DebugLog());
  DebugLog& d = *debugLog;
  d.untieEnded();
  if (fileName.empty()) {
    if (d.tied())
      d.stop();
    return;
  }
  // Like any other value that cannot be used, a name that cannot be opened
  // changes nothing: a running search goes on, and so does the engine. While
  // a log runs, a name is only checked: the log stays in its first file.
  int error = 0;
  if (d.tied() ? !OutputFile::canOpen(fileName, error) : !d.begin(fileName))
    std::cerr << "Unable to open debug log file " << fileName << std::endl;
}

void DebugLog::logInput(const std::string& line) {
  if (!debugLog || !debugLog->tied())
    return;
  DebugLog& d = *debugLog;
  for (const char c : line)
    d.in.log(Traits::to_int_type(c), ">> ");
  d.in.log('\n', ">> ");
  {
    std::lock_guard<std::mutex> guard(logLock);
    d.file.pubsync();
  }
  d.untieEnded();
}
