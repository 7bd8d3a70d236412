// Specialised endgames: the twenty endgame functions (ten evaluators that
// replace the classical evaluation, ten scalers of its end-game half), the two
// registries that map a material key to the function for that material, and
// the conventions all of them share.
//
// `registerEndgames` fills the registries once at start-up, on the main
// thread, after the bitboard tables and position keys and after
// `buildKpkBitbase`. From then on everything here is read-only and used by
// every search thread and the "eval" command without locks; `apply` keeps its
// scratch data on the caller's stack and never changes the board.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "board/board.h"

enum EndgameCode : int {
  // Evaluators (result: Value, from the side to move).
  KNNK = 1,
  KNNKP,
  KMaterialK,
  KBNK,
  KPK,
  KRKP,
  KRKB,
  KRKN,
  KQKP,
  KQKR,
  // Scalers (result: ScaleFactor, 255 when the scaler does not apply).
  KBPawnsK = 12,
  KQKRPawns,
  KRPKR,
  KRPKB,
  KRPPKRP,
  KPawnsK,
  KBPKB,
  KBPPKB,
  KBPKN,
  KPawnKPawn
};

constexpr bool isScalingCode(EndgameCode e) { return e > KQKR; }

// T is Value for an evaluator and ScaleFactor for a scaler.
template <typename T>
struct EndgameBase {
  explicit EndgameBase(Color c) : strongSide(c), weakSide(~c) {}
  virtual ~EndgameBase() = default;
  virtual T apply(const Board& b) const = 0;

  const Color strongSide;  // the side whose material the code names first
  const Color weakSide;
};

template <EndgameCode E>
using EndgameResult = std::conditional_t<isScalingCode(E), ScaleFactor, Value>;

template <EndgameCode E, typename T = EndgameResult<E>>
struct Endgame : EndgameBase<T> {
  explicit Endgame(Color strong) : EndgameBase<T>(strong) {}
  T apply(const Board& b) const override;
};

// Material key -> owned endgame function; exact lookup, filled at start-up only.
template <typename T>
class EndgameRegistry {
 public:
  const EndgameBase<T>* find(Key materialKey) const {
    const auto it = entries.find(materialKey);
    return it == entries.end() ? nullptr : it->second.get();
  }
  // Stores the object under the key; an object already there is destroyed.
  void set(Key materialKey, std::unique_ptr<EndgameBase<T>> e) { entries[materialKey] = std::move(e); }
  size_t size() const { return entries.size(); }

 private:
  std::unordered_map<Key, std::unique_ptr<EndgameBase<T>>> entries;
};

// The evaluator registry first, then the scaler registry (destroyed first).
struct EndgameRegistries {
  EndgameRegistry<Value> values;
  EndgameRegistry<ScaleFactor> scalers;
};

extern EndgameRegistries endgameRegistries;

// Fills both registries with the fifteen signatures that are found by exact material.
void registerEndgames();

// Adds the white-strong and the black-strong object of code E under the material
// keys of the signature (e.g. "KRPKR"), replacing what was stored there.
template <EndgameCode E>
void registerEndgame(const std::string& signature);

// Larger near the edges: 90 in the corners, 28 on the four centre squares.
int edgeProximity(Square s);
