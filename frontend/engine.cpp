/*
 * Brings the process-wide objects up and down in a fixed order. The option table is filled first
 * because the thread pool's size and full-depth count are read from it.
 */
#include "frontend/engine.h"

#include "board/bitboard.h"
#include "board/keys.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/psqt.h"
#include "experience/live_book.h"
#include "frontend/uci.h"
#include "protocol/options.h"
#include "search/thread.h"

void startEngine() {
  initOptions(optionTable, engineOptionHandlers);
  initPieceSquareTables();
  initBitboards();
  initBoardKeys();
  buildKpkBitbase();
  registerEndgames();
  threadPool.resize(size_t(optionTable.asNumber("Threads")));
  threadPool.setFullDepthThreads(int(optionTable.asNumber("Full depth threads")));
  clearSearch();
}

void stopEngine() {
  // The search threads end first because they use the book's connection.
  threadPool.resize(0);
  liveBook.release();
}
