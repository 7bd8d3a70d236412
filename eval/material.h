// The per-thread material table: everything the classical evaluation derives
// from the material alone (game phase, imbalance, the specialised evaluator or
// scalers, default scale factors), computed once per material key and thread.
//
// `probeMaterial` reads and writes only the table of the EvalContext that owns
// the board, so each thread probes its own table without locks. The returned
// entry stays valid until that thread's next probe of another material key
// with the same index.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "eval/endgame.h"

struct MaterialEntry {
  Key key;
  const EndgameBase<Value>* evaluation;              // replaces the evaluation; null if none
  const EndgameBase<ScaleFactor>* scaling[COLOR_NB]; // by strong colour; null if none
  int16_t imbalance;
  uint8_t factor[COLOR_NB];                          // default scale factor by colour
  int gamePhase;                                     // 0 (end game) .. 128 (middle game)

  bool hasEvaluation() const { return evaluation != nullptr; }

  // The scaler's answer for strong colour c, or the default factor when there
  // is no scaler or it does not apply.
  ScaleFactor scaleFactor(const Board& b, Color c) const {
    const ScaleFactor sf = scaling[c] ? scaling[c]->apply(b) : kScaleFactorNone;
    return sf != kScaleFactorNone ? sf : ScaleFactor(factor[c]);
  }
};

// The five endgames chosen by material shape rather than by signature, each
// with white and with black as the strong side (index = strong colour).
struct StaticEndgames {
  Endgame<KMaterialK> materialK[COLOR_NB];
  Endgame<KBPawnsK> bishopPawns[COLOR_NB];
  Endgame<KQKRPawns> queenVsRookPawns[COLOR_NB];
  Endgame<KPawnsK> pawnsVsKing[COLOR_NB];
  Endgame<KPawnKPawn> pawnVsPawn[COLOR_NB];
};

// Builds the static endgames; runs as a static initialiser, before main.
StaticEndgames initMaterialStatics();
extern const StaticEndgames staticEndgames;

// The entry of the board's material in the owning thread's table, computed on a miss.
MaterialEntry* probeMaterial(const Board& b);
