#include "frontend/debug_log.h"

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

DebugLog::DebugLog() : in(std::cin.rdbuf(), &file), out(std::cout.rdbuf(), &file) {}

// At exit no other thread writes the console any more.
DebugLog::~DebugLog() {
  if (file.isOpen()) {
    std::cout.rdbuf(out.wrapped);
    file.close();
  }
}

void DebugLog::stop() {
  // Search threads write the console under the output lock; its buffer
  // changes only under that lock too.
  lockedOutput(std::cout, OutputAction::Take);
  std::cout.rdbuf(out.wrapped);
  lockedOutput(std::cout, OutputAction::Release);
  std::lock_guard<std::mutex> guard(logLock);
  file.close();
}

void DebugLog::start(const std::string& fileName) {
  if (!debugLog)
    debugLog.reset(new DebugLog());
  DebugLog& d = *debugLog;

  if (!fileName.empty() && !d.file.isOpen()) {
    int error = 0;
    if (!d.file.open(fileName, error)) {
      // Like any other value that cannot be used, the name changes nothing:
      // a running search goes on, and so does the engine.
      std::cerr << "Unable to open debug log file " << fileName << std::endl;
      return;
    }
    lockedOutput(std::cout, OutputAction::Take);
    std::cout.rdbuf(&d.out);
    lockedOutput(std::cout, OutputAction::Release);
  } else if (fileName.empty() && d.file.isOpen())
    d.stop();
}

void DebugLog::logInput(const std::string& line) {
  if (!debugLog || !debugLog->file.isOpen())
    return;
  Tie& in = debugLog->in;
  for (const char c : line)
    in.log(Traits::to_int_type(c), ">> ");
  in.log('\n', ">> ");
  std::lock_guard<std::mutex> guard(logLock);
  debugLog->file.pubsync();
}
